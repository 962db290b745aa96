// CCustomStatic: a label that paints its text transparently over an optional
// background picture (or over whatever its parent painted), vertically
// centred, on one line (or wrapped with DT_WORDBREAK in m_nDrawFlags), in a
// smaller size or ending in an ellipsis when it does not fit (FittedText).
// Optional hand cursor and hover tracking (the template needs SS_NOTIFY for
// mouse input).
//
// Use: m_label.SubclassDlgItem(IDC_STATUS, *this); m_label.m_crText = RGB(255,255,255);
//      m_label.SetText(L"Connected");
#pragma once

#include <windows.h>

#include <string>

#include "app/ui/fitted_text.h"
#include "app/ui/gdi.h"
#include "app/ui/window.h"

namespace quorvex::ui {

class CCustomStatic : public Window {
 public:
  CCustomStatic();
  ~CCustomStatic() override;

  void SetText(const wchar_t* text);
  const std::wstring& Text() const { return m_strText; }
  void SetImage(UINT id);
  // The y offset becomes 0: only the horizontal offset is used. The text
  // starts that far in and still ends at the label's right edge.
  void SetTextOffset(int x, int y);
  // The text ends this far short of the label's right edge.
  void SetTextRightInset(int inset) { m_nTextRightInset = inset; }
  // A font used instead of the parent's. Borrowed: whoever made it keeps it
  // alive while the label shows it, and deletes it.
  void SetOwnFont(HFONT font);

  bool m_bHover = false;
  COLORREF m_crText = RGB(0, 0, 0);
  bool m_bHandCursor = false;
  UINT m_nDrawFlags = 0;  // DT_CENTER or DT_RIGHT, DT_NOPREFIX; DT_WORDBREAK wraps

 protected:
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Paint();

  HFONT m_hParentFont = nullptr;
  std::wstring m_strText;
  HCURSOR m_hHandCursor = nullptr;
  DibSection m_imgBackground;
  int m_nTextX = 0;
  int m_nTextY = 0;
  int m_nTextRightInset = 0;
  HFONT m_hOwnFont = nullptr;
  bool m_bUseOwnFont = false;
  FittedText m_fit;
};

}  // namespace quorvex::ui
