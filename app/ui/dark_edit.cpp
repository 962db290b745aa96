/*
 * Colours an edit box by answering its reflected colour requests with a stored text colour,
 * background colour and solid brush; the brush is made again each time the background colour is
 * set.
 */
#include "app/ui/dark_edit.h"

namespace quorvex::ui {

CCustomEdit::~CCustomEdit() = default;

void CCustomEdit::InitColors() {
  SetBackgroundColor(RGB(0, 0, 0));
}

void CCustomEdit::SetTextColor(COLORREF colour) {
  m_crText = colour;
  if (m_hWnd != nullptr) Invalidate();
}

void CCustomEdit::SetBackgroundColor(COLORREF colour) {
  m_crBackground = colour;
  // Reset deletes the old brush. If CreateSolidBrush fails the brush is null, OnReflectedMessage
  // declines, and the system colours apply.
  m_brBackground.Reset(CreateSolidBrush(colour));
  if (m_hWnd != nullptr) Invalidate();
}

bool CCustomEdit::OnReflectedMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
  // A read-only or disabled edit asks with WM_CTLCOLORSTATIC.
  if ((msg != WM_CTLCOLOREDIT && msg != WM_CTLCOLORSTATIC) || !m_brBackground) return false;
  HDC dc = reinterpret_cast<HDC>(wParam);
  ::SetTextColor(dc, m_crText);
  SetBkColor(dc, m_crBackground);
  SetBkMode(dc, TRANSPARENT);
  *result = reinterpret_cast<LRESULT>(m_brBackground.Get());
  return true;
}

}  // namespace quorvex::ui
