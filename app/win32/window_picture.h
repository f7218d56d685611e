// The window as painted, with its frame, saved as a 24-bit BMP.
#pragma once

#include <windows.h>

#include <string>

namespace quorv {

// The window must be shown. False when the picture could not
// be taken or written.
bool SaveWindowPicture(HWND window, const std::wstring& path);

}  // namespace quorv
