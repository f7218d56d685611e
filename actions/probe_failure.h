// How a probe action failed, the same for every action and front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/status.h"

namespace quorv {

struct ProbeFailure {
  StatusCode status = kOk;
  std::string step;                      // what was being done: "erasing the flash"
  std::optional<std::uint32_t> address;  // the flash address the failing command worked on
  std::string detail;                    // a more precise reason, such as a message text
};

}  // namespace quorv
