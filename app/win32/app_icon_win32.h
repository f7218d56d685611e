// The application icon drawn with GDI: a probe's chip with a "Q", in colours
// of the classic 16-colour palette, at 32 x 32 or 16 x 16 pixels.
#pragma once

#include <windows.h>

namespace quorv {

// A new icon of size x size pixels; the caller destroys it (DestroyIcon).
HICON CreateAppIcon(int size);

}  // namespace quorv
