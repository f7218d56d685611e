// The About box with the system's controls: the icon, the program's version
// and the processors it serves, placed in its owner's client area. It has no
// buttons and closes with Esc, Enter or its close button.
#pragma once

#include <windows.h>

namespace quorv {

// Runs the box modally over `owner` (which may be null).
void ShowAboutBox(HWND owner, HICON icon);

}  // namespace quorv
