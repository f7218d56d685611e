// Erase: the EPLD first, then every flash sector, leaving only the boot loader.
#pragma once

#include <functional>
#include <optional>

#include "actions/action_result.h"
#include "firmware/step_report.h"
#include "link/loader_link.h"

namespace quorv {

enum class PartOutcome { kErased, kNotAttempted, kFailed };

struct EraseResult {
  PartOutcome epld = PartOutcome::kNotAttempted;
  PartOutcome flash = PartOutcome::kNotAttempted;
  // False when leaving ISP mode failed: the EPLD may not run its logic.
  bool ispLeft = true;
  std::optional<ActionFailure> failure;

  bool Passed() const { return !failure; }
};

// The EPLD steps (told to `report`, ISP mode always left), then the flash,
// whatever the EPLD steps came to: a half-erased probe is worse than an
// erased one. A stop asked for before the EPLD steps leaves both as they
// were; one asked for during them leaves the flash as it was.
// `flashBegins` runs just before the flash erase, when it is attempted.
EraseResult EraseProbe(LoaderLink& link, StepReport& report,
                       const std::function<void()>& flashBegins = {});

}  // namespace quorv
