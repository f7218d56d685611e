// The window services for one port: status texts become plain lines or
// progress bars, message boxes are kept for the error report.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/phase_log.h"
#include "ui/step_texts.h"
#include "ui/ui_services.h"

namespace quorv::cli {

enum class ProgressStyle {
  kBars,    // one port on a terminal: bars for the long phases, other texts as lines
  kLines,   // for logs: every status text once, as a plain line, and one line per
            // finished progress phase instead of percentages
  kRows,    // several ports on a terminal: one live line per port, ending as its result
  kSilent,  // --quiet
};

// What a port is at, for the line that says what a stop waits for.
struct PortActivity {
  bool connecting = false;
  std::optional<StepPhase> phase;  // the innermost step begun and not yet ended
  std::string lastStatus;          // the last status text set, shown or not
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

  // For logs only: the line of a phase that moves no counted amount, with
  // its result and how long it took since `start`.
  void LogTimed(std::string_view label, bool passed, std::chrono::steady_clock::time_point start,
                std::string_view note = {});

  // Ends an open bar, so that what follows starts on a line of its own; in
  // a log, writes the line of a phase left unfinished.
  void FinishBar();
  // The steps of this port report here: the dialog's status lines (through
  // StepTexts) and the phase that a stop request waits for.
  StepReport& Steps() { return steps_; }
  void SetConnecting(bool connecting);
  // Safe from another thread.
  PortActivity Activity() const;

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
  class PhaseTracker final : public StepReport {
   public:
    explicit PhaseTracker(ConsoleUi& ui) : ui_(ui), texts_(ui, memory_) {}
    void Begin(StepPhase phase) override;
    void Progress(StepPhase phase, std::uint64_t done, std::uint64_t total) override {
      texts_.Progress(phase, done, total);
    }
    void End(StepPhase phase, StatusCode status, std::string_view message) override;

   private:
    ConsoleUi& ui_;
    ProgressMemory memory_;  // one per probe, like the dialog's
    StepTexts texts_;
    std::vector<StepPhase> open_;  // steps begun and not yet ended, innermost last
    std::chrono::steady_clock::time_point eraseStart_{};  // an erase step's, for its line
  };

  mutable std::mutex activityMutex_;
  PortActivity activity_;
  PhaseTracker steps_{*this};

  StepPhase barPhase_ = StepPhase::kFirmwareProgram;
  Clock::time_point barStart_{};
  Clock::time_point barDrawn_{};
  bool barOpen_ = false;
  bool attemptShown_ = false;
  PhaseLog phaseLog_;
};

}  // namespace quorv::cli
