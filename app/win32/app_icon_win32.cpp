/*
 * LoadAppIcon prefers the module's icon resource and falls back to CreateAppIcon. CreateAppIcon
 * fills a memory bitmap with a key colour and lets Draw paint on a 32-unit grid. It then turns
 * every pixel still holding the key into a set mask bit and a black colour pixel, and builds an
 * icon that the caller destroys.
 */
#include "app/win32/app_icon_win32.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorv {
namespace {

// Never drawn: marks the pixels that stay transparent.
constexpr COLORREF kKey = RGB(0xFF, 0x00, 0xFF);

// Multiplying before halving keeps 16 pixels exact: at scale2 1, the body's left edge at unit 6
// lands on pixel 3.
void Fill(HDC dc, int left, int top, int width, int height, COLORREF colour, int scale2) {
  const RECT rect{left * scale2 / 2, top * scale2 / 2, (left + width) * scale2 / 2,
                  (top + height) * scale2 / 2};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Drawn on a 32-unit grid; scale2 is twice the pixels per unit (2 at 32 x 32).
void Draw(HDC dc, int scale2) {
  const auto at = [scale2](int units) { return units * scale2 / 2; };
  const COLORREF navy = RGB(0, 0, 0x80), blue = RGB(0, 0, 0xFF), cyan = RGB(0, 0xFF, 0xFF),
                 silver = RGB(0xC0, 0xC0, 0xC0), gray = RGB(0x80, 0x80, 0x80),
                 yellow = RGB(0xFF, 0xFF, 0);
  // The pins overlap the body by one unit; the body, filled after them, covers that overlap.
  for (int y : {8, 13, 18, 23}) {
    Fill(dc, 2, y, 5, 2, silver, scale2);
    Fill(dc, 25, y, 5, 2, silver, scale2);
  }
  Fill(dc, 6, 4, 20, 24, navy, scale2);
  // The null brush makes Rectangle and Ellipse draw outlines only, so the navy fill stays visible.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  HPEN edge = CreatePen(PS_SOLID, 1, blue);
  HGDIOBJ oldPen = SelectObject(dc, edge);
  Rectangle(dc, at(6), at(4), at(26), at(28));
  Fill(dc, 8, 6, 3, 3, yellow, scale2);
  // At 16 pixels at(3) is 1, and max keeps the ring's pen at least one pixel wide.
  HPEN ring = CreatePen(PS_SOLID, std::max(1, at(3)), cyan);
  SelectObject(dc, ring);
  Ellipse(dc, at(11), at(10), at(21), at(21));
  MoveToEx(dc, at(18), at(19), nullptr);
  LineTo(dc, at(22), at(24));
  HPEN base = CreatePen(PS_SOLID, 1, gray);
  SelectObject(dc, base);
  MoveToEx(dc, at(7), at(27), nullptr);
  LineTo(dc, at(25), at(27));
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(edge);
  DeleteObject(ring);
  DeleteObject(base);
}

}  // namespace

HICON LoadAppIcon(int size) {
  if (HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource),
                               IMAGE_ICON, size, size, LR_DEFAULTCOLOR)) {
    return static_cast<HICON>(icon);
  }
  return CreateAppIcon(size);
}

HICON CreateAppIcon(int size) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP colour = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(dc, colour);
  const RECT all{0, 0, size, size};
  HBRUSH key = CreateSolidBrush(kKey);
  FillRect(dc, &all, key);
  DeleteObject(key);
  Draw(dc, size * 2 / 32);

  // The mask: set where the key colour shows through; those pixels go black
  // in the colour bitmap, as an icon needs them.
  const int rowBytes = ((size + 15) / 16) * 2;
  // Mask rows are padded to whole 16-bit words, as CreateBitmap reads them: 4 bytes a row at 32
  // pixels, 2 at 16. Bits run high to low, so x 9 sets 0x40 in byte 1.
  std::vector<std::uint8_t> maskBits(static_cast<std::size_t>(rowBytes * size), 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (GetPixel(dc, x, y) != kKey) continue;
      maskBits[static_cast<std::size_t>(y * rowBytes + x / 8)] |=
          static_cast<std::uint8_t>(0x80 >> (x % 8));
      SetPixel(dc, x, y, RGB(0, 0, 0));
    }
  }
  // The colour bitmap leaves the DC before CreateIconIndirect takes it; the icon holds its own
  // copies, so both bitmaps can be deleted after.
  SelectObject(dc, old);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return icon;
}

}  // namespace quorv
