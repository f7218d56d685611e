// The application icon drawn with GDI: a probe's chip with a "Q", in colours
// of the classic 16-colour palette, at 32 x 32 or 16 x 16 pixels.
#pragma once

#include <windows.h>

namespace quorv {

// The program's icon resource, as Explorer and the Start menu show it.
inline constexpr int kAppIconResource = 128;

// A new icon of size x size pixels; the caller destroys it (DestroyIcon).
HICON CreateAppIcon(int size);

// The icon resource of the running program at that size, else (a program
// without it, such as a test) the drawn icon; the caller destroys it.
HICON LoadAppIcon(int size);

}  // namespace quorv
