// A text drawn into a box of fixed size so that all of it shows: in the given
// font when it fits, else in the largest smaller size (down to three
// quarters) at which it fits, on one line or, with wrap, on as many lines as
// the box holds; when even the smallest size does not fit, on one line that
// ends in "…" (never cut in the middle of a word). Lines are centred
// vertically. The smaller font and the choice are kept until the font, the
// text or the box changes.
//
// Use: ui::FittedText m_fit;  ...  m_fit.Draw(dc, font, text, box, DT_CENTER, false);
#pragma once

#include <windows.h>

#include <string>

#include "app/ui/gdi.h"

namespace quorvex::ui {

class FittedText {
 public:
  struct Choice {
    HFONT font = nullptr;  // the font to draw with (the given one or a smaller copy)
    bool wrap = false;     // on several lines
    bool ellipsis = false; // on one line, cut at the end with "…"
  };

  // align: DT_LEFT, DT_CENTER or DT_RIGHT, with DT_NOPREFIX where wanted.
  void Draw(HDC dc, HFONT font, const std::wstring& text, const RECT& box, UINT align, bool wrap);
  // The font and form the text takes in the box (for controls that draw it themselves).
  Choice Choose(HDC dc, HFONT font, const std::wstring& text, const RECT& box, bool wrap);

 private:
  HFONT FontOfHeight(HFONT base, int height);

  // The last choice and what it was made for.
  HFONT m_base = nullptr;
  LOGFONTW m_baseFont{};
  std::wstring m_text;
  int m_width = -1, m_height = -1;
  bool m_wrapAllowed = false;
  Choice m_choice;
  Font m_smaller;  // the smaller copy in m_choice, when one is used
  int m_smallerHeight = 0;
};

// The text cut at its end with "…" to fit `width` in the DC's font.
std::wstring EllipsizedText(HDC dc, const std::wstring& text, int width);

}  // namespace quorvex::ui
