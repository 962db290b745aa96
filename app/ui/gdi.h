// GDI handles that free themselves: fonts, brushes, pens and bitmaps
// (GdiObject), an object selected into a DC for one scope (SelectScope), the
// paint and client DCs of a window, and a 32-bit top-down DIB section with its
// own memory DC (DibSection), which is also what PNG images load into.
//
// Use:
//   ui::Brush dark(CreateSolidBrush(RGB(20, 20, 20)));
//   ui::PaintDC dc(hwnd);
//   { ui::SelectScope s(dc, font.Get()); DrawTextW(dc, ...); }
#pragma once

#include <windows.h>

#include <cstdint>

namespace quorvex::ui {

template <class Handle>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(Handle h) : m_h(h) {}
  ~GdiObject() { Reset(); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  GdiObject(GdiObject&& other) noexcept : m_h(other.Release()) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Handle Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  void Reset(Handle h = nullptr) {
    if (m_h != nullptr) ::DeleteObject(m_h);
    m_h = h;
  }
  Handle Release() {
    Handle h = m_h;
    m_h = nullptr;
    return h;
  }

 private:
  Handle m_h = nullptr;
};

using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;
using Pen = GdiObject<HPEN>;
using Bitmap = GdiObject<HBITMAP>;

// Selects an object into a DC and puts the previous one back at scope end.
class SelectScope {
 public:
  SelectScope(HDC dc, HGDIOBJ obj) : m_dc(dc), m_old(obj != nullptr ? ::SelectObject(dc, obj) : nullptr) {}
  ~SelectScope() {
    if (m_old != nullptr) ::SelectObject(m_dc, m_old);
  }
  SelectScope(const SelectScope&) = delete;
  SelectScope& operator=(const SelectScope&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

// BeginPaint / EndPaint.
class PaintDC {
 public:
  explicit PaintDC(HWND hWnd) : m_hWnd(hWnd), m_dc(::BeginPaint(hWnd, &m_ps)) {}
  ~PaintDC() { ::EndPaint(m_hWnd, &m_ps); }
  PaintDC(const PaintDC&) = delete;
  PaintDC& operator=(const PaintDC&) = delete;
  operator HDC() const { return m_dc; }
  const PAINTSTRUCT& Info() const { return m_ps; }

 private:
  HWND m_hWnd;
  PAINTSTRUCT m_ps{};
  HDC m_dc;
};

// GetDC / ReleaseDC (a null window gives the screen).
class ClientDC {
 public:
  explicit ClientDC(HWND hWnd) : m_hWnd(hWnd), m_dc(::GetDC(hWnd)) {}
  ~ClientDC() {
    if (m_dc != nullptr) ::ReleaseDC(m_hWnd, m_dc);
  }
  ClientDC(const ClientDC&) = delete;
  ClientDC& operator=(const ClientDC&) = delete;
  operator HDC() const { return m_dc; }

 private:
  HWND m_hWnd;
  HDC m_dc;
};

// A free 32-bit top-down DIB section, all zero, for a caller that selects it
// itself (a menu item's image); null on failure.
HBITMAP CreateTopDownDib(int width, int height, void** bits);

// A 32-bit top-down DIB section selected into a memory DC of its own. Pixels
// are B, G, R, A; images loaded from PNG hold premultiplied alpha, ready for
// AlphaBlend.
class DibSection {
 public:
  DibSection() = default;
  ~DibSection() { Destroy(); }
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;

  // Makes a width x height bitmap, all zero. False (and empty) on failure or a
  // size that is not positive.
  bool Create(int width, int height);
  void Destroy();

  bool IsNull() const { return m_bitmap == nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  HDC Dc() const { return m_dc; }
  HBITMAP Handle() const { return m_bitmap; }
  std::uint8_t* Bits() const { return m_bits; }
  // Bytes of one row (width * 4).
  int Stride() const { return m_width * 4; }

  // Stretches the whole image over dest with per-pixel alpha. Does nothing
  // when empty.
  void Draw(HDC dc, const RECT& dest) const;
  void Draw(HDC dc, int x, int y, int width, int height) const;

 private:
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
  HDC m_dc = nullptr;
  std::uint8_t* m_bits = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// Same image type by the name the controls use.
using CPngImage = DibSection;

// Loads PNG resource id (type "PNG") of module (null: the program) into image
// as a premultiplied 32-bit DIB, releasing what the image held. False when the
// image is null, the resource is missing or nothing could be decoded; the
// image is then empty (width and height 0). Initialises COM on the calling
// thread when nobody has yet.
bool LoadPngResource(DibSection* image, UINT id, HMODULE module = nullptr);
// The same from PNG bytes in memory.
bool DecodePng(DibSection* image, const void* data, std::size_t size);

}  // namespace quorvex::ui
