// The text of one progress bar line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/ui_services.h"

namespace quorv::cli {

struct ProgressPhase {
  std::string_view label;  // "firmware"
  std::string_view unit;   // "B" or "rows"
};

// How a procedure's raw progress phase is shown; unknown phases keep their name.
ProgressPhase DescribePhase(StepPhase phase);

// "11.0 KiB/s", "3.2 rows/s"; empty when no time has passed.
std::string FormatRate(std::string_view unit, std::uint64_t done, double seconds);

// "firmware  [#######-------]  45%  471040/1048576 B  11244 B/s"; the rate is
// left out until some time has passed, except in the bar of a finished phase.
std::string FormatBar(const ProgressPhase& phase, std::uint64_t done, std::uint64_t total,
                      double seconds);

}  // namespace quorv::cli
