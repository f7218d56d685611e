// The Windows program's icon resource (app/win32/quorvsetup.ico) against the
// icon the dialog draws: the same picture, pixel for pixel, in 32 x 32 and
// 16 x 16, each pixel in the nearest of the 16 colours. QUORV_WRITE_ICON=<file.ico> writes the file
// anew from the drawing.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <cstdint>
#include <vector>

#include "app/app_icon.h"
#include "tests/app/qt_support.h"

namespace quorv {
namespace {

// The classic 16-colour palette, in the order of the Windows system palette.
constexpr QRgb kPalette[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

void PutLe(QByteArray& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The palette colour nearest to a pixel's (the first of equals): Qt blends
// the edges that fall between pixels at 16 x 16, the file has 16 colours.
int PaletteIndex(QRgb pixel) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const int red = qRed(pixel) - qRed(kPalette[i]);
    const int green = qGreen(pixel) - qGreen(kPalette[i]);
    const int blue = qBlue(pixel) - qBlue(kPalette[i]);
    const int distance = red * red + green * green + blue * blue;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// One image of an icon file: a 4-bit bitmap (rows bottom up, each padded to
// four bytes) and the mask that marks the transparent pixels. Empty when a
// pixel is partly transparent.
QByteArray IconImage(const QImage& image) {
  const int size = image.width();
  QByteArray out;
  PutLe(out, 40, 4);  // BITMAPINFOHEADER
  PutLe(out, static_cast<std::uint32_t>(size), 4);
  PutLe(out, static_cast<std::uint32_t>(size * 2), 4);  // colour and mask
  PutLe(out, 1, 2);
  PutLe(out, 4, 2);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  PutLe(out, 16, 4);
  PutLe(out, 0, 4);
  for (QRgb colour : kPalette) {
    PutLe(out, static_cast<std::uint32_t>(qBlue(colour) | qGreen(colour) << 8 | qRed(colour) << 16),
          4);
  }
  const int colourRow = ((size * 4 + 31) / 32) * 4;
  const int maskRow = ((size + 31) / 32) * 4;
  QByteArray colours;
  QByteArray mask;
  for (int y = size - 1; y >= 0; --y) {
    QByteArray row(colourRow, '\0');
    QByteArray maskBits(maskRow, '\0');
    for (int x = 0; x < size; ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) == 0) {
        maskBits[x / 8] = static_cast<char>(maskBits[x / 8] | (0x80 >> (x % 8)));
        continue;  // black in the colour bitmap, as the mask shows through
      }
      const int index = PaletteIndex(pixel);
      if (qAlpha(pixel) != 255) return {};
      row[x / 2] = static_cast<char>(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
    }
    colours.append(row);
    mask.append(maskBits);
  }
  return out + colours + mask;
}

// An .ico file of the images, in the order given.
QByteArray IconFile(const std::vector<QImage>& images) {
  QByteArray head;
  PutLe(head, 0, 2);
  PutLe(head, 1, 2);  // an icon
  PutLe(head, static_cast<std::uint32_t>(images.size()), 2);
  QByteArray data;
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const QImage& image : images) {
    const QByteArray bits = IconImage(image);
    if (bits.isEmpty()) return {};
    head.append(static_cast<char>(image.width()));
    head.append(static_cast<char>(image.height()));
    head.append(static_cast<char>(16));  // colours
    head.append('\0');
    PutLe(head, 1, 2);  // planes
    PutLe(head, 4, 2);  // bits per pixel
    PutLe(head, static_cast<std::uint32_t>(bits.size()), 4);
    PutLe(head, offset, 4);
    offset += static_cast<std::uint32_t>(bits.size());
    data.append(bits);
  }
  return head + data;
}

TEST(IconFileTest, TheWindowsIconIsTheDrawnOne) {
  test::EnsureApplication();
  const QByteArray drawn =
      IconFile({DrawAppIcon(32).toImage().convertToFormat(QImage::Format_ARGB32),
                DrawAppIcon(16).toImage().convertToFormat(QImage::Format_ARGB32)});
  ASSERT_FALSE(drawn.isEmpty()) << "the drawing has partly transparent pixels";
  if (const QByteArray path = qgetenv("QUORV_WRITE_ICON"); !path.isEmpty()) {
    QFile out(QString::fromLocal8Bit(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(drawn), drawn.size());
  }
  QFile file(QStringLiteral(QUORV_ICON_FILE));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QUORV_ICON_FILE;
  EXPECT_TRUE(file.readAll() == drawn)
      << "QUORV_WRITE_ICON=" << QUORV_ICON_FILE << " build/bin/app_icon_file_test writes it anew";
}

}  // namespace
}  // namespace quorv
