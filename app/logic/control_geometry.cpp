/*
 * Integer and floating arithmetic for owner-drawn controls, with no window calls. The slider
 * functions share SliderGeometry: a value maps to a thumb position across the travel width, and a
 * click or drag maps back to a value limited to the range. The image helpers work on 4-byte BGRA
 * pixels, either in place or into a caller's buffer of the same pixel count.
 */
#include "app/logic/control_geometry.h"

#include <algorithm>

namespace quorvex {
namespace {

// Limits to the range whichever way round its ends were given.
int LimitToRange(long long v, int a, int b) {
  // std::clamp needs its low bound at or below its high bound, so the ends are ordered first. This
  // lets a range given with minimum above maximum still limit correctly.
  return static_cast<int>(std::clamp<long long>(v, std::min(a, b), std::max(a, b)));
}

}  // namespace

void PremultiplyBgra(std::uint8_t* pixels, std::size_t pixelCount) {
  for (std::size_t i = 0; i < pixelCount; ++i) {
    std::uint8_t* p = pixels + i * 4;
    const unsigned alpha = p[3];
    // Integer division truncates: a channel of 200 under alpha 128 becomes 25600 / 255 = 100.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * alpha / 255u);
  }
}

int SliderThumbLeft(const SliderGeometry& g, int pos) {
  const int span = g.maximum - g.minimum;
  const int travel = g.Travel();
  // A missing image leaves the travel at or below zero; an empty range would
  // divide by zero. Both put the thumb at its resting place.
  if (span == 0 || travel <= 0) return g.margin;
  // Example: with range 0..100, travel 200 and margin 5, value 50 gives a thumb left edge of 105.
  const double share = static_cast<double>(pos - g.minimum) / span;
  return static_cast<int>(share * travel) + g.margin;
}

int SliderValueFromClick(const SliderGeometry& g, int x) {
  if (g.clientWidth <= 0) return g.minimum;
  // The product is taken in 64 bits, so a wide client area times a large range cannot overflow
  // int. A click beyond the width is then limited to the range.
  const long long v = static_cast<long long>(x) * (g.maximum - g.minimum) / g.clientWidth;
  return LimitToRange(v, g.minimum, g.maximum);
}

SliderDrag SliderDragBy(const SliderGeometry& g, int thumbLeft, int dx) {
  int left = thumbLeft + dx;
  if (left < g.margin) left = g.margin;
  // The right limit is applied last, so it wins over the left one when the thumb cannot fit
  // between the margins. In that case the travel check below returns the margin.
  if (left + g.thumbWidth > g.clientWidth - g.margin) left = g.clientWidth - g.margin - g.thumbWidth;
  const int travel = g.Travel();
  if (travel <= 0) return {g.margin, g.minimum};
  const double share = static_cast<double>(left - g.margin) / travel;
  const long long v = static_cast<long long>(share * (g.maximum - g.minimum)) + g.minimum;
  return {left, LimitToRange(v, g.minimum, g.maximum)};
}

ComboArrow ComboArrowIn(const IntRect& button) {
  // Example: a 40 by 16 button shrinks by 2 on each side to 36 by 12. The arrow is 24 wide and 12
  // high, running from (8,2) down to (20,14) and up to (32,2).
  const int d = std::max(2, std::min(button.Width() / 8, button.Height() / 8));
  const IntRect in{button.left + d, button.top + d, button.right - d, button.bottom - d};
  if (in.Width() <= 0 || in.Height() <= 0) {
    // No room inside the border: a point rather than an inverted V.
    const IntPoint c{button.left + button.Width() / 2, button.top + button.Height() / 2};
    return {c, c, c};
  }
  int h = in.Height();
  int w = 2 * h;
  if (w >= in.Width()) {
    w = in.Width();
    h = w / 2;
  }
  const int left = in.left + (in.Width() - w) / 2;
  const int top = in.top + (in.Height() - h) / 2;
  return {{left, top}, {left + w / 2, top + h}, {left + w, top}};
}

CheckPicture CheckBoxPicture(bool enabled, bool checked) {
  if (enabled) return checked ? CheckPicture::Checked : CheckPicture::Unchecked;
  return checked ? CheckPicture::CheckedDisabled : CheckPicture::UncheckedDisabled;
}

void AlphaFromBlackAndWhite(const std::uint8_t* onBlack, const std::uint8_t* onWhite, std::uint8_t* out,
                            std::size_t pixelCount) {
  for (std::size_t i = 0; i < pixelCount * 4; i += 4) {
    int through = 0;
    // The difference is computed in int, and through starts at 0, so a channel that is darker over
    // white counts as zero. A pixel identical on both backgrounds is opaque (alpha 255); black
    // over black and white over white gives alpha 0.
    for (std::size_t c = 0; c < 3; ++c) through = std::max(through, onWhite[i + c] - onBlack[i + c]);
    // A colour drawn over black is already the colour times its coverage, so it serves as the
    // premultiplied value.
    for (std::size_t c = 0; c < 3; ++c) out[i + c] = onBlack[i + c];
    out[i + 3] = static_cast<std::uint8_t>(255 - through);
  }
}

// Integer three quarters, never below 1: a height of 20 gives 15.
int SmallestTextHeight(int height) { return std::max(1, height * 3 / 4); }

TextFit FitTextHeight(int height, const std::function<bool(int)>& fits) {
  const int smallest = SmallestTextHeight(height);
  // A height of zero or below is tried as 1, and the smallest height is then also 1.
  for (int h = std::max(height, 1); h >= smallest; --h) {
    if (fits(h)) return {h, false};
  }
  return {smallest, true};
}

}  // namespace quorvex
