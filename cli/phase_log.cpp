#include "cli/phase_log.h"

#include <cstdio>

#include "cli/progress_bar.h"

namespace quorv::cli {

std::string TimedLine(std::string_view label, bool passed, std::chrono::duration<double> took,
                      std::string_view note) {
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, " in %.2f s", took.count());
  std::string line = std::string(label) + (passed ? ": passed" : ": failed") + seconds;
  if (!note.empty()) line += " (" + std::string(note) + ")";
  return line;
}

std::optional<std::string> PhaseLog::OnProgress(StepPhase phase, unsigned long long done,
                                                unsigned long long total, Clock::time_point now) {
  // Some procedures report the end of a phase twice; it has its line already.
  if (!open_ && justEnded_ && phase == phase_ && done >= total) return std::nullopt;
  justEnded_ = false;
  std::optional<std::string> ended;
  if (open_ && phase != phase_) ended = Close(now);
  if (!open_) {
    open_ = true;
    phase_ = phase;
    start_ = now;
  }
  done_ = done;
  total_ = total;
  if (done < total) return ended;
  // Two phases cannot end in one report: a new phase's first report is not its last
  // unless it is empty, and then the one before has its line already.
  open_ = false;
  justEnded_ = true;
  return ended ? ended : std::optional(Line(now));
}

std::optional<std::string> PhaseLog::Close(Clock::time_point now) {
  if (!open_) return std::nullopt;
  open_ = false;
  return Line(now);
}

std::string PhaseLog::Line(Clock::time_point now) const {
  const ProgressPhase described = DescribePhase(phase_);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char text[96];
  std::snprintf(text, sizeof text, " in %.1f s", seconds);
  std::string line = std::string(described.label) + ": ";
  if (done_ < total_) {
    line += "stopped at " + std::to_string(done_) + " of " + std::to_string(total_) + " " +
            std::string(described.unit);
  } else {
    line += std::to_string(done_) + " " + std::string(described.unit);
  }
  line += text;
  if (const std::string rate = FormatRate(described.unit, done_, seconds); !rate.empty()) {
    line += ", " + rate;
  }
  return line;
}

}  // namespace quorv::cli
