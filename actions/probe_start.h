// Start: the loader hands over to the firmware in flash.
#pragma once

#include <optional>

#include "actions/action_result.h"
#include "link/loader_link.h"

namespace quorv {

struct StartResult {
  bool sent = false;     // the start command went out and nothing said it failed
  bool replied = false;  // the loader answered before jumping to the firmware
  std::optional<ActionFailure> failure;
};

// A loader may jump to the firmware before it answers: silence is no failure.
StartResult StartProbeFirmware(LoaderLink& link);

}  // namespace quorv
