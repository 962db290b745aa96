// The typed-address connect pane. A typed text is checked here before the
// main dialog sees it: only a dotted IPv4 address is handed on; anything else
// leaves the text in place, selects it and shows a balloon on the edit.
#include "app/ui/secret_text.h"
#include "app/panes/device_search_dlg.h"

#include <commctrl.h>

#include "app/logic/connect_panes.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "core/log.h"
#include "core/win_util.h"
#include "link/wifi/usb_device.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

// Copies each UTF-16 unit of the wide string into a char16_t; wchar_t is 16 bits on Windows, so no
// unit changes.
std::u16string ToU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// Walks up the parent chain to the first window that is a CMainDlg; it returns null when there is
// none, and every caller falls back then.
CMainDlg* CDeviceSearchDlg::MainDialog() const {
  // The pane is the list's child and the list the main dialog's.
  for (HWND wnd = GetParent(); wnd != nullptr; wnd = ::GetParent(wnd)) {
    if (auto* main = dynamic_cast<CMainDlg*>(ui::Window::FromHandle(wnd))) return main;
  }
  return nullptr;
}

// Falls back to scale 1 without a main dialog.
float CDeviceSearchDlg::ListScale() const {
  const CMainDlg* main = MainDialog();
  return main != nullptr ? main->Scale() : 1.0f;
}

BOOL CDeviceSearchDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  m_btnConnect.SubclassDlgItem(IDC_SEARCH_CONNECT, *this);
  m_btnSearch.SubclassDlgItem(IDC_SEARCH_START, *this);
  m_btnClear.SubclassDlgItem(IDC_SEARCH_CLEAR, *this);
  m_edtAddress.SubclassDlgItem(IDC_SEARCH_ADDRESS, *this);
  m_btnConnect.SetImages(IDB_SEARCH_CONNECT, IDB_SEARCH_CONNECT_HOVER);
  m_btnSearch.SetImages(IDB_SEARCH_START, IDB_SEARCH_START_HOVER);
  m_btnClear.SetImages(IDB_SEARCH_CLEAR, IDB_SEARCH_CLEAR_HOVER);
  m_edtAddress.Send(EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(LoadResString(IDS_ADDRESS_CUE)));
  m_edtAddress.InitColors();
  m_edtAddress.SetTextColor(RGB(255, 255, 255));
  // Room for "255.255.255.255" and the blanks of a paste.
  m_edtAddress.Send(EM_SETLIMITTEXT, 64);
  ::ShowWindow(GetItem(IDC_SEARCH_UNUSED), SW_HIDE);
  return TRUE;
}

// Only connect and search are switched; Clear stays usable.
int CDeviceSearchDlg::EnableButtons(bool enable) {
  m_btnConnect.Enable(enable);
  m_btnSearch.Enable(enable);
  QV_TEST_EVENT("connect pane buttons %d", enable ? 1 : 0);
  return 0;
}

// Unlike a list row, the pane adds the full offset to each image id, so offset 2 picks
// IDB_SEARCH_CONNECT + 2. Layout runs again because the new images change the button sizes.
int CDeviceSearchDlg::SetImageOffset(int offset) {
  m_nImageOffset = offset;
  const UINT off = static_cast<UINT>(offset);
  if (CMainDlg* main = MainDialog()) m_edtAddress.Send(WM_SETFONT, reinterpret_cast<WPARAM>(main->Font2()), TRUE);
  m_btnConnect.SetImages(IDB_SEARCH_CONNECT + off, IDB_SEARCH_CONNECT_HOVER + off);
  m_btnSearch.SetImages(IDB_SEARCH_START + off, IDB_SEARCH_START_HOVER + off);
  m_btnClear.SetImages(IDB_SEARCH_CLEAR + off, IDB_SEARCH_CLEAR_HOVER + off);
  const RECT rc = ClientRect();
  Layout(rc.right - rc.left, rc.bottom - rc.top);
  return 0;
}

// Empty text is ignored silently. Invalid text gets the balloon and stays in the edit. Only a
// valid address, as CheckTypedAddress wrote it into address, reaches the main dialog.
void CDeviceSearchDlg::OnConnect() {
  ui::WaitCursor wait;
  std::string address;
  switch (CheckTypedAddress(ToU16(ui::WindowText(m_edtAddress.Hwnd())), &address)) {
    case TypedAddress::kEmpty:
      return;
    case TypedAddress::kInvalid:
      ShowBadAddress();
      return;
    case TypedAddress::kValid:
      break;
  }
  CMainDlg* main = MainDialog();
  if (main == nullptr) return;
  // The presence thread's last scan: a click never waits on a drive.
  main->m_bAutoConnect = CUsbDevice::Instance().LastScanFound(0, 0) ? 1 : 0;
  LogPrint(0, "connect pane: typed address %s", address.c_str());
  QV_TEST_EVENT("connect pane sends %s", address.c_str());
  main->ConnectDeviceByIp(address.c_str());
}

// Passes an empty address to the same ConnectDeviceByIp call that a typed connect uses, after the
// same auto-connect update.
void CDeviceSearchDlg::OnSearch() {
  ui::WaitCursor wait;
  CMainDlg* main = MainDialog();
  if (main == nullptr) return;
  main->m_bAutoConnect = CUsbDevice::Instance().LastScanFound(0, 0) ? 1 : 0;
  QV_TEST_EVENT("connect pane sends search auto=%d", main->m_bAutoConnect.load());
  main->ConnectDeviceByIp("");
}

void CDeviceSearchDlg::OnClear() {
  ui::WaitCursor wait;
  ::SetWindowTextW(m_edtAddress.Hwnd(), L"");
}

// Focusing the edit and selecting all its text lets the next typing replace the rejected text. A
// beep stands in when the balloon could not be shown.
void CDeviceSearchDlg::ShowBadAddress() {
  QV_TEST_EVENT("connect pane rejects typed text");
  ::SetFocus(m_edtAddress.Hwnd());
  m_edtAddress.Send(EM_SETSEL, 0, -1);
  EDITBALLOONTIP tip{};
  tip.cbStruct = sizeof tip;
  tip.pszTitle = L"";
  tip.pszText = LoadResString(IDS_CANNOT_CONNECT);
  tip.ttiIcon = TTI_WARNING;
  if (m_edtAddress.Send(EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip)) == 0) ::MessageBeep(MB_ICONWARNING);
}

bool CDeviceSearchDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (code == BN_CLICKED) {
    switch (id) {
      case IDC_SEARCH_CONNECT:
        OnConnect();
        return true;
      case IDC_SEARCH_START:
        OnSearch();
        return true;
      case IDC_SEARCH_CLEAR:
        OnClear();
        return true;
      default:
        break;
    }
  }
  return Dialog::OnCommand(id, code, control);
}

// Escape is swallowed so that it cannot close the pane. Enter connects only when the address edit
// has focus, but it is swallowed either way.
bool CDeviceSearchDlg::PreTranslateMessage(MSG& msg) {
  if (ui::IsKeyDown(msg, VK_ESCAPE)) return true;
  if (ui::IsKeyDown(msg, VK_RETURN)) {
    if (::GetFocus() == m_edtAddress.Hwnd()) OnConnect();
    return true;
  }
  return Dialog::PreTranslateMessage(msg);
}

void CDeviceSearchDlg::OnSize(UINT type, int cx, int cy) {
  Dialog::OnSize(type, cx, cy);
  Layout(cx, cy);
}

// Shared by Layout and OnEraseBkgnd, so the painted frame and separator line up with the placed
// controls. Without a main dialog the line height is 15.
ConnectPaneLayout CDeviceSearchDlg::LayoutFor(int cx, int cy) const {
  const CMainDlg* main = MainDialog();
  ConnectPaneInput in;
  in.cx = cx;
  in.cy = cy;
  in.listScale = ListScale();
  in.lineHeight = main != nullptr ? main->FontHeight2() : 15;
  in.connect = {m_btnConnect.GetImageWidth(), m_btnConnect.GetImageHeight()};
  in.search = {m_btnSearch.GetImageWidth(), m_btnSearch.GetImageHeight()};
  in.clear = {m_btnClear.GetImageWidth(), m_btnClear.GetImageHeight()};
  return LayoutConnectPane(in);
}

void CDeviceSearchDlg::Layout(int cx, int cy) {
  // Nothing is placed before the controls are bound or while the client area is empty.
  if (!m_btnConnect.IsBound() || cx <= 0 || cy <= 0) return;
  const ConnectPaneLayout l = LayoutFor(cx, cy);
  auto place = [this](int id, const Rect& r) {
    ::SetWindowPos(GetItem(id), nullptr, r.x, r.y, r.cx, r.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(IDC_SEARCH_START, l.search);
  place(IDC_SEARCH_CONNECT, l.connect);
  place(IDC_SEARCH_CLEAR, l.clear);
  place(IDC_SEARCH_ADDRESS, l.edit);
  place(IDC_SEARCH_UNUSED, l.unused);
  // Runs after the edit is placed, because the hint's fit depends on the edit's new width.
  FitHint();
  Invalidate();
}

// The usable width is the edit's client width minus both margins and 2 more; a 200-wide box with
// 3-pixel margins gives 192. Choose picks a font for the hint, and when even that does not fit,
// the hint is cut with that same font. The chosen font goes to the edit, so typed text matches the
// hint.
void CDeviceSearchDlg::FitHint() {
  const CMainDlg* main = MainDialog();
  HFONT base = main != nullptr ? main->Font2() : reinterpret_cast<HFONT>(m_edtAddress.Send(WM_GETFONT));
  if (base == nullptr) return;
  RECT rc{};
  ::GetClientRect(m_edtAddress.Hwnd(), &rc);
  const LRESULT margins = m_edtAddress.Send(EM_GETMARGINS);
  const int width = rc.right - LOWORD(margins) - HIWORD(margins) - 2;
  const std::wstring hint = LoadResString(IDS_ADDRESS_CUE);
  ui::ClientDC dc(m_edtAddress.Hwnd());
  const ui::FittedText::Choice c = m_hintFit.Choose(dc, base, hint, RECT{0, 0, width, rc.bottom}, false);
  std::wstring shown = hint;
  if (c.ellipsis) {
    ui::SelectScope font(dc, c.font);
    shown = ui::EllipsizedText(dc, hint, width);
  }
  m_edtAddress.Send(WM_SETFONT, reinterpret_cast<WPARAM>(c.font), TRUE);
  m_edtAddress.Send(EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(shown.c_str()));
}

// The bitmap is destroyed and remade only when the client size changed; a failed create skips
// painting.
BOOL CDeviceSearchDlg::OnEraseBkgnd(HDC dc) {
  const RECT rc = ClientRect();
  const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
  if (cx <= 0 || cy <= 0) return TRUE;
  if (m_background.Width() != cx || m_background.Height() != cy) {
    m_background.Destroy();
    if (!m_background.Create(cx, cy)) return TRUE;
  }
  HDC mem = m_background.Dc();
  {
    ui::Brush red(::CreateSolidBrush(RGB(255, 0, 0)));
    ::FillRect(mem, &rc, red.Get());
  }
  // The list's composed background at this pane's place: the list paints its
  // erase into our bitmap, shifted by the pane's offset.
  if (HWND list = GetParent()) {
    // Shifting the viewport by the pane's offset in the list makes the list's pixel at that offset
    // land at (0,0); a pane at (10,4) sets the origin to (-10,-4).
    const RECT at = RectInParent();
    POINT old{};
    ::SetViewportOrgEx(mem, -at.left, -at.top, &old);
    ::SendMessageW(list, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
    ::SetViewportOrgEx(mem, old.x, old.y, nullptr);
  }
  // The frame and separator are drawn only once the buttons exist, since LayoutFor reads their
  // image sizes.
  if (m_btnConnect.IsBound() && m_btnClear.IsBound()) {
    // The same layout that placed the controls gives the frame around them.
    const ConnectPaneLayout l = LayoutFor(cx, cy);
    const Rect& frame = l.frame;
    {
      // The frame is a rounded rectangle with a 6-pixel corner, filled with the stock black brush.
      ui::Pen pen(::CreatePen(PS_SOLID, 1, RGB(2, 123, 255)));
      ui::SelectScope p(mem, pen.Get());
      ui::SelectScope b(mem, ::GetStockObject(BLACK_BRUSH));
      ::RoundRect(mem, frame.x, frame.y, frame.x + frame.cx, frame.y + frame.cy, 6, 6);
    }
    ui::Pen line(::CreatePen(PS_SOLID, l.sepWidth, RGB(230, 230, 230)));
    ui::SelectScope p(mem, line.Get());
    ::MoveToEx(mem, l.sepX, l.sepTop, nullptr);
    ::LineTo(mem, l.sepX, l.sepBottom);
  }
  ::BitBlt(dc, 0, 0, cx, cy, mem, 0, 0, SRCCOPY);
  return TRUE;
}

// Only the erase is handled here; the pane's look is built entirely in OnEraseBkgnd.
LRESULT CDeviceSearchDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
