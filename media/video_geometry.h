// Picture geometry of a share: how a screen is fitted into the encoded
// picture, how the base unit's size limit shrinks it, and how a shared
// window is laid out centred inside the frame. Pure arithmetic, shared by
// the capturer, the encoder and the shared-window helpers.
#pragma once

namespace quorvex {

// A rectangle in desktop coordinates {left, top, right, bottom}, the
// layout of a Windows RECT.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  friend bool operator==(const ScreenRect& a, const ScreenRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
  friend bool operator!=(const ScreenRect& a, const ScreenRect& b) { return !(a == b); }
};

// The overlap of two rectangles; an empty rectangle (all zero) when they
// do not overlap.
ScreenRect IntersectRects(const ScreenRect& a, const ScreenRect& b);

struct PictureSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PictureSize& a, const PictureSize& b) {
    return a.width == b.width && a.height == b.height;
  }
};

constexpr int kMaxEncodeWidth = 1920;
constexpr int kMaxEncodeHeight = 1080;
// Smallest side the encoders are given, whatever a base unit announces.
constexpr int kMinEncodeSide = 16;

// The encoded size for a source: scaled into 1920x1080 keeping the aspect
// ratio when larger, else the source size; both sides even (H.264 4:2:0
// needs that) and at least kMinEncodeSide. Sizes that are not positive give
// {0, 0}. *pbForced tells whether the 1080p fit applied.
PictureSize FitEncodeSize(int nSrcWidth, int nSrcHeight, bool* pbForced = nullptr);

// Shrinks dst to fit the base unit's announced maximum (nMaxWidth x
// nMaxHeight), keeping its aspect ratio; sides stay even and within the
// limit. A limit with a side of zero or less means no limit.
PictureSize ApplyReceiverLimit(PictureSize dst, int nMaxWidth, int nMaxHeight);

// Where a w x h picture goes when it is scaled to fit a W x H frame and
// centred: scale s = min(W / w, H / h), size truncated.
struct FittedPlacement {
  float scale = 0.0F;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
};
FittedPlacement FitCentered(int nFrameWidth, int nFrameHeight, int nPicWidth, int nPicHeight);

// A point p of the shared picture (frame of size W x H) mapped back to the
// desktop, into the visible part V of the shared window that the picture
// shows. Returns false and sets p to (-1, -1) when p lies outside the
// fitted picture; false and leaves p when V is empty.
bool MapPicturePointToWindow(int nFrameWidth, int nFrameHeight, const ScreenRect& visible, int* pX, int* pY);

// The cursor at desktop position (cx, cy) in the picture that shows the
// visible part V fitted into a W x H frame. False when V is empty.
bool MapCursorToPicture(int nFrameWidth, int nFrameHeight, const ScreenRect& visible, int cx, int cy, int* pX,
                        int* pY);

}  // namespace quorvex
