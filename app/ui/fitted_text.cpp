/*
 * Chooses and draws the form a text takes in a box: its own font, a smaller copy, wrapped lines or
 * a single line ending in an ellipsis. Choose keeps its last inputs and result, and compares the
 * font's LOGFONT as well as its handle. On a change it frees the old smaller font, measures the
 * font's pixel height and lets FitTextHeight probe heights against a fit test. FontOfHeight makes
 * and keeps one scaled copy at a time. Draw centres wrapped text by measuring it first, and
 * EllipsizedText shortens a string on its own by binary search.
 */
#include "app/ui/fitted_text.h"

#include <cstdlib>
#include <cstring>

#include "app/logic/control_geometry.h"

namespace quorvex::ui {
namespace {

LOGFONTW LogFontOf(HDC dc, HFONT font) {
  LOGFONTW lf{};
  HGDIOBJ object = font != nullptr ? static_cast<HGDIOBJ>(font) : ::GetCurrentObject(dc, OBJ_FONT);
  ::GetObjectW(object, sizeof lf, &lf);
  return lf;
}

// The font's height in pixels: its cell or character height as given, or
// the metrics' height for a font made without one.
int PixelHeight(HDC dc, HFONT font, const LOGFONTW& lf) {
  // lfHeight is negative for a character height and positive for a cell height, and either gives
  // its magnitude: -16 becomes 16.
  if (lf.lfHeight != 0) return std::abs(lf.lfHeight);
  // An lfHeight of 0 means the default size, so the height is read from the metrics with the font
  // selected.
  SelectScope select(dc, font);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  return tm.tmHeight;
}

bool FitsOneLine(HDC dc, const std::wstring& text, int width) {
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx <= width;
}

// Word by word: a word wider than the box makes the measured width wider.
bool FitsWrapped(HDC dc, const std::wstring& text, int width, int height, UINT align) {
  RECT r{0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK | (align & DT_NOPREFIX));
  return r.right <= width && r.bottom <= height;
}

}  // namespace

HFONT FittedText::FontOfHeight(HFONT base, int height) {
  // Only one smaller copy is kept, and a request for another height deletes it and makes a new
  // one.
  if (m_smaller && m_smallerHeight == height) return m_smaller.Get();
  LOGFONTW lf{};
  ::GetObjectW(base, sizeof lf, &lf);
  // The sign is kept, so the copy's height stays a cell or character height like the base font's;
  // a width of 0 lets GDI pick the width for the new height.
  lf.lfHeight = lf.lfHeight < 0 ? -height : height;
  lf.lfWidth = 0;
  m_smaller.Reset(::CreateFontIndirectW(&lf));
  m_smallerHeight = height;
  // When creation fails the base font is used instead.
  return m_smaller ? m_smaller.Get() : base;
}

FittedText::Choice FittedText::Choose(HDC dc, HFONT font, const std::wstring& text, const RECT& box, bool wrap) {
  if (font == nullptr) font = static_cast<HFONT>(::GetCurrentObject(dc, OBJ_FONT));
  const LOGFONTW lf = LogFontOf(dc, font);
  const int width = box.right - box.left, height = box.bottom - box.top;
  // Fonts are made again (DPI changes): the same handle may be another font.
  if (font == m_base && std::memcmp(&lf, &m_baseFont, sizeof lf) == 0 && text == m_text && width == m_width &&
      height == m_height && wrap == m_wrapAllowed) {
    return m_choice;
  }
  m_base = font;
  m_baseFont = lf;
  m_text = text;
  m_width = width;
  m_height = height;
  m_wrapAllowed = wrap;
  // The old smaller font is freed here, and m_choice.font, which may have pointed to it, is set
  // again below.
  m_smaller.Reset();
  m_smallerHeight = 0;

  const int own = PixelHeight(dc, font, lf);
  auto fontAt = [&](int h) { return h == own ? font : FontOfHeight(font, h); };
  auto oneLine = [&](int h) {
    SelectScope select(dc, fontAt(h));
    return FitsOneLine(dc, text, width);
  };
  auto wrapped = [&](int h) {
    SelectScope select(dc, fontAt(h));
    return FitsWrapped(dc, text, width, height, 0);
  };
  // A height passes when the text fits on one line at that height, or wrapped when wrap is
  // allowed.
  const TextFit fit = FitTextHeight(own, [&](int h) { return oneLine(h) || (wrap && wrapped(h)); });
  m_choice.font = fontAt(fit.height);
  m_choice.ellipsis = fit.ellipsis;
  // Wrapping is chosen only when one line does not fit at the chosen height, so a text that fits
  // on one line is never wrapped.
  m_choice.wrap = !fit.ellipsis && !oneLine(fit.height);
  return m_choice;
}

void FittedText::Draw(HDC dc, HFONT font, const std::wstring& text, const RECT& box, UINT align, bool wrap) {
  // Empty text draws nothing and leaves the cached choice as it was.
  if (text.empty()) return;
  const Choice c = Choose(dc, font, text, box, wrap);
  SelectScope select(dc, c.font);
  RECT r = box;
  const int n = static_cast<int>(text.size());
  if (c.wrap) {
    RECT calc{0, 0, box.right - box.left, 0};
    ::DrawTextW(dc, text.c_str(), n, &calc, DT_CALCRECT | DT_WORDBREAK | (align & DT_NOPREFIX));
    // With a 40-pixel box and a measured height of 30, the top moves down 5 and the bottom is set
    // 30 below it.
    r.top += ((box.bottom - box.top) - calc.bottom) / 2;
    r.bottom = r.top + calc.bottom;
    ::DrawTextW(dc, text.c_str(), n, &r, DT_WORDBREAK | align);
  } else {
    ::DrawTextW(dc, text.c_str(), n, &r, DT_SINGLELINE | DT_VCENTER | align | (c.ellipsis ? DT_END_ELLIPSIS : 0));
  }
}

std::wstring EllipsizedText(HDC dc, const std::wstring& text, int width) {
  if (FitsOneLine(dc, text, width)) return text;
  const std::wstring dots = L"\u2026";
  // The longest start that fits with the dots after it.
  std::size_t low = 0, high = text.size();
  while (low < high) {
    // Rounding mid up lets low advance. A prefix of length low always fits with the dots, and no
    // prefix longer than high does; with a size of 10 the first probe is 5.
    const std::size_t mid = (low + high + 1) / 2;
    if (FitsOneLine(dc, text.substr(0, mid) + dots, width)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  std::wstring start = text.substr(0, low);
  while (!start.empty() && start.back() == L' ') start.pop_back();
  return start + dots;
}

}  // namespace quorvex::ui
