// Desktop duplication hands out a rotated monitor's image in the panel's
// own orientation; the picture must be the screen as the user sees it.
#pragma once

#include <cstdint>

namespace quorvex {

// The rotation duplication reports for its output (the values of
// DXGI_MODE_ROTATION); unspecified counts as none.
enum class ScreenRotation : int {
  kUnspecified = 0,
  kIdentity = 1,
  kRotate90 = 2,
  kRotate180 = 3,
  kRotate270 = 4,
};

// The size of the picture the user sees for a duplicated image of
// nWidth x nHeight: the sides swap for a quarter turn.
void RotatedSize(ScreenRotation rotation, int nWidth, int nHeight, int* pWidth, int* pHeight);

// Copies a 32-bit image of nWidth x nHeight (rows nSrcPitch bytes apart) into
// pDst as the user sees it: turned a quarter clockwise for kRotate90, half
// for kRotate180, a quarter anticlockwise for kRotate270, unchanged
// otherwise. pDst holds the rotated size (RotatedSize) with rows of
// width x 4 bytes.
void CopyRotated(const std::uint8_t* pSrc, int nWidth, int nHeight, int nSrcPitch, ScreenRotation rotation,
                 std::uint8_t* pDst);

}  // namespace quorvex
