// The window's message boxes as the system shows them.
#pragma once

#include <windows.h>

#include <string>

#include "app/dialog_view.h"

namespace quorv {

struct Win32MessageBox {
  std::wstring text;  // a detail follows the text after an empty line
  std::wstring caption;
  UINT style;  // buttons, icon, default button
};

// Yes/No boxes have Yes as the default button.
Win32MessageBox MakeWin32MessageBox(const MessageBoxRequest& request);
// The answer for the button that closed the box (IDOK, IDYES, IDNO).
MsgAnswer AnswerFor(int pressed);

}  // namespace quorv
