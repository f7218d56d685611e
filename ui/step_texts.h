// The dialog's texts for the steps of an update or erase: which status line,
// which message box and when the wait cursor shows, from what the steps
// report. The dialog and the command-line tool show the same lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "firmware/flash_programming.h"
#include "firmware/step_report.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"
#include "ui/progress_text.h"
#include "ui/ui_services.h"

namespace quorv {

// Status lines and box texts of the connect and update actions, the same in
// the dialog and on the command line.
inline constexpr const char* kConnectingText = "Connecting to Quorv Loader ...";
inline constexpr const char* kConnectPassedText = "Connecting to Quorv Loader passed!";
inline constexpr const char* kConnectFailedText = "Connecting to Quorv loader failed!";
inline constexpr const char* kCannotConnectText = "Cannot connect to Quorv loader!";
inline constexpr const char* kNoProbeText = "There is no Quorvex connected!";
inline constexpr const char* kFirmwareUpdateFailedText = "Firmware update failed!";
inline constexpr const char* kReadingJedecText = "Logic: Reading JEDEC File ...";

// "Updating firmware and logic passed!", or "Updating firmware ..." /
// "Updating logic ..." when the other part was left out.
std::string UpdateEndText(bool firmware, bool logic, bool passed);

// The box for a JEDEC file that cannot be used: "Logic: Cannot open JEDEC
// file!", "Logic: Illegal JEDEC file format!" (no "*L00000" line) or
// "Illegal JEDEC file format!" (a row of the wrong size).
const char* JedecErrorText(const ImageError& error);

// Firmware: "Firmware: Erasing Flash ...", "... Programming Flash ... ( N% )"
// (when the whole percentage changes), "... passed!"/"... failed!".
// EPLD: a status line for erase, program and verify, the wait cursor while a
// step runs, and the failing step's text in a box after the cursor is gone.
// Raw progress goes on to ui.OnProgress.
class StepTexts final : public StepReport {
 public:
  StepTexts(UiServices& ui, ProgressMemory& memory) : ui_(ui), memory_(memory) {}
  explicit StepTexts(UiServices& ui) : ui_(ui), memory_(ownMemory_) {}

  void Begin(StepPhase phase) override;
  void Progress(StepPhase phase, std::uint64_t done, std::uint64_t total) override;
  void End(StepPhase phase, StatusCode status, std::string_view message) override;

 private:
  UiServices& ui_;
  ProgressMemory ownMemory_;
  ProgressMemory& memory_;
};

}  // namespace quorv
