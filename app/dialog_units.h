// Dialog units to pixels. A horizontal unit is a quarter of the dialog font's
// average character width, a vertical unit an eighth of its height, so the
// window keeps its proportions whatever font size the system renders.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace quorv {

// The dialogs' font: plain sans-serif at 8 points.
QFont DialogFont();

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
  QSize Size(int w, int h) const { return {X(w), Y(h)}; }

  double baseX() const { return baseX_; }  // average character width, pixels
  double baseY() const { return baseY_; }  // character height, pixels

 private:
  double baseX_;
  double baseY_;
};

}  // namespace quorv
