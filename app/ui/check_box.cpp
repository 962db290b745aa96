/*
 * Draws a check box itself and keeps its own check and enabled state instead of the system's.
 * PreSubclassWindow reads the template's initial state and turns the control into BS_OWNERDRAW.
 * WindowProc answers BM_GETCHECK and BM_SETCHECK from m_nCheck and repaints through
 * InvalidateInParent when the check or enabled state changes. OnReflectedMessage takes the
 * parent's reflected WM_DRAWITEM and click notifications, and flips the state before it sends
 * WM_CHECKBOX_CLICKED. DrawItem asks CheckBoxPicture which of the four pictures fits m_bEnabled
 * and m_nCheck.
 */
#include "app/ui/check_box.h"

#include <string>

#include "app/logic/control_geometry.h"
#include "app/ui/messages.h"

namespace quorvex::ui {

CCustomCheckBox::~CCustomCheckBox() = default;

// LoadPngResource empties each picture first, so a missing resource leaves that state drawn as
// nothing; before the window exists there is nothing to repaint.
void CCustomCheckBox::LoadImages(UINT unchecked, UINT checked, UINT uncheckedDisabled, UINT checkedDisabled) {
  LoadPngResource(&m_imgUnchecked, unchecked);
  LoadPngResource(&m_imgChecked, checked);
  LoadPngResource(&m_imgUncheckedDisabled, uncheckedDisabled);
  LoadPngResource(&m_imgCheckedDisabled, checkedDisabled);
  if (m_hWnd != nullptr) InvalidateInParent();
}

void CCustomCheckBox::SetTextColor(COLORREF colour) {
  m_crText = colour;
  if (m_hWnd != nullptr) InvalidateInParent();
}

void CCustomCheckBox::PreSubclassWindow() {
  // The system's check-box states are replaced by ours; the template's
  // initial check state is kept.
  m_nCheck = static_cast<int>(Default(BM_GETCHECK, 0, 0));
  // The check state above is read while the control is still a real check box; once it is
  // owner-drawn it reports no check state of its own.
  const LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  // Clearing BS_TYPEMASK stops the system from toggling and drawing the box; BS_OWNERDRAW makes
  // the parent receive WM_DRAWITEM, which comes back reflected to OnReflectedMessage.
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, (style & ~BS_TYPEMASK) | BS_OWNERDRAW);
  m_bEnabled = IsWindowEnabled(m_hWnd) != FALSE;
  // A template control never sees WM_CREATE: it takes the parent's font here.
  if (m_hTextFont == nullptr) m_hTextFont = ParentFont();
}

LRESULT CCustomCheckBox::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      m_hTextFont = ParentFont();
      break;
    case WM_ERASEBKGND:
      // Nothing is erased, so the parent's background shows through the alpha-blended picture and
      // the transparent text.
      return TRUE;
    case BM_GETCHECK:
      return m_nCheck;
    case BM_SETCHECK: {
      const int previous = m_nCheck;
      // BM_SETCHECK never reaches Default and returns the previous state; any value other than
      // BST_UNCHECKED, BST_INDETERMINATE included, draws as checked.
      m_nCheck = static_cast<int>(wParam);
      InvalidateInParent();
      return previous;
    }
    case WM_ENABLE:
      // The message still goes on to Default after the state is recorded.
      m_bEnabled = wParam != 0;
      InvalidateInParent();
      break;
    default:
      break;
  }
  return Default(msg, wParam, lParam);
}

bool CCustomCheckBox::OnReflectedMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg == WM_DRAWITEM) {
    DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    *result = TRUE;
    return true;
  }
  // An owner-drawn button reports the second of two quick clicks as BN_DOUBLECLICKED, so both
  // codes toggle and no click is lost.
  if (msg == WM_COMMAND && (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == BN_DOUBLECLICKED)) {
    // The new state is in place before the parent hears of the click.
    Send(BM_SETCHECK, m_nCheck == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED);
    HWND parent = GetParent();
    // The control id goes in lParam; the notification is then consumed, so the parent never sees
    // BN_CLICKED.
    if (parent != nullptr) SendMessageW(parent, WM_CHECKBOX_CLICKED, 0, GetDlgCtrlID());
    *result = 0;
    return true;
  }
  return false;
}

void CCustomCheckBox::DrawItem(const DRAWITEMSTRUCT& item) {
  const DibSection* pictures[] = {&m_imgUnchecked, &m_imgChecked, &m_imgUncheckedDisabled, &m_imgCheckedDisabled};
  const CheckPicture which = CheckBoxPicture(m_bEnabled, m_nCheck != BST_UNCHECKED);
  // The picture is a square as tall as the item: with a 20-pixel-high rcItem it is drawn 20x20 and
  // the text starts at left + 25.
  const int side = item.rcItem.bottom - item.rcItem.top;
  pictures[static_cast<int>(which)]->Draw(item.hDC, item.rcItem.left, item.rcItem.top, side, side);

  const int n = GetWindowTextLengthW(m_hWnd);
  if (n <= 0) return;
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  // got is the count actually copied and is what DrawTextW draws.
  const int got = GetWindowTextW(m_hWnd, text.data(), n + 1);
  RECT r = item.rcItem;
  r.left += side + 5;
  // The parent's DC gets its background mode and text colour back afterwards; SelectScope restores
  // the font.
  const int oldMode = SetBkMode(item.hDC, TRANSPARENT);
  const COLORREF oldColour = ::SetTextColor(item.hDC, m_crText);
  {
    SelectScope font(item.hDC, m_hTextFont);
    DrawTextW(item.hDC, text.c_str(), got, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  ::SetTextColor(item.hDC, oldColour);
  SetBkMode(item.hDC, oldMode);
}

}  // namespace quorvex::ui
