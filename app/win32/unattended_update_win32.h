// quorvsetup --unattended-update PICTURE on Windows: the dialog runs its main
// job by itself, as a user would click it (Connect, then Update when it is
// enabled), saves the window as a picture and ends with Ok. Message boxes are
// answered and printed.
#pragma once

#include <string>

namespace quorv {

class QuorvsetupWin32Window;

// Runs inside the window's loop and ends it. Sets `passed` to whether Connect
// and (when needed) Update passed and the picture was saved.
void RunUnattendedUpdate(QuorvsetupWin32Window& window, const std::wstring& picture, bool& passed);

}  // namespace quorv
