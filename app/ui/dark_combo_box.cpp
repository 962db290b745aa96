/*
 * Paints a drop-down combo box entirely in WM_PAINT, without the system's painting. It draws a
 * black rounded box whose frame is lighter while the button is pressed, the list is open or the
 * mouse hovers, then the current text fitted by FittedText into the item rectangle, then a
 * V-shaped arrow that ComboArrowIn places in the button rectangle. WindowProc tracks hover with
 * TrackMouseEvent and repaints only when the hover state changes; every message except WM_PAINT
 * goes on to Default.
 */
#include "app/ui/dark_combo_box.h"

#include <algorithm>
#include <string>

#include "app/logic/control_geometry.h"
#include "app/ui/gdi.h"

namespace quorvex::ui {

CDarkComboBox::~CDarkComboBox() = default;

void CDarkComboBox::Paint() {
  PaintDC dc(m_hWnd);
  const RECT client = ClientRect();
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  // Without the combo info there are no item or button rectangles, so only the frame is drawn.
  const bool haveInfo = GetComboBoxInfo(m_hWnd, &info) != FALSE;
  const bool pressed = haveInfo && (info.stateButton & STATE_SYSTEM_PRESSED) != 0;
  const bool dropped = Send(CB_GETDROPPEDSTATE) != 0;
  const COLORREF frame = pressed || dropped || m_bHover ? kFrameActive : kFrame;

  Pen pen(CreatePen(PS_SOLID, 1, frame));
  {
    SelectScope selectPen(dc, pen.Get());
    SelectScope selectBrush(dc, GetStockObject(BLACK_BRUSH));
    // The corners are 6x6 ellipses, and the stock black brush fills the inside of the frame.
    RoundRect(dc, client.left, client.top, client.right, client.bottom, 6, 6);
  }

  const int n = GetWindowTextLengthW(m_hWnd);
  if (n > 0 && haveInfo) {
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(m_hWnd, text.data(), n + 1);
    SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, IsWindowEnabled(m_hWnd) ? RGB(255, 255, 255) : kTextDisabled);
    // Up to the arrow's button, smaller or cut with "…" where it is too long.
    RECT item = info.rcItem;
    // The text stops two pixels before the button; min keeps an item rectangle that already ends
    // earlier.
    item.right = std::min(item.right, info.rcButton.left - 2);
    // This drops the terminating null and any spare characters so that only the real text is
    // measured; a negative got gives an empty string, which FittedText does not draw.
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    // A null font from WM_GETFONT makes FittedText use the DC's current font.
    m_fit.Draw(dc, reinterpret_cast<HFONT>(Send(WM_GETFONT)), text, item, DT_LEFT | DT_NOPREFIX, false);
  }

  if (haveInfo) {
    const ComboArrow a = ComboArrowIn(
        {info.rcButton.left, info.rcButton.top, info.rcButton.right, info.rcButton.bottom});
    // The arrow uses the frame's pen, so it shares its colour.
    SelectScope selectPen(dc, pen.Get());
    const POINT v[] = {{a.topLeft.x, a.topLeft.y}, {a.bottom.x, a.bottom.y}, {a.topRight.x, a.topRight.y}};
    Polyline(dc, v, 3);
  }
}

LRESULT CDarkComboBox::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_MOUSEMOVE: {
      // Tracking is renewed on every move because a hover report ends it; the pointer must rest 5
      // ms before WM_MOUSEHOVER arrives.
      TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 5};
      TrackMouseEvent(&track);
      break;
    }
    case WM_MOUSEHOVER:
      if (!m_bHover) {
        m_bHover = true;
        Invalidate();
      }
      break;
    case WM_MOUSELEAVE:
      if (m_bHover) {
        m_bHover = false;
        Invalidate();
      }
      break;
    default:
      break;
  }
  return Default(msg, wParam, lParam);
}

}  // namespace quorvex::ui
