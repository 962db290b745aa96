#include "app/ui/image_button.h"

#include <commctrl.h>
#include <windowsx.h>

#include "app/ui/image_slider.h"
#include "app/ui/secret_text.h"
#include "app/ui/messages.h"
#include "app/ui/tooltip.h"

namespace quorvex::ui {
namespace {

// The button control's own type bits give way to owner drawing.
void MakeOwnerDraw(HWND hWnd) {
  const LONG_PTR style = GetWindowLongPtrW(hWnd, GWL_STYLE);
  if ((style & BS_TYPEMASK) != BS_OWNERDRAW) SetWindowLongPtrW(hWnd, GWL_STYLE, (style & ~BS_TYPEMASK) | BS_OWNERDRAW);
}


}  // namespace

CCustomImgButton::CCustomImgButton() : m_hHandCursor(LoadCursorW(nullptr, IDC_HAND)) {}

CCustomImgButton::~CCustomImgButton() {
  if (m_pToolTip != nullptr && m_hWnd != nullptr) m_pToolTip->RemoveTool(m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()));
}

void CCustomImgButton::SetImages(UINT normalId, UINT hoverId) {
  m_pNormalOverride = nullptr;
  m_pHoverOverride = nullptr;
  LoadPngResource(&m_imgNormal, normalId);
  LoadPngResource(&m_imgHover, hoverId);
  // The parent repaints first: the pictures' clear parts must show it, not
  // what the button showed before.
  if (m_hWnd != nullptr) InvalidateInParent();
}

void CCustomImgButton::SetReplacementImages(const DibSection* normal, const DibSection* hover) {
  m_pNormalOverride = normal;
  m_pHoverOverride = hover;
  if (m_hWnd != nullptr) InvalidateInParent();
}

void CCustomImgButton::SetToolTip(ToolTip* tip, const wchar_t* text) {
  if (!m_bToolTip) return;
  m_pToolTip = tip;
  m_strToolTip = text != nullptr ? text : L"";
  if (m_hWnd != nullptr) RegisterTool();
}

int CCustomImgButton::GetImageWidth() const {
  return m_pNormalOverride != nullptr ? m_pNormalOverride->Width() : m_imgNormal.Width();
}

int CCustomImgButton::GetImageHeight() const {
  return m_pNormalOverride != nullptr ? m_pNormalOverride->Height() : m_imgNormal.Height();
}

void CCustomImgButton::RegisterTool() {
  if (m_pToolTip == nullptr || m_pToolTip->Hwnd() == nullptr || m_hWnd == nullptr) return;
  m_pToolTip->SetTool(m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), ClientRect());
}

void CCustomImgButton::PreSubclassWindow() {
  MakeOwnerDraw(m_hWnd);
  m_bHover = false;
  // A template control never sees WM_CREATE: it takes the parent's font here.
  if (m_hTextFont == nullptr) m_hTextFont = ParentFont();
  if (GetImageWidth() > 0 && GetImageHeight() > 0) {
    SetWindowPos(m_hWnd, nullptr, 0, 0, GetImageWidth(), GetImageHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RegisterTool();
}

void CCustomImgButton::Relay(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (m_pToolTip != nullptr) m_pToolTip->RelayEvent(m_hWnd, msg, wParam, lParam);
}

bool CCustomImgButton::FillToolTipText(NMTTDISPINFOW* info) {
  // The parent may supply the text; what it leaves empty comes from ours.
  NMTTDISPINFOW ask{};
  ask.hdr.hwndFrom = info->hdr.hwndFrom;
  ask.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  ask.hdr.code = TTN_NEEDTEXTW;
  HWND parent = GetParent();
  if (parent != nullptr) SendMessageW(parent, WM_NOTIFY, ask.hdr.idFrom, reinterpret_cast<LPARAM>(&ask));
  if (ask.lpszText != nullptr && ask.lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(ask.lpszText) &&
      ask.lpszText[0] != L'\0') {
    lstrcpynW(info->szText, ask.lpszText, 80);
  } else if (ask.szText[0] != L'\0') {
    lstrcpynW(info->szText, ask.szText, 80);
  } else {
    lstrcpynW(info->szText, m_strToolTip.c_str(), 80);  // at most 79 characters
  }
  info->lpszText = info->szText;
  info->hinst = nullptr;
  return true;
}

LRESULT CCustomImgButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      m_hTextFont = ParentFont();
      break;
    case WM_SETCURSOR:
      if (HoverBegins(m_hWnd, m_bHover)) {
        m_bHover = true;
        Invalidate(false);
      }
      SetCursor(m_bHandCursor ? m_hHandCursor : LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    case WM_MOUSELEAVE:
      m_bHover = false;
      InvalidateInParent();
      break;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
      Relay(msg, wParam, lParam);
      break;
    case WM_LBUTTONUP: {
      HWND parent = GetParent();
      if (m_bForwardClick && parent != nullptr) {
        PostMessageW(parent, WM_LBUTTONDOWN, 0, 0);
        PostMessageW(parent, WM_LBUTTONUP, 0, 0);
      }
      if (m_bNotifyParent && parent != nullptr) SendMessageW(parent, WM_IMGBUTTON_CLICKED, 0, GetDlgCtrlID());
      Relay(msg, wParam, lParam);
      break;
    }
    case WM_SIZE:
      RegisterTool();
      break;
    case WM_SETTEXT: {
      // A new caption: the old one may have reached where the new one does not.
      const LRESULT done = Default(msg, wParam, lParam);
      InvalidateInParent();
      return done;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header != nullptr && m_pToolTip != nullptr && header->hwndFrom == m_pToolTip->Hwnd() &&
          header->code == TTN_GETDISPINFOW) {
        FillToolTipText(reinterpret_cast<NMTTDISPINFOW*>(lParam));
        return 0;
      }
      break;
    }
    case WM_ERASEBKGND:
      if (m_bFillBackground) {
        Brush fill(CreateSolidBrush(m_crFill));
        const RECT r = ClientRect();
        FillRect(reinterpret_cast<HDC>(wParam), &r, fill.Get());
      }
      return TRUE;
    default:
      break;
  }
  return Default(msg, wParam, lParam);
}

bool CCustomImgButton::OnReflectedMessage(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
  if (msg != WM_DRAWITEM) return false;
  DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
  *result = TRUE;
  return true;
}

void CCustomImgButton::DrawItem(const DRAWITEMSTRUCT& item) {
  const bool hot = m_bHover || (item.itemState & ODS_SELECTED) != 0;
  const DibSection* normal = m_pNormalOverride != nullptr ? m_pNormalOverride : &m_imgNormal;
  const DibSection* picture = normal;
  if (hot) {
    if (m_pHoverOverride != nullptr)
      picture = m_pHoverOverride;
    else if (!m_imgHover.IsNull())
      picture = &m_imgHover;
  }
  picture->Draw(item.hDC, item.rcItem);

  const std::wstring text = WindowText(m_hWnd);
  if (text.empty()) return;
  const COLORREF colour = hot && m_crHoverText != kNoColor ? m_crHoverText : m_crText;
  // The text keeps off the picture's ends (a pill's round ends take about a
  // quarter of its height each) and is made to fit between them.
  RECT r = item.rcItem;
  const int inset = (r.bottom - r.top) / 4;
  r.right -= inset;
  UINT align = DT_CENTER;
  if (m_nTextX >= 0) {
    r.left += m_nTextX;
    align = DT_LEFT;
  } else {
    r.left += inset;
  }
  if (m_nTextY >= 0) r.top += m_nTextY;
  const int oldMode = SetBkMode(item.hDC, TRANSPARENT);
  const COLORREF oldColour = ::SetTextColor(item.hDC, colour);
  if (m_nTextY >= 0) {
    // Placed from the top: one line as it is.
    SelectScope font(item.hDC, m_hTextFont);
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_TOP | DT_END_ELLIPSIS | align);
  } else {
    m_fit.Draw(item.hDC, m_hTextFont, text, r, align, false);
  }
  ::SetTextColor(item.hDC, oldColour);
  SetBkMode(item.hDC, oldMode);
}

// ---- the slider's thumb ----

namespace {

// The cursor's screen position when the mouse message was made. Taken from
// the message rather than from GetCursorPos, which may already be further on
// (or, under a warped X pointer, behind).
POINT MessageScreenPoint(HWND hWnd, LPARAM lParam) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ClientToScreen(hWnd, &pt);
  return pt;
}

}  // namespace

LRESULT CThumbButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      SetCapture(m_hWnd);
      if (m_pSlider != nullptr) m_pSlider->m_bDragging = true;
      m_ptLast = MessageScreenPoint(m_hWnd, lParam);
      m_bDragging = true;
      return Default(msg, wParam, lParam);
    case WM_MOUSEMOVE:
      if (m_bDragging && m_pSlider != nullptr) {
        const POINT now = MessageScreenPoint(m_hWnd, lParam);
        m_pSlider->MoveThumbBy(m_ptLast, now, true);
        m_ptLast = now;
      }
      break;
    case WM_LBUTTONUP:
      if (m_pSlider != nullptr) m_pSlider->m_bDragging = false;
      if (m_bDragging) {
        const POINT now = MessageScreenPoint(m_hWnd, lParam);
        ReleaseCapture();
        m_bDragging = false;
        if (m_pSlider != nullptr) {
          m_pSlider->MoveThumbBy(m_ptLast, now, false);
          m_pSlider->NotifyParent(SLIDER_NOTIFY_SET);
        }
      }
      break;
    case WM_CAPTURECHANGED:
      // Capture taken away mid-drag (another window, a menu): the drag ends
      // where it is.
      if (m_bDragging && reinterpret_cast<HWND>(lParam) != m_hWnd) {
        m_bDragging = false;
        if (m_pSlider != nullptr) m_pSlider->m_bDragging = false;
      }
      break;
    default:
      break;
  }
  return CCustomImgButton::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::ui
