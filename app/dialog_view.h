// What the dialog logic needs from its window: controls addressed by id,
// message boxes, the wait cursor, ending the dialog and the About box. The Qt
// window implements it; the logic tests use a recording stand-in.
#pragma once

#include <string>
#include <vector>

#include "ui/ui_services.h"

namespace quorv {

struct MessageBoxRequest {
  std::string text;
  std::string caption = kAppTitle;
  MsgButtons buttons = MsgButtons::kOkOnly;
  MsgIcon icon = MsgIcon::kNone;
  std::string detail = {};  // a second paragraph under the text, or empty
};

class DialogView {
 public:
  virtual ~DialogView() = default;

  // Window text of any control; writing the status line (kCtlStatus) also
  // lets the window repaint before the action goes on.
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual std::string ControlText(int id) const = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  virtual void FocusControl(int id) = 0;  // and select its text
  // Edit boxes: longest text the user can type (a longer text set by the
  // program stays whole).
  virtual void LimitText(int id, int maxChars) = 0;

  // Drop-down lists.
  virtual void FillList(int id, const std::vector<std::string>& entries) = 0;
  // What the closed list shows for each entry, when that is shorter than the
  // entry (a device path without its adapter's name); the entry itself is
  // then the box's tip.
  virtual void SetListBoxTexts(int id, const std::vector<std::string>& texts) {
    (void)id;
    (void)texts;
  }
  // -1, or an index outside the list, leaves the list without a selection.
  virtual void SelectListEntry(int id, int index) = 0;
  virtual int SelectedListEntry(int id) const = 0;  // -1 without a selection
  // A list that takes typed text (the port list outside Windows): the text
  // in its box; for other lists the selected entry's text.
  virtual std::string ListEditText(int id) const = 0;
  virtual void SetListEditText(int id, const std::string& text) = 0;

  virtual MsgAnswer ShowMessageBox(const MessageBoxRequest& request) = 0;
  // Nesting: the cursor is normal again when every Begin has had its End.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // Called often during long link operations, so that the window can repaint
  // without taking user input.
  virtual void KeepAlive() {}

  virtual void EndDialog(int result) = 0;
  virtual void ShowAbout() = 0;
};

}  // namespace quorv
