/*
 * Converts dialog units to pixels from measurements of the given font; DialogFont supplies the
 * font the dialogs use.
 */
#include "app/dialog_units.h"

#include <QFontMetricsF>
#include <QtMath>

namespace quorv {

QFont DialogFont() {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  // The average over the Latin letters, as dialog layouts have always measured it.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetricsF metrics(font);
  baseX_ = metrics.horizontalAdvance(kLetters) / kLetters.size();
  baseY_ = qCeil(metrics.height());
}

int DialogUnits::X(int units) const {
  // Four horizontal units make one average letter width: with baseX_ at 6.0, X(221) is
  // qRound(331.5), which is 332 pixels.
  return qRound(units * baseX_ / 4.0);
}
int DialogUnits::Y(int units) const {
  return qRound(units * baseY_ / 8.0);
}

}  // namespace quorv
