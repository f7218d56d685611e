// Progress for logs: instead of a line per percentage, one line when a
// procedure's phase ends, with what it moved, how long it took and the rate.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui_services.h"

namespace quorv::cli {

// The line of a phase that moves no counted amount (connect, identify, an
// erase): "connect: passed in 0.21 s (115200 bit/s)". `note` may be empty.
std::string TimedLine(std::string_view label, bool passed, std::chrono::duration<double> took,
                      std::string_view note = {});

class PhaseLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Feeds one progress report. Returns the line of a phase that has ended:
  // this one when it is complete, or the one before when another began
  // without completing it.
  std::optional<std::string> OnProgress(StepPhase phase, unsigned long long done,
                                        unsigned long long total, Clock::time_point now);
  // The line of a phase left unfinished when the procedure ended, if any.
  std::optional<std::string> Close(Clock::time_point now);

 private:
  std::string Line(Clock::time_point now) const;

  bool open_ = false;
  bool justEnded_ = false;  // the last report completed phase_
  StepPhase phase_ = StepPhase::kFirmwareProgram;
  unsigned long long done_ = 0;
  unsigned long long total_ = 0;
  Clock::time_point start_{};
};

}  // namespace quorv::cli
