// quorvsetup --unattended-update PICTURE: the dialog runs its main job by
// itself, as a user would click it (Connect, then Update when it is
// enabled), saves the window as a picture and ends with Ok. For the demo on
// a display nobody watches; message boxes are answered and printed.
#pragma once

#include <QString>

namespace quorv {

class QuorvsetupWindow;

// Runs inside the dialog's modal loop and ends it. Sets `passed` to whether
// Connect and (when needed) Update passed and the picture was saved.
void RunUnattendedUpdate(QuorvsetupWindow& window, const QString& picture, bool& passed);

}  // namespace quorv
