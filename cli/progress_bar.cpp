/*
 * Builds the text of progress lines: DescribePhase gives a step phase its label and unit, and
 * FormatBar draws a 30-character bar with the percent and the counts, then adds a FormatRate rate
 * once time allows.
 */
#include "cli/progress_bar.h"

#include <cstdio>

namespace quorv::cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

std::string FormatRate(std::string_view unit, std::uint64_t done, double seconds) {
  // No time passed means no rate, and no division by zero.
  if (seconds <= 0) return {};
  const double rate = static_cast<double>(done) / seconds;
  char text[64];
  if (unit == "B") {
    // A serial line runs at some KiB/s; a file check at hundreds of MiB/s.
    if (rate >= 1024.0 * 1024.0) {
      std::snprintf(text, sizeof text, "%.1f MiB/s", rate / (1024.0 * 1024.0));
    } else if (rate >= 1024.0) {
      std::snprintf(text, sizeof text, "%.1f KiB/s", rate / 1024.0);
    } else {
      std::snprintf(text, sizeof text, "%.0f B/s", rate);
    }
  } else {
    // Other units are not scaled: 32 rows in 10 s give "3.2 rows/s".
    std::snprintf(text, sizeof text, "%.1f %.*s/s", rate, static_cast<int>(unit.size()),
                  unit.data());
  }
  return text;
}

ProgressPhase DescribePhase(StepPhase phase) {
  switch (phase) {
    case StepPhase::kFirmwareProgram:
      return {"firmware", "B"};
    case StepPhase::kFirmwareVerify:
      return {"verifying", "B"};
    case StepPhase::kEpldProgram:
      return {"logic program", "rows"};
    case StepPhase::kEpldVerify:
      return {"logic verify", "rows"};
    case StepPhase::kMemoryDump:
      return {"reading", "B"};
    case StepPhase::kEpldRead:
      return {"logic read", "rows"};
    case StepPhase::kFirmwareErase:
    case StepPhase::kIspEnter:
    case StepPhase::kIspLeave:
    case StepPhase::kEpldType:
    case StepPhase::kEpldErase:
      break;  // no progress of their own
  }
  // Phases without progress of their own get an empty label and unit.
  return {"", ""};
}

std::string FormatBar(const ProgressPhase& phase, std::uint64_t done, std::uint64_t total,
                      double seconds) {
  // The clamp keeps the percent at most 100 and `filled` at most kBarWidth, so the '-' count never
  // goes negative.
  if (done > total) done = total;
  // Example: 471040 of 1048576 gives 44% and 13 '#'. A total of 0 shows a full bar at 100%.
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
  const int filled = total == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');

  char text[160];
  int n =
      std::snprintf(text, sizeof text, "%-14.*s [%s] %3u%%  %llu/%llu %.*s",
                    static_cast<int>(phase.label.size()), phase.label.data(), bar.c_str(), percent,
                    static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                    static_cast<int>(phase.unit.size()), phase.unit.data());
  std::string line(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  // A rate from the first moments jumps about; a finished phase has its true one.
  if (seconds >= 0.2 || (done == total && seconds > 0)) {
    line += "  " + FormatRate(phase.unit, done, seconds);
  }
  return line;
}

}  // namespace quorv::cli
