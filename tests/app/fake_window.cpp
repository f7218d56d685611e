/*
 * FakeWindow keeps each control's text, enabled state, list, selection and edit text in maps keyed
 * by control id. Status texts, boxes, wait-cursor calls, EndDialog and ShowAbout are also appended
 * in order to the events log, which StatusTexts and BoxTexts replay. Box answers come from the
 * answers queue first. ClearLog empties only the events and boxes, so control state survives
 * between steps of a test.
 */
#include "tests/app/fake_window.h"

#include <gtest/gtest.h>

namespace quorv::test {

// Only status texts go into the event log; every other control keeps just its last text.
void FakeWindow::SetControlText(int id, const std::string& text) {
  texts_[id] = text;
  if (id == kCtlStatus) events.push_back("status: " + text);
}

std::string FakeWindow::ControlText(int id) const {
  return Text(id);
}

// An id that was never set returns a static empty string, so the returned reference is always
// valid.
const std::string& FakeWindow::Text(int id) const {
  static const std::string kEmpty;
  const auto found = texts_.find(id);
  return found == texts_.end() ? kEmpty : found->second;
}

// Filling a list clears its selection and edit text through SelectListEntry with -1.
void FakeWindow::FillList(int id, const std::vector<std::string>& entries) {
  lists[id] = entries;
  SelectListEntry(id, -1);
}

// operator[] creates an empty list for an unknown id. With 3 entries, index 3 or -2 stores -1 and
// an empty edit text, and index 1 stores 1 and the second entry's text.
void FakeWindow::SelectListEntry(int id, int index) {
  const auto& entries = lists[id];
  const bool inList = index >= 0 && index < static_cast<int>(entries.size());
  selections_[id] = inList ? index : -1;
  editTexts[id] = inList ? entries[static_cast<std::size_t>(index)] : std::string();
}

int FakeWindow::SelectedListEntry(int id) const {
  const auto found = selections_.find(id);
  return found == selections_.end() ? -1 : found->second;
}

std::string FakeWindow::ListEditText(int id) const {
  const auto found = editTexts.find(id);
  return found == editTexts.end() ? std::string() : found->second;
}

// Scripted answers are used front first; once the queue is empty, Yes/No boxes get Yes and all
// others get Ok.
MsgAnswer FakeWindow::ShowMessageBox(const MessageBoxRequest& request) {
  boxes.push_back(request);
  events.push_back("box: " + request.text);
  if (!answers.empty()) {
    const MsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return request.buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
}

void FakeWindow::BeginWaitCursor() {
  ++waitDepth;
  events.push_back("wait on");
}

// An unbalanced end is reported as a test failure, yet it is still logged as "wait off".
void FakeWindow::EndWaitCursor() {
  if (waitDepth == 0)
    ADD_FAILURE() << "wait cursor ended more often than begun";
  else
    --waitDepth;
  events.push_back("wait off");
}

void FakeWindow::KeepAlive() {
  ++keepAlives;
  if (onKeepAlive) onKeepAlive();
}

void FakeWindow::EndDialog(int result) {
  endResult = result;
  events.push_back("end " + std::to_string(result));
}

void FakeWindow::ShowAbout() {
  ++aboutShown;
  events.push_back("about");
}

// A control that was never enabled or disabled counts as enabled.
bool FakeWindow::Enabled(int id) const {
  const auto found = enabled_.find(id);
  return found == enabled_.end() ? true : found->second;
}

std::vector<std::string> FakeWindow::BoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& box : boxes) texts.push_back(box.text);
  return texts;
}

std::vector<std::string> FakeWindow::StatusTexts() const {
  std::vector<std::string> texts;
  for (const auto& event : events) {
    // 8 is the length of "status: ", so only the shown text is kept.
    if (event.starts_with("status: ")) texts.push_back(event.substr(8));
  }
  return texts;
}

void FakeWindow::ClearLog() {
  events.clear();
  boxes.clear();
}

}  // namespace quorv::test
