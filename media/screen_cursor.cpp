/*
 * Draws the mouse cursor into a BGRA frame pixel by pixel, clipping to the frame. Monochrome
 * cursors combine each frame pixel with their AND and XOR mask bits. Colour cursors are
 * alpha-blended wherever the AND mask bit is clear. Pixels are read and written through memcpy, so
 * the frame rows need no alignment.
 */
#include "media/screen_cursor.h"

#include <cstring>

namespace quorvex {
namespace {

// Reads bit x of a mask row, most significant bit first; an index past the end of the mask reads
// as a set bit.
bool MaskBit(const std::vector<std::uint8_t>& mask, int nStride, int x, int row) {
  const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(nStride) + static_cast<std::size_t>(x / 8);
  if (index >= mask.size()) return true;  // outside a short mask: leave the frame alone
  return ((mask[index] >> (7 - x % 8)) & 1) != 0;
}

std::uint32_t LoadPixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StorePixel(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// Straight-alpha source-over: the output alpha is sa + (255 - sa) * da / 255, and each channel is
// weighted by its alpha, then divided by the output alpha. For example, red 255 at alpha 128 over
// opaque blue gives alpha 255 and red (255*128)/255 = 128. A zero output alpha returns 0 rather
// than dividing by it.
std::uint32_t BlendPixelOver(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t sa = s >> 24;
  const std::uint32_t da = d >> 24;
  const std::uint32_t a = sa + (255 - sa) * da / 255;
  if (a == 0) return 0;
  std::uint32_t out = a << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t sc = (s >> shift) & 0xFF;
    const std::uint32_t dc = (d >> shift) & 0xFF;
    const std::uint32_t c = (sc * sa + da * dc * (255 - sa) / 255) / a;
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

void DrawCursorIntoFrame(std::uint8_t* pFrame, int nWidth, int nHeight, int nStride, const CursorShape& cursor,
                         int nOriginX, int nOriginY, int nCursorStatus, int nOsVersionClass) {
  // Nothing is drawn for the hidden status, an invisible or empty cursor, or a colour picture
  // shorter than width times height.
  if (pFrame == nullptr || nCursorStatus == kCursorHidden || !cursor.bVisible) return;
  if (cursor.nWidth <= 0 || cursor.nHeight <= 0 || cursor.nMaskStride <= 0) return;
  const bool colour = !cursor.color.empty();
  if (colour && cursor.color.size() < static_cast<std::size_t>(cursor.nWidth) * static_cast<std::size_t>(cursor.nHeight)) return;
  // In the GDI-only status, colour cursors are drawn only for OS class 0.
  if (colour && nCursorStatus == kCursorGdiOnly && nOsVersionClass != 0) return;
  // The cursor's top-left corner in frame coordinates is its screen position, less the frame
  // origin, less the hotspot. For example, a cursor at (1930, 10) with origin (1920, 0) and
  // hotspot (1, 1) lands at (9, 9).
  const int left = cursor.nScreenX - nOriginX - cursor.nHotX;
  const int top = cursor.nScreenY - nOriginY - cursor.nHotY;

  // Old colour cursors carry no alpha at all: their pixels are opaque where
  // the AND mask lets them through, or the cursor would vanish.
  bool hasAlpha = false;
  if (colour) {
    for (std::uint32_t c : cursor.color) {
      if ((c >> 24) != 0) {
        hasAlpha = true;
        break;
      }
    }
  }

  for (int y = 0; y < cursor.nHeight; ++y) {
    const int fy = top + y;
    if (fy < 0 || fy >= nHeight) continue;
    std::uint8_t* row = pFrame + static_cast<std::ptrdiff_t>(fy) * nStride;
    for (int x = 0; x < cursor.nWidth; ++x) {
      const int fx = left + x;
      if (fx < 0 || fx >= nWidth) continue;
      std::uint8_t* p = row + static_cast<std::ptrdiff_t>(fx) * 4;
      const bool a = MaskBit(cursor.mask, cursor.nMaskStride, x, y);
      if (colour) {
        if (a) continue;
        std::uint32_t c = cursor.color[static_cast<std::size_t>(y) * static_cast<std::size_t>(cursor.nWidth) + static_cast<std::size_t>(x)];
        if (!hasAlpha) c |= 0xFF000000U;
        // The frame pixel is made opaque first, so the blended result is always opaque.
        StorePixel(p, BlendPixelOver(c, LoadPixel(p) | 0xFF000000U));
        continue;
      }
      // The XOR bit lies in the second half of the mask, nHeight rows below the AND bit.
      const bool xr = MaskBit(cursor.mask, cursor.nMaskStride, x, y + cursor.nHeight);
      const std::uint32_t d = LoadPixel(p);
      // AND set with XOR clear flips only the alpha byte; both set inverts the whole pixel; both
      // clear paints opaque black; AND clear with XOR set paints opaque white.
      if (a && !xr) {
        StorePixel(p, d ^ 0xFF000000U);
      } else if (a && xr) {
        StorePixel(p, ~d);
      } else if (!a && !xr) {
        StorePixel(p, 0xFF000000U);
      } else {
        StorePixel(p, 0xFFFFFFFFU);
      }
    }
  }
}

}  // namespace quorvex
