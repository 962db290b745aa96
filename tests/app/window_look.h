// What the screen shows of another program's windows, read back as a user
// sees it, and the few questions the look tests ask of such a picture: where
// a kind of pixel lies, in which text lines, and whether a line ends in "…".
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace quorvex::test {

struct Picture {
  int cx = 0, cy = 0;
  std::vector<DWORD> px;  // 0x00RRGGBB, top row first

  DWORD At(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)] & 0xFFFFFFu; }
  bool Empty() const { return cx <= 0 || cy <= 0; }
};

inline int Red(DWORD c) { return static_cast<int>((c >> 16) & 0xFF); }
inline int Green(DWORD c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int Blue(DWORD c) { return static_cast<int>(c & 0xFF); }

// Whether two colours differ by at most `tolerance` in every channel.
inline bool Near(DWORD a, DWORD b, int tolerance) {
  return std::abs(Red(a) - Red(b)) <= tolerance && std::abs(Green(a) - Green(b)) <= tolerance &&
         std::abs(Blue(a) - Blue(b)) <= tolerance;
}

// White-ish text on a dark or coloured face.
inline bool Bright(DWORD c) { return Red(c) >= 190 && Green(c) >= 190 && Blue(c) >= 190; }
// White or grey text (grey: a disabled control's) on a dark face.
inline bool Light(DWORD c) {
  return Red(c) >= 80 && std::abs(Red(c) - Green(c)) < 30 && std::abs(Green(c) - Blue(c)) < 30;
}
// Black-ish text on a light face.
inline bool Dark(DWORD c) { return Red(c) < 90 && Green(c) < 90 && Blue(c) < 90; }

// The screen's pixels inside r (screen coordinates).
inline Picture Grab(const RECT& r) {
  Picture out;
  out.cx = r.right - r.left;
  out.cy = r.bottom - r.top;
  if (out.Empty()) return out;
  out.px.resize(static_cast<size_t>(out.cx) * static_cast<size_t>(out.cy));
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof bi.bmiHeader, out.cx, -out.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, out.cx, out.cy, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  std::memcpy(out.px.data(), bits, out.px.size() * sizeof(DWORD));
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

inline RECT ScreenRectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

inline Picture GrabWindow(HWND w) { return Grab(ScreenRectOf(w)); }

inline BOOL CALLBACK NeedsPaint(HWND w, LPARAM any) {
  if (IsWindowVisible(w) && GetUpdateRect(w, nullptr, FALSE)) *reinterpret_cast<bool*>(any) = true;
  return TRUE;
}

// Until the window and its children have painted what was invalidated.
inline bool WaitPainted(HWND top) {
  const ULONGLONG deadline = GetTickCount64() + 5000;
  for (;;) {
    bool any = GetUpdateRect(top, nullptr, FALSE) != FALSE;
    EnumChildWindows(top, &NeedsPaint, reinterpret_cast<LPARAM>(&any));
    if (!any) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

// Under Wine the screen shows a paint once the window's thread flushes it,
// which on a loaded machine lags the paint: grabs until `ready` holds, and
// gives the last grab when the deadline passes.
inline Picture GrabWhen(HWND w, const std::function<bool(const Picture&)>& ready, DWORD timeoutMs = 10000) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    Picture pic = GrabWindow(w);
    if (ready(pic) || GetTickCount64() >= deadline) return pic;
    Sleep(20);
  }
}

using PixelTest = std::function<bool(DWORD)>;

// The smallest rectangle holding every matching pixel (empty when none) and
// how many there are.
struct Ink {
  RECT box{0, 0, 0, 0};
  int count = 0;
};
inline Ink InkOf(const Picture& p, const PixelTest& is, const RECT* within = nullptr) {
  const RECT all{0, 0, p.cx, p.cy};
  const RECT& r = within != nullptr ? *within : all;
  Ink ink;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (!is(p.At(x, y))) continue;
      if (ink.count++ == 0) {
        ink.box = {x, y, x + 1, y + 1};
      } else {
        ink.box.left = std::min(ink.box.left, static_cast<LONG>(x));
        ink.box.top = std::min(ink.box.top, static_cast<LONG>(y));
        ink.box.right = std::max(ink.box.right, static_cast<LONG>(x + 1));
        ink.box.bottom = std::max(ink.box.bottom, static_cast<LONG>(y + 1));
      }
    }
  }
  return ink;
}

// The text lines: runs of rows that hold a matching pixel, as [top, bottom).
inline std::vector<std::pair<int, int>> LinesOf(const Picture& p, const PixelTest& is, const RECT* within = nullptr) {
  const RECT all{0, 0, p.cx, p.cy};
  const RECT& r = within != nullptr ? *within : all;
  std::vector<std::pair<int, int>> lines;
  int start = -1;
  for (int y = r.top; y <= r.bottom; ++y) {
    bool any = false;
    for (int x = r.left; y < r.bottom && x < r.right && !any; ++x) any = is(p.At(x, y));
    if (any && start < 0) start = y;
    if (!any && start >= 0) {
      lines.emplace_back(start, y);
      start = -1;
    }
  }
  return lines;
}

// Whether the line [top, bottom) ends in an ellipsis: its last three marks
// (runs of columns with ink) are dots, narrow and in the line's lower half.
inline bool EndsInEllipsis(const Picture& p, const PixelTest& is, int top, int bottom) {
  const int height = bottom - top;
  int dots = 0;
  int x = p.cx - 1;
  while (dots < 3 && x >= 0) {
    auto inkAt = [&](int col, int* low, int* high) {
      bool any = false;
      for (int y = top; y < bottom; ++y) {
        if (!is(p.At(col, y))) continue;
        if (!any) *low = y;
        *high = y;
        any = true;
      }
      return any;
    };
    int low = 0, high = 0;
    while (x >= 0 && !inkAt(x, &low, &high)) --x;
    if (x < 0) break;
    int right = x, markTop = low, markBottom = high;
    while (x >= 0 && inkAt(x, &low, &high)) {
      markTop = std::min(markTop, low);
      markBottom = std::max(markBottom, high);
      --x;
    }
    const int width = right - x;
    if (width * 3 > height || (markTop - top) * 2 < height || markBottom - markTop + 1 > width + 1) return false;
    ++dots;
  }
  return dots == 3;
}

}  // namespace quorvex::test
