// The window services for one port: status texts become plain lines or
// progress bars, message boxes are kept for the error report.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/phase_log.h"
#include "ui/ui_services.h"

namespace quorv::cli {

enum class ProgressStyle {
  kBars,    // one port on a terminal: bars for the long phases, other texts as lines
  kLines,   // for logs: every status text once, as a plain line, and one line per
            // finished progress phase instead of percentages
  kRows,    // several ports on a terminal: one live line per port, ending as its result
  kSilent,  // --quiet
};

class ConsoleUi final : public UiServices {
 public:
  // `prefix` goes in front of every line ("/dev/pts/3: "), or is empty.
  // `row`: the port's live line (kRows).
  ConsoleUi(Console& console, ProgressStyle style, std::string prefix, std::size_t row = 0)
      : console_(console), style_(style), prefix_(std::move(prefix)), row_(row) {}

  void SetStatusText(const std::string& text) override;
  // Not printed: the failing step's result carries the text to its error
  // line. A question is declined.
  MsgAnswer ShowMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                        MsgIcon icon) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void SetProgressText(const std::string& text) override;
  void OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) override;

  // A failed connect attempt: in place on a terminal (kBars), else a line of its own.
  void ShowAttempt(const std::string& text);
  // Wipes the last attempt shown in place.
  void ClearAttempt();

  // Ends an open bar, so that what follows starts on a line of its own; in
  // a log, writes the line of a phase left unfinished.
  void FinishBar();
  // The last status text set, shown or not; safe from another thread.
  std::string LastStatus() const;

 private:
  using Clock = std::chrono::steady_clock;

  void ShowRow(const std::string& text);

  Console& console_;
  ProgressStyle style_;
  std::string prefix_;
  std::string lastLine_;
  std::size_t row_;
  bool rowShown_ = false;
  std::string rowText_;
  mutable std::mutex lastStatusMutex_;
  std::string lastStatus_;

  StepPhase barPhase_ = StepPhase::kFirmwareProgram;
  Clock::time_point barStart_{};
  Clock::time_point barDrawn_{};
  bool barOpen_ = false;
  bool attemptShown_ = false;
  PhaseLog phaseLog_;
};

}  // namespace quorv::cli
