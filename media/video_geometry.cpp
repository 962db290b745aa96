/*
 * Does the integer picture geometry of a share. The encoded size is fitted into 1920x1080 and then
 * into a base unit's limit, both times through EvenSide, which keeps each side even and at least
 * kMinEncodeSide. FitCentered gives the scale and the centring offset of a picture inside a frame.
 * MapPicturePointToWindow and MapCursorToPicture use that placement to map points between the
 * visible part of a shared window and the picture, one in each direction.
 */
#include "media/video_geometry.h"

#include <algorithm>

namespace quorvex {
namespace {

// Even and within [kMinEncodeSide, nBound]: an odd side goes up by one,
// unless that would pass the bound, then down.
int EvenSide(int v, int nBound) {
  if (v < kMinEncodeSide) v = kMinEncodeSide;
  // For example, 1279 with a bound of 1280 becomes 1280, while 1081 with a bound of 1080 becomes
  // 1080.
  if (v % 2 != 0) v = (v + 1 <= nBound) ? v + 1 : v - 1;
  return v;
}

}  // namespace

ScreenRect IntersectRects(const ScreenRect& a, const ScreenRect& b) {
  ScreenRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  // Rectangles that do not overlap, including ones that only touch at an edge, give the all-zero
  // rectangle.
  if (r.IsEmpty()) return ScreenRect{};
  return r;
}

PictureSize FitEncodeSize(int nSrcWidth, int nSrcHeight, bool* pbForced) {
  if (pbForced != nullptr) *pbForced = false;
  if (nSrcWidth <= 0 || nSrcHeight <= 0) return PictureSize{};
  int w = nSrcWidth;
  int h = nSrcHeight;
  if (w > kMaxEncodeWidth || h > kMaxEncodeHeight) {
    if (pbForced != nullptr) *pbForced = true;
    // The tighter ratio is used. For example, 2560x1600 gives s = min(0.75, 0.675) = 0.675, which
    // yields 1728x1080.
    const float s = std::min(static_cast<float>(kMaxEncodeWidth) / static_cast<float>(w),
                             static_cast<float>(kMaxEncodeHeight) / static_cast<float>(h));
    w = static_cast<int>(static_cast<float>(w) * s);
    h = static_cast<int>(static_cast<float>(h) * s);
  }
  return PictureSize{EvenSide(w, kMaxEncodeWidth), EvenSide(h, kMaxEncodeHeight)};
}

PictureSize ApplyReceiverLimit(PictureSize dst, int nMaxWidth, int nMaxHeight) {
  if (nMaxWidth <= 0 || nMaxHeight <= 0 || dst.width <= 0 || dst.height <= 0) return dst;
  const float j = static_cast<float>(nMaxWidth) / static_cast<float>(dst.width);
  const float k = static_cast<float>(nMaxHeight) / static_cast<float>(dst.height);
  // A limit that dst already fits on both sides never enlarges it.
  if (j >= 1.0F && k >= 1.0F) return dst;
  const float s = std::min(j, k);
  // A limit below the smallest side the encoders take is not a limit a
  // picture can honour; the smallest picture goes out instead.
  const int boundW = std::max(nMaxWidth, kMinEncodeSide);
  const int boundH = std::max(nMaxHeight, kMinEncodeSide);
  return PictureSize{EvenSide(static_cast<int>(static_cast<float>(dst.width) * s), boundW),
                     EvenSide(static_cast<int>(static_cast<float>(dst.height) * s), boundH)};
}

FittedPlacement FitCentered(int nFrameWidth, int nFrameHeight, int nPicWidth, int nPicHeight) {
  FittedPlacement p;
  if (nFrameWidth <= 0 || nFrameHeight <= 0 || nPicWidth <= 0 || nPicHeight <= 0) return p;
  p.scale = std::min(static_cast<float>(nFrameWidth) / static_cast<float>(nPicWidth),
                     static_cast<float>(nFrameHeight) / static_cast<float>(nPicHeight));
  // The min keeps float rounding from giving a side larger than the frame.
  p.width = std::min(nFrameWidth, static_cast<int>(static_cast<float>(nPicWidth) * p.scale));
  p.height = std::min(nFrameHeight, static_cast<int>(static_cast<float>(nPicHeight) * p.scale));
  // For example, a 1000x500 picture in a 1920x1080 frame gets s = 1.92, a size of 1920x960 and an
  // offset of (0, 60).
  p.x = (nFrameWidth - p.width) / 2;
  p.y = (nFrameHeight - p.height) / 2;
  return p;
}

bool MapPicturePointToWindow(int nFrameWidth, int nFrameHeight, const ScreenRect& visible, int* pX, int* pY) {
  if (visible.IsEmpty()) return false;
  const FittedPlacement p = FitCentered(nFrameWidth, nFrameHeight, visible.Width(), visible.Height());
  if (p.IsEmpty()) return false;
  const ScreenRect picture{p.x, p.y, p.x + p.width, p.y + p.height};
  // The fitted area is half-open, so points on its right and bottom edges count as outside.
  if (!picture.Contains(*pX, *pY)) {
    *pX = -1;
    *pY = -1;
    return false;
  }
  *pX = static_cast<int>(static_cast<float>(*pX - p.x) / p.scale) + visible.left;
  *pY = static_cast<int>(static_cast<float>(*pY - p.y) / p.scale) + visible.top;
  return true;
}

bool MapCursorToPicture(int nFrameWidth, int nFrameHeight, const ScreenRect& visible, int cx, int cy, int* pX,
                        int* pY) {
  // This is the inverse of MapPicturePointToWindow: the point is offset into V, scaled, then
  // shifted by the centring offset. There is no containment test, so a cursor outside V maps
  // outside the fitted picture.
  if (visible.IsEmpty()) return false;
  const FittedPlacement p = FitCentered(nFrameWidth, nFrameHeight, visible.Width(), visible.Height());
  if (p.IsEmpty()) return false;
  *pX = static_cast<int>(static_cast<float>(cx - visible.left) * p.scale + static_cast<float>(p.x));
  *pY = static_cast<int>(static_cast<float>(cy - visible.top) * p.scale + static_cast<float>(p.y));
  return true;
}

}  // namespace quorvex
