// The main window with the system's own controls: built from the dialog
// template's control table, and the DialogView the dialog logic drives. The
// window only forwards; every decision is CQuorvsetupDlg's.
#pragma once

#include <windows.h>

#include <functional>

#include "app/dialog_view.h"
#include "app/quorvsetup_dlg.h"

namespace quorv {

class QuorvsetupWin32Window final : public DialogView {
 public:
  explicit QuorvsetupWin32Window(DialogEnvironment environment = {});
  ~QuorvsetupWin32Window() override;
  QuorvsetupWin32Window(const QuorvsetupWin32Window&) = delete;
  QuorvsetupWin32Window& operator=(const QuorvsetupWin32Window&) = delete;

  CQuorvsetupDlg& Dialog() { return dialog_; }

  // Creates the window and opens the dialog (OnInitDialog); false when the
  // system could not create it.
  bool Create();
  // The system's error code when Create failed (0 when it gave none).
  DWORD CreateError() const { return createError_; }
  // Shows the window and runs its loop until the dialog ends; returns the
  // dialog's result, kIdCancel when the window could not be created.
  int Run();
  // Ran once the loop runs and the window shows (an unattended run).
  void WhenShown(std::function<void()> shown) { whenShown_ = std::move(shown); }

  HWND Handle() const { return hwnd_; }
  HWND Control(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }
  bool Ended() const { return ended_; }
  int Result() const { return result_; }

  // Answers message boxes instead of showing them (tests, scripted runs).
  using MessageBoxHook = std::function<MsgAnswer(const MessageBoxRequest&)>;
  void SetMessageBoxHook(MessageBoxHook hook) { messageBoxHook_ = std::move(hook); }

  // Ok and Cancel as the window takes them (the buttons, Enter, Esc, closing).
  void Accept();
  void Reject();

  // DialogView
  void SetControlText(int id, const std::string& text) override;
  std::string ControlText(int id) const override;
  void EnableControl(int id, bool enabled) override;
  void FocusControl(int id) override;
  void LimitText(int id, int maxChars) override;
  void FillList(int id, const std::vector<std::string>& entries) override;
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

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog(HWND hwnd);
  void OnButton(int id);
  bool PaintIconic();
  // Lets the window repaint while an action runs; see KeepAlive.
  void Pump();

  CQuorvsetupDlg dialog_;
  HWND hwnd_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  DWORD createError_ = 0;
  MessageBoxHook messageBoxHook_;
  std::function<void()> whenShown_;
  ULONGLONG lastPump_ = 0;
  int waitDepth_ = 0;
  bool ended_ = false;
  bool focusFirst_ = false;
  int result_ = kIdCancel;
};

}  // namespace quorv
