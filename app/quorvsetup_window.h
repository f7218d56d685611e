// The main window in Qt: the 36 controls of the dialog template, placed in
// dialog units, and the DialogView the dialog logic drives. The window only
// forwards; every decision is CQuorvsetupDlg's.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <functional>
#include <map>

#include "app/dialog_units.h"
#include "app/dialog_view.h"
#include "app/quorvsetup_dlg.h"

class QComboBox;

namespace quorv {

class QuorvsetupWindow : public QDialog, public DialogView {
  Q_OBJECT

 public:
  explicit QuorvsetupWindow(DialogEnvironment environment = {}, QWidget* parent = nullptr);
  ~QuorvsetupWindow() override;

  CQuorvsetupDlg& Dialog() { return dialog_; }
  // The control with this id (object name "control_<id>"), or null.
  QWidget* Control(int id) const;
  const DialogUnits& Units() const { return units_; }

  // Answers message boxes instead of showing them (tests, scripted runs).
  using MessageBoxHook = std::function<MsgAnswer(const MessageBoxRequest&)>;
  void SetMessageBoxHook(MessageBoxHook hook) { messageBoxHook_ = std::move(hook); }

  // Opens the dialog (OnInitDialog) before it first becomes visible.
  void setVisible(bool visible) override;

  // DialogView
  void SetControlText(int id, const std::string& text) override;
  std::string ControlText(int id) const override;
  void EnableControl(int id, bool enabled) override;
  void FocusControl(int id) override;
  void LimitText(int id, int maxChars) override;
  void FillList(int id, const std::vector<std::string>& entries) override;
  void SetListBoxTexts(int id, const std::vector<std::string>& texts) override;
  void SelectListEntry(int id, int index) override;
  int SelectedListEntry(int id) const override;
  std::string ListEditText(int id) const override;
  void SetListEditText(int id, const std::string& text) override;
  MsgAnswer ShowMessageBox(const MessageBoxRequest& request) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void KeepAlive() override;
  void EndDialog(int result) override;
  void ShowAbout() override;

 public slots:
  void accept() override;  // Ok
  void reject() override;  // Cancel, Esc, the close button

 protected:
  // The window menu's About item, where the platform gives the dialog no
  // window menu of its own: a context menu on the window.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void CreateControls();
  QComboBox* List(int id) const;
  void ShowBoxText(QComboBox* list);

  DialogUnits units_;
  CQuorvsetupDlg dialog_;
  std::map<int, QWidget*> controls_;
  MessageBoxHook messageBoxHook_;
  QElapsedTimer sinceKeepAlive_;
  int waitDepth_ = 0;
  bool opened_ = false;
};

}  // namespace quorv
