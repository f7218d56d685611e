// A window stand-in for the dialog logic: keeps each control's text, enabled
// state, list and selection by id, records status texts, boxes and cursor
// calls in order, and answers boxes from a script.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/dialog_resources.h"
#include "app/dialog_view.h"

namespace quorv::test {

class FakeWindow : public DialogView {
 public:
  void SetControlText(int id, const std::string& text) override;
  std::string ControlText(int id) const override;
  void EnableControl(int id, bool enabled) override { enabled_[id] = enabled; }
  void FocusControl(int id) override { focused = id; }
  void LimitText(int id, int maxChars) override { limits[id] = maxChars; }
  void FillList(int id, const std::vector<std::string>& entries) override;
  void SelectListEntry(int id, int index) override;
  int SelectedListEntry(int id) const override;
  std::string ListEditText(int id) const override;
  void SetListEditText(int id, const std::string& text) override { editTexts[id] = text; }
  MsgAnswer ShowMessageBox(const MessageBoxRequest& request) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void KeepAlive() override;
  void EndDialog(int result) override;
  void ShowAbout() override;

  bool Enabled(int id) const;
  const std::string& Status() const { return Text(kCtlStatus); }
  const std::string& Text(int id) const;
  std::vector<std::string> BoxTexts() const;
  std::vector<std::string> StatusTexts() const;
  void ClearLog();

  // "status: <text>", "box: <text>", "wait on", "wait off", "end <result>", "about".
  std::vector<std::string> events;
  std::vector<MessageBoxRequest> boxes;
  std::deque<MsgAnswer> answers;  // front first; then OK, or Yes for Yes/No boxes
  std::map<int, std::vector<std::string>> lists;
  std::map<int, std::string> editTexts;
  std::map<int, int> limits;
  int focused = 0;
  int waitDepth = 0;
  int endResult = 0;
  int aboutShown = 0;
  int keepAlives = 0;
  std::function<void()> onKeepAlive;

 private:
  std::map<int, std::string> texts_;
  std::map<int, bool> enabled_;
  std::map<int, int> selections_;
};

}  // namespace quorv::test
