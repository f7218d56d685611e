/*
 * Shows the modal About box from a dialog template built in memory. Its procedure sets the icon
 * passed as the parameter and the target text, and it ends on OK, Cancel or the close box.
 */
#include "app/win32/about_box_win32.h"

#include <string>

#include "app/dialog_resources.h"
#include "app/win32/dialog_template.h"
#include "app/win32/wide_text.h"

namespace quorv {
namespace {

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // The first control is the icon; the target text is set by the exchange.
      if (HWND icon = GetWindow(hwnd, GW_CHILD)) {
        // lParam carries the HICON that ShowAboutBox passes through DialogBoxIndirectParamW.
        SendMessageW(icon, STM_SETICON, static_cast<WPARAM>(lParam), 0);
      }
      const std::string targetText(kAboutTargetText);
      SetDlgItemTextW(hwnd, kCtlAboutTarget, Widen(targetText).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      // Enter gives IDOK (the box has no default button), Esc IDCANCEL.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // The dialog's result is the command id, either IDOK or IDCANCEL, and ShowAboutBox does
        // not use it.
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowAboutBox(HWND owner, HICON icon) {
  const std::wstring caption = Widen(std::string(kAboutCaption));
  // The template is built as DWORDs, which keeps it aligned as DLGTEMPLATE requires. The vector
  // lives until the modal call that reads it returns.
  const std::vector<DWORD> dialog = BuildDialogTemplate(
      {caption, kAboutDialogSize, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, kAboutDialogX,
       kAboutDialogY},
      kAboutDialogControls);
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<const DLGTEMPLATE*>(dialog.data()), owner, AboutProc,
                          reinterpret_cast<LPARAM>(icon));
}

}  // namespace quorv
