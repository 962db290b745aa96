// Pure maths behind the owner-drawn controls: alpha premultiplication of
// decoded images, the image slider's thumb placement and value, the dark combo
// box's drop-down arrow, which of a check box's four pictures to show, and the
// font size at which a text fits its box.
// No windows.h here; the Win32 controls call these and stay thin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorvex {

// Premultiplies 32-bit BGRA pixels in place: blue, green and red each become
// value * alpha / 255, truncated. Alpha stays.
void PremultiplyBgra(std::uint8_t* pixels, std::size_t pixelCount);

// A picture drawn once over black and once over white (BGRA, alpha unused)
// into premultiplied BGRA with alpha: what the white shows through is what
// the picture lets through; the colours are the ones over black.
void AlphaFromBlackAndWhite(const std::uint8_t* onBlack, const std::uint8_t* onWhite, std::uint8_t* out,
                            std::size_t pixelCount);

// The slider's horizontal layout: client width, side margin, thumb width and
// the value range.
struct SliderGeometry {
  int clientWidth = 0;
  int margin = 0;
  int thumbWidth = 0;
  int minimum = 0;
  int maximum = 100;

  // Width the thumb's left edge can travel over; not positive when an image is
  // missing or the slider is too narrow.
  int Travel() const { return clientWidth - 2 * margin - thumbWidth; }
};

// Left edge of the thumb for a value: (pos - min) / (max - min) * travel + margin,
// truncated. An empty range or a travel that is not positive puts the thumb at
// the margin.
int SliderThumbLeft(const SliderGeometry& g, int pos);

// Value of a click on the channel at client x: x * (max - min) / width (integer
// division), limited to min..max. A width that is not positive gives min.
int SliderValueFromClick(const SliderGeometry& g, int x);

struct SliderDrag {
  int thumbLeft;
  int pos;
};

// Moves the thumb from thumbLeft by dx, kept between the margins, and gives the
// value that the new place stands for: (left - margin) / travel * (max - min) + min,
// truncated and limited to min..max (min when the travel is not positive).
SliderDrag SliderDragBy(const SliderGeometry& g, int thumbLeft, int dx);

struct IntPoint {
  int x;
  int y;
};
struct IntRect {
  int left;
  int top;
  int right;
  int bottom;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// The V of the combo box's drop-down arrow inside its button rectangle: the
// button shrunk by max(2, min(w/8, h/8)) on every side holds an arrow h high and
// 2h wide (h = shrunk height), or, when 2h reaches the shrunk width, the full
// width and half of it as height, centred. The V runs from the top-left corner
// to the middle of the bottom edge to the top-right corner. A button too small
// for any arrow gives its centre three times.
struct ComboArrow {
  IntPoint topLeft;
  IntPoint bottom;
  IntPoint topRight;
};
ComboArrow ComboArrowIn(const IntRect& button);

// A check box's picture by state.
enum class CheckPicture { Unchecked, Checked, UncheckedDisabled, CheckedDisabled };
CheckPicture CheckBoxPicture(bool enabled, bool checked);

// A text in a box of fixed size: from the font's own height down, one pixel
// at a time, to three quarters of it (still readable), the first height at
// which `fits` says all of it fits; when none does, that smallest height,
// ending in an ellipsis.
struct TextFit {
  int height = 0;
  bool ellipsis = false;
};
int SmallestTextHeight(int height);
TextFit FitTextHeight(int height, const std::function<bool(int)>& fits);

}  // namespace quorvex
