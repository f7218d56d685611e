// A window stand-in for tests: records every status text, message box, wait
// cursor call and raw progress report in order, answers boxes from a script,
// and flags a box shown while the wait cursor is on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ui/ui_services.h"

namespace quorv::test {

struct RecordedMessage {
  std::string text;
  std::string caption;
  MsgButtons buttons;
  MsgIcon icon;
  int waitDepth;  // wait cursor nesting when the box appeared
};

struct RecordedProgress {
  StepPhase phase;
  unsigned long long done;
  unsigned long long total;
};

class RecordingUi : public UiServices {
 public:
  void SetStatusText(const std::string& text) override;
  MsgAnswer ShowMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                        MsgIcon icon) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) override;

  // The status line's current text ("" before the first one).
  const std::string& Status() const;
  // Texts of the boxes shown, in order.
  std::vector<std::string> MessageTexts() const;
  // Forgets what was recorded; the wait cursor's current depth stays.
  void Clear();

  // Status, box and cursor calls in order: "status: <text>", "box: <text>",
  // "wait on", "wait off". Raw progress goes only to `progress`.
  std::vector<std::string> events;
  std::vector<std::string> statusTexts;
  std::vector<RecordedMessage> messages;
  std::vector<RecordedProgress> progress;

  // Answers for the next boxes, front first; when empty a box answers kOk
  // (OK button) or kYes (Yes/No buttons).
  std::deque<MsgAnswer> answers;

  int waitDepth = 0;
  int waitBegins = 0;
  int waitEnds = 0;
  // A box shown while waitDepth exceeds this fails the running test, as does
  // an EndWaitCursor without its Begin. A caller that wraps the steps in a
  // wait cursor of its own raises it by one.
  int allowedWaitDepthForBoxes = 0;
};

}  // namespace quorv::test
