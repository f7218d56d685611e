#include "app/app_icon.h"

#include <QPainter>

namespace quorv {
namespace {

// From the classic 16-colour palette.
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kCyan(0x00, 0xFF, 0xFF);
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kGray(0x80, 0x80, 0x80);
const QColor kYellow(0xFF, 0xFF, 0x00);

}  // namespace

QPixmap DrawAppIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Drawn on a 32-unit grid.
  painter.scale(size / 32.0, size / 32.0);

  // Pins on both sides of the chip.
  for (int y : {8, 13, 18, 23}) {
    painter.fillRect(QRect(2, y, 5, 2), kSilver);
    painter.fillRect(QRect(25, y, 5, 2), kSilver);
  }
  // The chip's body, with its pin-one mark.
  painter.fillRect(QRect(6, 4, 20, 24), kNavy);
  painter.setPen(QPen(kBlue, 1));
  painter.drawRect(QRect(6, 4, 19, 23));
  painter.fillRect(QRect(8, 6, 3, 3), kYellow);
  // A "Q": a ring and its tail.
  painter.setPen(QPen(kCyan, 3, Qt::SolidLine, Qt::SquareCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRect(11, 10, 10, 11));
  painter.drawLine(QPoint(18, 19), QPoint(22, 24));
  painter.setPen(QPen(kGray, 1));
  painter.drawLine(QPoint(7, 27), QPoint(25, 27));
  return pixmap;
}

QIcon AppIcon() {
  QIcon icon;
  icon.addPixmap(DrawAppIcon(32));
  icon.addPixmap(DrawAppIcon(16));
  return icon;
}

}  // namespace quorv
