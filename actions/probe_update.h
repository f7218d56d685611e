// Update: the firmware and the logic to the newest images (or files chosen by
// hand). Every image is read and checked before anything on the probe
// changes; then the firmware run, the logic run, and a final identify whose
// versions must be the ones programmed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "actions/action_result.h"
#include "firmware/firmware_image.h"
#include "firmware/flash_programming.h"
#include "firmware/step_report.h"
#include "link/loader_link.h"
#include "logic/jedec.h"
#include "logic/update_plan.h"

namespace quorv {

struct UpdateRequest {
  std::filesystem::path imageDirectory;
  // The newest versions found there already (the dialog's, shown since it
  // opened); looked up when none.
  std::optional<NewestImages> newest;
  // Chosen by hand instead of the newest images; empty for none.
  std::filesystem::path firmwareFile;
  std::filesystem::path logicFile;
  // The part left out is neither looked for nor needed, and reported skipped.
  bool firmware = true;
  bool logic = true;
  // Read the firmware back in full; an up-to-date firmware is compared too.
  bool verify = false;
  std::size_t packedBytes = 0;  // see FirmwareRunOptions
  std::function<void(const PackedFallback&)> onFallback;
  // Images read already (files named on the command line, read once for all
  // ports): used instead of reading `firmwareFile` / `logicFile` again.
  const FirmwareImage* firmwareImage = nullptr;
  const FuseMap* logicImage = nullptr;
  // Plan and check the images only: nothing is sent that changes the probe.
  bool planOnly = false;
  // Told just before the logic image is read (the dialog's status line).
  std::function<void()> onReadingLogic;
};

// The part of the update a failure belongs to.
enum class UpdatePart {
  kNone,
  kFirmware,  // its image (missing or refused, before anything changed) or its run
  kLogic,     // the same for the logic
  kIdentify,  // the final identify, or the versions it reported
};

struct ImageOutcome {
  ImagePlan plan;
  ImageStatus status = ImageStatus::kNotAttempted;
  // The image's version: the firmware's own version word once it was read,
  // else what the file's name tells.
  std::optional<std::uint16_t> version;
};

struct UpdateResult {
  ImageOutcome firmware;
  ImageOutcome logic;
  IdentityChange identity;               // `after` once the probe was identified again
  std::optional<ActionFailure> failure;  // none: everything planned passed
  UpdatePart failedIn = UpdatePart::kNone;
  // How the firmware's records went out, once programming was tried.
  std::optional<FirmwareRunResult> firmwareRun;
  // When the final identify began, once it was sent.
  std::optional<std::chrono::steady_clock::time_point> identifyStart;

  bool Passed() const { return !failure; }
};

// `before`: the probe as just identified on `link`. Phases go to `report`.
// Failures before the probe changes (a missing or bad image) carry the
// image's error; a stop request is honoured before the firmware's first
// erase and before the logic run, which then do not start (kStopped). A
// failure that no status code names (a read-back or version that differs)
// has status kOk and says why in its detail.
UpdateResult UpdateProbe(LoaderLink& link, StepReport& report, const ProbeIdentity& before,
                         const UpdateRequest& request);

}  // namespace quorv
