/*
 * Turns the phase reports of an update or erase into status lines, percentage texts, the wait
 * cursor and message boxes. Begin sets a phase's opening line and, for EPLD steps, starts the wait
 * cursor. Progress writes percentages and always forwards the raw counts. End closes the EPLD
 * cursor, or writes the firmware closing line.
 */
#include "ui/step_texts.h"

#include "firmware/image_catalogue.h"

namespace quorv {
namespace {

// Phases not listed give nullptr, so Begin writes no status line for them.
const char* BeginText(StepPhase phase) {
  switch (phase) {
    case StepPhase::kFirmwareErase:
      return "Firmware: Erasing Flash ...";
    case StepPhase::kFirmwareProgram:
      return "Firmware: Programming Flash ...";
    case StepPhase::kFirmwareVerify:
      return "Firmware: Verifying Flash ...";
    case StepPhase::kEpldErase:
      return "Logic: Erasing ...";
    case StepPhase::kEpldProgram:
      return "Logic: Programming ...";
    case StepPhase::kEpldVerify:
      return "Logic: Verifying ...";
    default:
      return nullptr;
  }
}

// The firmware phases close with a status line; the EPLD ones with a box.
const char* EndText(StepPhase phase, bool passed) {
  switch (phase) {
    case StepPhase::kFirmwareErase:
      // A passing erase writes nothing, so "Erasing Flash ..." stays until the next Begin replaces
      // it.
      return passed ? nullptr : "Firmware: Erasing Flash ... failed!";
    case StepPhase::kFirmwareProgram:
      return passed ? "Firmware: Programming Flash ... passed!"
                    : "Firmware: Programming Flash ... failed!";
    case StepPhase::kFirmwareVerify:
      return passed ? "Firmware: Verifying Flash ... passed!"
                    : "Firmware: Verifying Flash ... failed!";
    default:
      return nullptr;
  }
}

}  // namespace

std::string UpdateEndText(bool firmware, bool logic, bool passed) {
  // Both flags true and both false give "firmware and logic".
  const char* what = firmware && !logic   ? "firmware"
                     : logic && !firmware ? "logic"
                                          : "firmware and logic";
  return std::string("Updating ") + what + (passed ? " passed!" : " failed!");
}

const char* JedecErrorText(const ImageError& error) {
  if (error.kind == ImageError::Kind::kUnopened) return "Logic: Cannot open JEDEC file!";
  // Checked only after the unopened case, so a file that opens but has no fuse row gets the
  // "Logic:" text.
  if (!error.fuseRow) return "Logic: Illegal JEDEC file format!";
  return "Illegal JEDEC file format!";
}

void StepTexts::Begin(StepPhase phase) {
  if (const char* text = BeginText(phase)) ui_.SetStatusText(text);
  if (IsEpldStep(phase)) ui_.BeginWaitCursor();
}

void StepTexts::Progress(StepPhase phase, std::uint64_t done, std::uint64_t total) {
  if (phase == StepPhase::kFirmwareProgram) {
    ShowProgress("Firmware: Programming Flash ... ( %u%% )", ui_, total, done, memory_);
  } else if ((phase == StepPhase::kEpldProgram || phase == StepPhase::kEpldVerify) && done > 0) {
    // Every row writes its text, with the percentage of the rows before it.
    const auto percent = static_cast<unsigned>((done - 1) * 100 / total);
    ui_.SetProgressText(FormatPercentText(phase == StepPhase::kEpldProgram
                                              ? "Logic: Programming ... ( %u%% )"
                                              : "Logic: Verifying ... ( %u%% )",
                                          percent));
  }
  // Runs for every phase, including those that write no text.
  ui_.OnProgress(phase, done, total);
}

void StepTexts::End(StepPhase phase, StatusCode status, std::string_view message) {
  // EPLD steps return early and never get a closing status line. A passing step or an empty
  // message shows no box.
  if (IsEpldStep(phase)) {
    ui_.EndWaitCursor();
    if (status != kOk && !message.empty()) ui_.ShowMessage(std::string(message));
    return;
  }
  if (const char* text = EndText(phase, status == kOk)) ui_.SetStatusText(text);
}

}  // namespace quorv
