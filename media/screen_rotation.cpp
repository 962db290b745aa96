/*
 * Turns a duplicated 32-bit image into the picture the user sees. RotatedSize gives the output
 * size, and CopyRotated fills a packed output of that size pixel by pixel, reading the source
 * through its row pitch.
 */
#include "media/screen_rotation.h"

#include <cstring>

namespace quorvex {

void RotatedSize(ScreenRotation rotation, int nWidth, int nHeight, int* pWidth, int* pHeight) {
  const bool quarter = rotation == ScreenRotation::kRotate90 || rotation == ScreenRotation::kRotate270;
  *pWidth = quarter ? nHeight : nWidth;
  *pHeight = quarter ? nWidth : nHeight;
}

void CopyRotated(const std::uint8_t* pSrc, int nWidth, int nHeight, int nSrcPitch, ScreenRotation rotation,
                 std::uint8_t* pDst) {
  const auto pitch = static_cast<std::ptrdiff_t>(nSrcPitch);
  // Addresses pixel (x, y) in 4-byte steps; the pitch is widened first so large offsets do not
  // overflow int.
  auto src = [&](int x, int y) { return pSrc + y * pitch + static_cast<std::ptrdiff_t>(x) * 4; };
  int dw = 0;
  int dh = 0;
  RotatedSize(rotation, nWidth, nHeight, &dw, &dh);
  // Output rows are exactly dw pixels apart, with no padding.
  auto* out = reinterpret_cast<std::uint32_t*>(pDst);
  switch (rotation) {
    case ScreenRotation::kRotate90:
      // The panel's left column, read bottom up, is the screen's top row.
      for (int y = 0; y < dh; ++y) {
        // With a 1080x1920 panel image, dw=1920 and dh=1080, and output (0,0) reads source
        // (0,1919).
        for (int x = 0; x < dw; ++x) std::memcpy(&out[static_cast<std::ptrdiff_t>(y) * dw + x], src(y, nHeight - 1 - x), 4);
      }
      break;
    case ScreenRotation::kRotate180:
      for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
          // Output (0,0) reads the source's last pixel, (nWidth-1, nHeight-1).
          std::memcpy(&out[static_cast<std::ptrdiff_t>(y) * dw + x], src(nWidth - 1 - x, nHeight - 1 - y), 4);
        }
      }
      break;
    case ScreenRotation::kRotate270:
      // The panel's right column, read top down, is the screen's top row.
      for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) std::memcpy(&out[static_cast<std::ptrdiff_t>(y) * dw + x], src(nWidth - 1 - y, x), 4);
      }
      break;
    default:
      // Unspecified, identity and any other value copy whole rows unturned.
      for (int y = 0; y < nHeight; ++y) {
        std::memcpy(pDst + static_cast<std::ptrdiff_t>(y) * nWidth * 4, src(0, y), static_cast<std::size_t>(nWidth) * 4);
      }
      break;
  }
}

}  // namespace quorvex
