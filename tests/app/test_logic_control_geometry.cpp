#include "app/logic/control_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace quorvex {
namespace {

TEST(PremultiplyBgra, EachColourScaledByAlphaAndTruncated) {
  struct Case {
    std::array<std::uint8_t, 4> in;  // B, G, R, A
    std::array<std::uint8_t, 4> want;
  };
  const Case cases[] = {
      {{255, 255, 255, 0}, {0, 0, 0, 0}},        // fully transparent becomes all zero
      {{0, 0, 255, 128}, {0, 0, 128, 128}},      // half-transparent red
      {{200, 100, 50, 100}, {78, 39, 19, 100}},  // truncated, not rounded
      {{1, 254, 255, 254}, {0, 253, 254, 254}},
      {{12, 34, 56, 255}, {12, 34, 56, 255}},    // opaque pixels unchanged
  };
  for (const auto& c : cases) {
    auto px = c.in;
    PremultiplyBgra(px.data(), 1);
    EXPECT_EQ(px, c.want) << int(c.in[0]) << ',' << int(c.in[1]) << ',' << int(c.in[2]) << ',' << int(c.in[3]);
  }
  // Several pixels in one call: each one on its own.
  std::uint8_t row[8] = {255, 255, 255, 0, 0, 0, 255, 128};
  PremultiplyBgra(row, 2);
  const std::uint8_t want[8] = {0, 0, 0, 0, 0, 0, 128, 128};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(row[i], want[i]) << i;
}

TEST(SliderThumbLeft, ValueToPlaceBetweenTheMargins) {
  struct Case {
    SliderGeometry g;
    int pos;
    int want;
  };
  const Case cases[] = {
      {{200, 0, 20, 0, 100}, 0, 0},
      {{200, 0, 20, 0, 100}, 50, 90},
      {{200, 0, 20, 0, 100}, 100, 180},
      {{200, 0, 20, 0, 100}, 33, 59},     // 59.4 truncated
      {{200, 10, 20, 0, 100}, 0, 10},
      {{200, 10, 20, 0, 100}, 100, 170},  // right edge at width - margin
      {{200, 0, 20, 5, 5}, 5, 0},         // empty range: at the margin, no division by zero
      {{200, 7, 20, 5, 5}, 9, 7},
      {{0, 0, 20, 0, 100}, 50, 0},        // channel image missing: no negative travel
      {{30, 5, 20, 0, 100}, 100, 5},      // thumb wider than the room left
      {{0, 0, 0, 0, 100}, 100, 0},        // nothing loaded at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SliderThumbLeft(c.g, c.pos), c.want)
        << "W=" << c.g.clientWidth << " m=" << c.g.margin << " w=" << c.g.thumbWidth << " range "
        << c.g.minimum << ".." << c.g.maximum << " pos " << c.pos;
  }
}

TEST(SliderValueFromClick, ClickPlaceToValueLimitedToRange) {
  struct Case {
    int width;
    int x;
    int want;
  };
  const Case cases[] = {
      {200, 100, 50},  // the middle of a 0..100 slider
      {201, 100, 49},  // integer division
      {200, 0, 0},     {200, 200, 100}, {200, 250, 100}, {200, -5, 0},
      {0, 10, 0},      // no width: the minimum, no division by zero
      {-4, 10, 0},
  };
  for (const auto& c : cases) {
    SliderGeometry g{c.width, 0, 20, 0, 100};
    EXPECT_EQ(SliderValueFromClick(g, c.x), c.want) << "W=" << c.width << " x=" << c.x;
  }
}

TEST(SliderDragBy, ThumbStopsAtTheMarginsAndGivesTheEnds) {
  struct Case {
    SliderGeometry g;
    int from;
    int dx;
    SliderDrag want;
  };
  const Case cases[] = {
      {{200, 5, 20, 0, 100}, 5, -50, {5, 0}},       // past the left end
      {{200, 5, 20, 0, 100}, 100, 200, {175, 100}},  // past the right end
      {{200, 5, 20, 0, 100}, 5, 85, {90, 50}},
      {{200, 5, 20, 0, 100}, 90, -1, {89, 49}},      // truncated
      {{200, 0, 20, 10, 20}, 0, 90, {90, 15}},       // range not starting at 0
      {{30, 5, 20, 0, 100}, 5, 10, {5, 0}},          // no travel: margin and minimum
      {{0, 0, 0, 0, 100}, 0, 10, {0, 0}},
  };
  for (const auto& c : cases) {
    const SliderDrag got = SliderDragBy(c.g, c.from, c.dx);
    EXPECT_EQ(got.thumbLeft, c.want.thumbLeft) << "from " << c.from << " by " << c.dx;
    EXPECT_EQ(got.pos, c.want.pos) << "from " << c.from << " by " << c.dx;
  }
}

TEST(ComboArrowIn, CentredVInsideTheShrunkButton) {
  struct Case {
    IntRect button;
    ComboArrow want;
  };
  const Case cases[] = {
      // Narrow button: full shrunk width, half of it as height.
      {{0, 0, 17, 20}, {{2, 7}, {8, 13}, {15, 7}}},
      {{100, 0, 140, 40}, {{105, 12}, {120, 27}, {135, 12}}},
      // Wide button: 2h wide, centred across.
      {{0, 0, 64, 16}, {{20, 2}, {32, 14}, {44, 2}}},
      // No room inside the border.
      {{0, 0, 3, 3}, {{1, 1}, {1, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    const ComboArrow a = ComboArrowIn(c.button);
    const IntPoint got[] = {a.topLeft, a.bottom, a.topRight};
    const IntPoint want[] = {c.want.topLeft, c.want.bottom, c.want.topRight};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i].x, want[i].x) << "button " << c.button.left << ',' << c.button.top << ',' << c.button.right
                                     << ',' << c.button.bottom << " point " << i;
      EXPECT_EQ(got[i].y, want[i].y) << "button " << c.button.left << ',' << c.button.top << ',' << c.button.right
                                     << ',' << c.button.bottom << " point " << i;
    }
  }
}

TEST(CheckBoxPicture, FourStatesFourPictures) {
  struct Case {
    bool enabled;
    bool checked;
    CheckPicture want;
  };
  const Case cases[] = {
      {true, false, CheckPicture::Unchecked},
      {true, true, CheckPicture::Checked},
      {false, false, CheckPicture::UncheckedDisabled},
      {false, true, CheckPicture::CheckedDisabled},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckBoxPicture(c.enabled, c.checked), c.want) << c.enabled << c.checked;
}

// Opaque, clear and half-clear pixels of a picture drawn over black and over
// white: alpha from what the white shows, colours premultiplied as drawn.
TEST(AlphaFromBlackAndWhite, WhatTheWhiteShowsIsClear) {
  const std::uint8_t black[] = {10, 20, 200, 0, /**/ 0, 0, 0, 0, /**/ 50, 0, 100, 0};
  const std::uint8_t white[] = {10, 20, 200, 0, /**/ 255, 255, 255, 0, /**/ 178, 128, 228, 0};
  std::uint8_t out[12] = {};
  AlphaFromBlackAndWhite(black, white, out, 3);
  const std::uint8_t want[] = {10, 20, 200, 255, /**/ 0, 0, 0, 0, /**/ 50, 0, 100, 127};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// A text whose width grows with the font height (8 pixels a height unit
// here) in boxes of several widths.
TEST(FitTextHeight, LargestHeightThatFitsThenEllipsis) {
  struct Case {
    const char* name;
    int height, boxWidth;
    int want;
    bool ellipsis;
  } const cases[] = {
      {"fits as it is", 15, 200, 15, false},
      {"one step smaller", 15, 112, 14, false},
      {"down to three quarters", 16, 96, 12, false},
      {"not even at three quarters", 16, 95, 12, true},
      {"tiny font keeps one pixel", 1, 0, 1, true},
  };
  for (const Case& c : cases) {
    int asked = 0;
    const TextFit fit = FitTextHeight(c.height, [&](int h) {
      ++asked;
      return h * 8 <= c.boxWidth;
    });
    EXPECT_EQ(fit.height, c.want) << c.name;
    EXPECT_EQ(fit.ellipsis, c.ellipsis) << c.name;
    EXPECT_LE(asked, c.height - SmallestTextHeight(c.height) + 1) << c.name;
  }
}

}  // namespace
}  // namespace quorvex
