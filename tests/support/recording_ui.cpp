/*
 * Implements the window callbacks by appending each call to public vectors, with `events` keeping
 * status, box and cursor calls in one order. Misuse is reported with ADD_FAILURE, which fails the
 * running test but lets it go on.
 */
#include "tests/support/recording_ui.h"

#include <gtest/gtest.h>

namespace quorv::test {

void RecordingUi::SetStatusText(const std::string& text) {
  statusTexts.push_back(text);
  events.push_back("status: " + text);
}

MsgAnswer RecordingUi::ShowMessage(const std::string& text, const std::string& caption,
                                   MsgButtons buttons, MsgIcon icon) {
  // With allowedWaitDepthForBoxes 1, a box under two nested wait cursors fails the test.
  if (waitDepth > allowedWaitDepthForBoxes) {
    ADD_FAILURE() << "message box \"" << text << "\" shown under the wait cursor (depth "
                  << waitDepth << ")";
  }
  messages.push_back({text, caption, buttons, icon, waitDepth});
  events.push_back("box: " + text);
  if (!answers.empty()) {
    MsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Without a scripted answer, a Yes/No box answers kYes and any other answers kOkPressed.
  return buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
}

void RecordingUi::BeginWaitCursor() {
  ++waitDepth;
  ++waitBegins;
  events.push_back("wait on");
}

void RecordingUi::EndWaitCursor() {
  // The depth never drops below zero, but waitEnds still counts the unmatched call.
  if (waitDepth == 0)
    ADD_FAILURE() << "EndWaitCursor without BeginWaitCursor";
  else
    --waitDepth;
  ++waitEnds;
  events.push_back("wait off");
}

void RecordingUi::OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) {
  progress.push_back({phase, done, total});
}

const std::string& RecordingUi::Status() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string kNone;
  return statusTexts.empty() ? kNone : statusTexts.back();
}

std::vector<std::string> RecordingUi::MessageTexts() const {
  std::vector<std::string> texts;
  for (const auto& m : messages) texts.push_back(m.text);
  return texts;
}

void RecordingUi::Clear() {
  events.clear();
  statusTexts.clear();
  messages.clear();
  progress.clear();
  // waitDepth is kept so that a wait cursor still on can be ended after a Clear.
  waitBegins = 0;
  waitEnds = 0;
}

}  // namespace quorv::test
