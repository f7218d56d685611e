// The application icon: a probe's chip with a "Q", drawn in 16 colours at
// 32 x 32 and 16 x 16 pixels.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace quorv {

QPixmap DrawAppIcon(int size);
QIcon AppIcon();  // both sizes

}  // namespace quorv
