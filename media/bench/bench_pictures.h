// Screen pictures of our own, at any size, BGRA with rows width * 4 bytes
// apart: a desktop (mostly still, fine text, a scrolling window, a moving
// pointer) and full motion (every pixel changes). Shared by the benchmarks
// and the converter's quality test, so the figures and the test judge the
// same pictures. Picture n differs from picture n - 1 the way a screen does
// from one capture to the next.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvex::bench {

inline std::uint32_t PictureHash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// A wallpaper gradient, two windows with title bars and lines of "text"
// (glyph-sized strokes, a fixed size in pixels whatever the screen size, as
// on a screen at 100 %), a task bar; from picture to picture the front
// window's text scrolls by a line, a caret blinks and a pointer-sized block
// moves. The layout scales with the screen.
inline void DesktopPicture(std::uint8_t* bgra, int width, int height, int n) {
  auto put = [&](int x, int y, std::uint32_t c) {
    std::memcpy(bgra + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4,
                &c, 4);
  };
  auto sx = [&](int v) { return v * width / 1920; };
  auto sy = [&](int v) { return v * height / 1080; };
  for (int y = 0; y < height; ++y) {
    const std::uint32_t g = static_cast<std::uint32_t>(40 + y * 90 / std::max(1, height));
    for (int x = 0; x < width; ++x) {
      put(x, y, 0xFF000000U | g << 8 | static_cast<std::uint32_t>(90 + x * 96 / std::max(1, width)));
    }
  }
  auto window = [&](int x0, int y0, int w, int h, int scroll) {
    for (int y = y0; y < std::min(height, y0 + h); ++y) {
      for (int x = x0; x < std::min(width, x0 + w); ++x) {
        std::uint32_t c = 0xFFF4F4F4U;
        if (y < y0 + 30) c = 0xFF2B579AU;
        const int line = (y - y0 - 40 + scroll) / 18;
        const int inLine = (y - y0 - 40 + scroll) % 18;
        if (y >= y0 + 40 && inLine >= 4 && inLine < 14 && x > x0 + 20 && x < x0 + w - 40) {
          const std::uint32_t glyph = PictureHash(static_cast<std::uint32_t>(line * 977 + (x - x0) / 9));
          if ((glyph & 7) != 0 && ((glyph >> (3 + (x - x0) % 9 + inLine % 5)) & 1) != 0) c = 0xFF202020U;
        }
        put(x, y, c);
      }
    }
  };
  window(sx(120), sy(80), sx(1100), sy(760), 0);
  window(sx(900), sy(300), sx(860), sy(640), (n * 18) % 360);  // the scrolling one, in front
  for (int y = std::max(0, height - sy(48)); y < height; ++y) {
    for (int x = 0; x < width; ++x) put(x, y, 0xFF1E1E1EU);
  }
  if (n % 2 == 0) {
    for (int y = sy(400); y < sy(400) + 18 && y < height; ++y) put(std::min(width - 1, sx(600)), y, 0xFF000000U);
  }
  const int px = sx(300) + (n * 23) % std::max(1, sx(1200));
  const int py = sy(200) + (n * 11) % std::max(1, sy(600));
  for (int y = py; y < std::min(height, py + 20); ++y) {
    for (int x = px; x < std::min(width, px + 12); ++x) put(x, y, 0xFFFFFFFFU);
  }
}

// Moving colour waves with fine grain: every pixel changes every picture.
inline void MotionPicture(std::uint8_t* bgra, int width, int height, int n) {
  std::vector<float> wx(static_cast<std::size_t>(width));
  std::vector<float> wy(static_cast<std::size_t>(height));
  // The waves keep their length in screen widths, so every size shows the
  // same picture, finer or coarser.
  const float kx = 0.011F * 1920.0F / static_cast<float>(width);
  const float ky = 0.017F * 1080.0F / static_cast<float>(height);
  for (int x = 0; x < width; ++x) wx[static_cast<std::size_t>(x)] = std::sin(static_cast<float>(x + n * 7) * kx);
  for (int y = 0; y < height; ++y) wy[static_cast<std::size_t>(y)] = std::cos(static_cast<float>(y - n * 5) * ky);
  std::uint8_t* p = bgra;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float v = wx[static_cast<std::size_t>(x)] * wy[static_cast<std::size_t>(y)];
      const std::uint32_t grain =
          PictureHash(static_cast<std::uint32_t>(y * width + x) ^ (static_cast<std::uint32_t>(n) * 0x9E3779B9U)) & 15;
      const auto r = static_cast<std::uint32_t>(128.0F + 100.0F * v) + grain;
      const auto g = static_cast<std::uint32_t>(128.0F + 100.0F * wx[static_cast<std::size_t>((x + y) % width)]) + grain;
      const auto b = static_cast<std::uint32_t>(128.0F - 100.0F * v) + grain;
      p[0] = static_cast<std::uint8_t>(std::min(b, 255U));
      p[1] = static_cast<std::uint8_t>(std::min(g, 255U));
      p[2] = static_cast<std::uint8_t>(std::min(r, 255U));
      p[3] = 0xFF;
      p += 4;
    }
  }
}

}  // namespace quorvex::bench
