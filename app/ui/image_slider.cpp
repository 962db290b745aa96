/*
 * A horizontal slider window that owns a CThumbButton child and keeps m_nPos in step with where
 * the thumb stands. The thumb window is made on WM_CREATE when the slider comes from Create, or in
 * PreSubclassWindow when an existing window is bound. SliderThumbLeft places the thumb for m_nPos,
 * SliderDragBy turns thumb drags reported through MoveThumbBy into a left edge and value, and
 * SliderValueFromClick handles channel clicks. Painting copies the parent's background, then draws
 * the filled image left of the thumb and the channel image from it rightwards.
 */
#include "app/ui/image_slider.h"

#include <windowsx.h>

#include "app/ui/messages.h"

namespace quorvex::ui {

CCustomImgSliderCtrl::CCustomImgSliderCtrl() : m_thumb(this) {}

CCustomImgSliderCtrl::~CCustomImgSliderCtrl() {
  // The thumb window goes with ours; unbind it while its object still exists.
  m_thumb.Detach();
}

// The flag is raised before creation so PreSubclassWindow leaves the thumb to WM_CREATE, and
// lowered on failure so a later binding still makes one.
bool CCustomImgSliderCtrl::Create(HWND parent, const RECT& rect, UINT id, DWORD style) {
  m_bCreatedByCreate = true;
  if (Window::Create(nullptr, L"", style | WS_CHILD, 0, rect, parent, id)) return true;
  m_bCreatedByCreate = false;
  return false;
}

void CCustomImgSliderCtrl::LoadImages(UINT channelId, UINT filledId) {
  LoadPngResource(&m_imgChannel, channelId);
  LoadPngResource(&m_imgFilled, filledId);
  if (m_hWnd != nullptr) {
    if (!m_imgChannel.IsNull()) {
      SetWindowPos(m_hWnd, nullptr, 0, 0, m_imgChannel.Width(), m_imgChannel.Height(),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Invalidate();
  }
}

// The client rectangle's left is 0, so its right is the width; the thumb's width keeps
// SliderGeometry's default while no thumb window exists.
SliderGeometry CCustomImgSliderCtrl::Geometry() const {
  SliderGeometry g;
  g.clientWidth = ClientRect().right;
  g.margin = m_nMargin;
  if (m_thumb.Hwnd() != nullptr) {
    RECT r;
    GetWindowRect(m_thumb.Hwnd(), &r);
    g.thumbWidth = r.right - r.left;
  }
  g.minimum = m_nMin;
  g.maximum = m_nMax;
  return g;
}

void CCustomImgSliderCtrl::PositionThumb() {
  if (m_thumb.Hwnd() == nullptr) return;
  const int x = SliderThumbLeft(Geometry(), m_nPos);
  const int y = ClientRect().top + m_nThumbTop;
  SetWindowPos(m_thumb.Hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Invalidate();
}

// Only horizontal travel counts and the thumb keeps its top: a move from x 120 to 135 hands
// SliderDragBy the thumb's current left and a delta of 15, and its result gives both the new left
// and m_nPos.
void CCustomImgSliderCtrl::MoveThumbBy(POINT oldCursor, POINT newCursor, bool notify) {
  if (m_thumb.Hwnd() == nullptr) return;
  const RECT thumb = m_thumb.RectInParent();
  const SliderDrag drag = SliderDragBy(Geometry(), thumb.left, newCursor.x - oldCursor.x);
  SetWindowPos(m_thumb.Hwnd(), nullptr, drag.thumbLeft, thumb.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_nPos = drag.pos;
  if (notify) NotifyParent(SLIDER_NOTIFY_DRAG);
  Invalidate();
}

void CCustomImgSliderCtrl::NotifyParent(int code) const {
  HWND parent = GetParent();
  if (parent == nullptr) return;
  NMHDR header{};
  header.hwndFrom = m_hWnd;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  header.code = static_cast<UINT>(code);
  SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// The thumb window takes its image's size and is attached to m_thumb so its messages reach
// CThumbButton; the slider then takes the channel image's size, and the thumb is placed for m_nPos
// and enabled only if the slider is.
void CCustomImgSliderCtrl::CreateThumb() {
  if (m_thumb.Hwnd() != nullptr) return;
  const int w = m_thumb.GetImageWidth();
  const int h = m_thumb.GetImageHeight();
  HWND thumb = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, w, h, m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kThumbId)), GetModuleHandleW(nullptr),
                               nullptr);
  if (thumb == nullptr) return;
  m_thumb.Attach(thumb);
  if (!m_imgChannel.IsNull()) {
    SetWindowPos(m_hWnd, nullptr, 0, 0, m_imgChannel.Width(), m_imgChannel.Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  PositionThumb();
  m_thumb.Enable(IsWindowEnabled(m_hWnd) != FALSE);
}

void CCustomImgSliderCtrl::PreSubclassWindow() {
  if (!m_bCreatedByCreate) CreateThumb();
}

// The parent paints its whole background into m_background, remade only when the parent's client
// size changes, and the part under the slider is copied out at the slider's offset.
void CCustomImgSliderCtrl::EraseFromParent(HDC dc) {
  HWND parent = GetParent();
  if (parent == nullptr) return;
  RECT parentClient;
  GetClientRect(parent, &parentClient);
  if (m_background.Width() != parentClient.right || m_background.Height() != parentClient.bottom) {
    m_background.Create(parentClient.right, parentClient.bottom);
  }
  if (m_background.IsNull()) return;
  SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(m_background.Dc()), 0);
  const RECT me = RectInParent();
  BitBlt(dc, 0, 0, me.right - me.left, me.bottom - me.top, m_background.Dc(), me.left, me.top, SRCCOPY);
}

// The thumb's left edge, in slider client coordinates, splits the two images; the thumb is
// repainted at once after the channel.
void CCustomImgSliderCtrl::Paint() {
  PaintDC dc(m_hWnd);
  const RECT client = ClientRect();
  int thumbLeft = 0;
  if (m_thumb.Hwnd() != nullptr) thumbLeft = m_thumb.RectInParent().left;
  m_imgChannel.Draw(dc, thumbLeft, 0, client.right - thumbLeft, client.bottom);
  if (thumbLeft > 0) m_imgFilled.Draw(dc, 0, 0, thumbLeft, client.bottom);
  if (m_thumb.Hwnd() != nullptr) {
    InvalidateRect(m_thumb.Hwnd(), nullptr, FALSE);
    UpdateWindow(m_thumb.Hwnd());
  }
}

LRESULT CCustomImgSliderCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      CreateThumb();
      return 0;
    // A press on the channel itself (presses on the thumb go to the thumb's window) jumps the
    // value to the clicked x and tells the parent at once.
    case WM_LBUTTONDOWN: {
      m_nPos = SliderValueFromClick(Geometry(), GET_X_LPARAM(lParam));
      PositionThumb();
      NotifyParent(SLIDER_NOTIFY_SET);
      break;
    }
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      EraseFromParent(reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_SIZE:
      if (m_thumb.Hwnd() != nullptr) PositionThumb();
      break;
    case WM_ENABLE: {
      const LRESULT r = Default(msg, wParam, lParam);
      if (m_thumb.Hwnd() != nullptr) m_thumb.Enable(wParam != 0);
      return r;
    }
    default:
      break;
  }
  return Default(msg, wParam, lParam);
}

}  // namespace quorvex::ui
