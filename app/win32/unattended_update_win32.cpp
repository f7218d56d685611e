#include "app/win32/unattended_update_win32.h"

#include <cstdio>

#include "app/win32/quorvsetup_win32_window.h"
#include "app/win32/wide_text.h"
#include "app/win32/window_picture.h"

namespace quorv {
namespace {

// A click as the mouse gives it; the action runs to its end inside it.
bool Click(QuorvsetupWin32Window& window, int id) {
  HWND button = window.Control(id);
  if (!button || !IsWindowEnabled(button)) return false;
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

std::string Status(const QuorvsetupWin32Window& window) {
  return window.ControlText(kCtlStatus);
}

}  // namespace

void RunUnattendedUpdate(QuorvsetupWin32Window& window, const std::wstring& picture, bool& passed) {
  window.SetMessageBoxHook([](const MessageBoxRequest& request) {
    std::fprintf(stderr, "quorvsetup: message box: %s\n", request.text.c_str());
    return request.buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
  });
  Click(window, kCtlConnect);
  std::printf("quorvsetup: %s\n", Status(window).c_str());
  bool ok = Status(window) == "Connecting to Quorv Loader passed!";
  if (ok && Click(window, kCtlUpdate)) {
    std::printf("quorvsetup: %s\n", Status(window).c_str());
    ok = Status(window) == "Updating firmware and logic passed!";
  }
  // The last texts painted before the picture is taken.
  RedrawWindow(window.Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const bool saved = SaveWindowPicture(window.Handle(), picture);
  std::printf("quorvsetup: %s %s\n", saved ? "window saved as" : "could not save the window as",
              Narrow(picture).c_str());
  std::fflush(stdout);
  passed = ok && saved;
  // An Ok refused (an invalid stored IP address) leaves the dialog open:
  // Cancel then.
  if (!window.Ended()) Click(window, kCtlOk);
  if (!window.Ended()) Click(window, kCtlCancel);
}

}  // namespace quorv
