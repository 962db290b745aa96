#include "app/ui/custom_static.h"

#include "app/ui/secret_text.h"

namespace quorvex::ui {

CCustomStatic::CCustomStatic() : m_hHandCursor(LoadCursorW(nullptr, IDC_HAND)) {}

CCustomStatic::~CCustomStatic() = default;

void CCustomStatic::SetText(const wchar_t* text) {
  const std::wstring copy = text != nullptr ? text : L"";
  m_strText = copy;
  // The window keeps the text too, so that a screen reader (or any other
  // program) reads what the label shows.
  if (m_hWnd != nullptr) ::SetWindowTextW(m_hWnd, copy.c_str());
}

void CCustomStatic::SetImage(UINT id) { LoadPngResource(&m_imgBackground, id); }

void CCustomStatic::SetTextOffset(int x, int y) {
  (void)y;
  m_nTextX = x;
  m_nTextY = 0;
}

void CCustomStatic::SetOwnFont(HFONT font) {
  m_hOwnFont = font;
  m_bUseOwnFont = font != nullptr;
  if (m_hWnd != nullptr) InvalidateInParent();
}

void CCustomStatic::PreSubclassWindow() {
  m_hParentFont = ParentFont();
  // The template's text shows until the owner sets another.
  if (m_strText.empty()) m_strText = WindowText(m_hWnd);
}

void CCustomStatic::Paint() {
  PaintDC dc(m_hWnd);
  const RECT client = ClientRect();
  if (!m_imgBackground.IsNull()) {
    m_imgBackground.Draw(dc, 0, 0, client.right - client.left, client.bottom - client.top);
  }
  if (m_strText.empty()) return;
  // The indent narrows the text's box: moved whole, the box would reach past
  // the label, and the label would cut the text where no ellipsis shows.
  RECT text = client;
  text.left += m_nTextX;
  text.top += m_nTextY;
  text.right -= m_nTextRightInset;
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, m_crText);
  const UINT align = m_nDrawFlags & (DT_CENTER | DT_RIGHT | DT_NOPREFIX);
  m_fit.Draw(dc, m_bUseOwnFont ? m_hOwnFont : m_hParentFont, m_strText, text, align,
             (m_nDrawFlags & DT_WORDBREAK) != 0);
}

LRESULT CCustomStatic::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_SETCURSOR:
      if (HoverBegins(m_hWnd, m_bHover)) {
        m_bHover = true;
        SetFocus(m_hWnd);
      }
      SetCursor(m_bHandCursor ? m_hHandCursor : LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    case WM_MOUSELEAVE:
    case WM_KILLFOCUS:
      m_bHover = false;
      break;
    case WM_SETTEXT:
      // Text set through the window goes where the painting reads it.
      m_strText = lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"";
      InvalidateInParent();
      // Stored only: the static's own handler would paint it its own way at once.
      return DefWindowProcW(m_hWnd, msg, wParam, lParam);
    default:
      break;
  }
  return Default(msg, wParam, lParam);
}

}  // namespace quorvex::ui
