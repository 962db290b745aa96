// CMainDlg: tray icon, DPI scale and layout, background, dragging and the
// window messages that are not the event hub's.
#include <windows.h>
#include <wtsapi32.h>

#include <cstdio>
#include <string>

#include "app/app_messages.h"
#include "app/host_dialog.h"
#include "app/logic/main_window_logic.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/device_list_dlg.h"
#include "app/panes/device_search_dlg.h"
#include "app/panes/share_status_dlg.h"
#include "app/main_test_event.h"
#include "app/ui/messages.h"
#include "app/ui/popup_menu.h"
#include "core/log.h"
#include "core/win_util.h"
#include "res/resource.h"

#ifndef WM_DPICHANGED
// Defined only when the Windows headers in use do not declare it, so WindowProc can still route
// the message to OnDpiChanged.
#define WM_DPICHANGED 0x02E0
#endif

namespace quorvex::app {

namespace {

// The dialog may be a child of its host or only owned by it: the parent is tried first and the
// owner is the fallback, so the result is null only when there is neither.
HWND HostOf(HWND main) {
  HWND host = GetParent(main);
  return host != nullptr ? host : GetWindow(main, GW_OWNER);
}

// Clears WS_EX_TOOLWINDOW and sets WS_EX_APPWINDOW on the host, which gives it a taskbar button;
// every other extended style bit is kept.
void SwapAppWindowStyle(HWND host) {
  const LONG_PTR ex = GetWindowLongPtrW(host, GWL_EXSTYLE);
  SetWindowLongPtrW(host, GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW);
}

}  // namespace

// ---- tray ----

void CMainDlg::SetTrayIcon(UINT iconId) {
  // Loaded at the system's small-icon size, the size the notification area draws.
  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  m_tray.SetIcon(icon);
  m_tray.Update();
}

void CMainDlg::OnTrayNotify(WPARAM, LPARAM lParam) {
  // While the device manager holds its moderator lock, tray clicks do nothing: neither the window
  // nor the menu can be opened from there.
  if (m_services.deviceManager != nullptr && m_services.deviceManager->ModeratorLock()) return;
  // LOWORD(lParam) carries the mouse message of the tray notification: a left press shows the
  // window, a right release opens the menu, and anything else is ignored.
  switch (LOWORD(lParam)) {
    case WM_LBUTTONDOWN:
      ShowMainWindow(true);
      break;
    case WM_RBUTTONUP:
      ShowTrayMenu();
      break;
    default:
      break;
  }
}

// The host is shown before the dialog and then given the foreground and focus; only a show from
// the tray also gives the host its taskbar button.
void CMainDlg::ShowMainWindow(bool fromTray) {
  HWND host = HostOf(m_hWnd);
  if (host != nullptr) {
    ShowWindow(host, SW_SHOW);
    if (fromTray) SwapAppWindowStyle(host);
  }
  Show(SW_SHOW);
  if (host != nullptr) {
    SetForegroundWindow(host);
    SetFocus(host);
  }
}

void CMainDlg::ShowTrayMenu() {
  ui::PopupMenu menu;
  menu.Append(IDM_TRAY_ABOUT, LoadResString(IDS_ABOUT));
  menu.Append(IDM_TRAY_EXIT, LoadResString(IDS_EXIT));
  POINT pt{};
  GetCursorPos(&pt);
  // The menu's items in Arial at the window's first font height.
  ui::Font font(CreateFontW(m_nFontH1, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial"));
  ui::MenuLook look(font.Get());
  // A non-zero command goes through OnCommand as a button click, so the tray items share the
  // switch the window's own buttons use; 0 is taken as no choice.
  const UINT command = look.Track(menu.Handle(), m_hWnd, pt, TPM_RIGHTBUTTON);
  if (command != 0) OnCommand(static_cast<WORD>(command), BN_CLICKED, nullptr);
}

void CMainDlg::OnShowMainWindow() {
  // A second start asked for the window.
  QV_TEST_EVENT("show main window");
  HWND host = HostOf(m_hWnd);
  // Started by the service, the window began hidden: this path also adds the tray icon if it is
  // missing, gives the host a taskbar button and sets m_bWindowShown, none of which the plain path
  // below does.
  if (m_bStartByService) {
    if (!m_tray.IsAdded()) m_tray.Add();
    if (host != nullptr) {
      ShowWindow(host, SW_SHOW);
      SwapAppWindowStyle(host);
    }
    Show(SW_SHOW);
    m_bWindowShown = 1;
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Started hidden, this thread may not take the foreground on its own:
    // borrow the input of the thread that has it.
    const DWORD self = GetCurrentThreadId();
    const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    // Attaches only when another thread owns the foreground; a zero thread (no foreground window)
    // or a failed attach leaves attached false, so the detach below undoes only an attach that
    // succeeded.
    const bool attached = foreground != 0 && foreground != self && AttachThreadInput(self, foreground, TRUE) != FALSE;
    if (host != nullptr) {
      SetForegroundWindow(host);
      SetFocus(host);
    }
    if (attached) AttachThreadInput(self, foreground, FALSE);
    return;
  }
  // The plain path makes the window topmost after taking the foreground, where the service path
  // does it before.
  if (host != nullptr) ShowWindow(host, SW_SHOW);
  Show(SW_SHOW);
  if (host != nullptr) {
    SetForegroundWindow(host);
    SetFocus(host);
  }
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Hides the dialog only; the host window is left as it is.
void CMainDlg::OnMinimizeButton() { Show(SW_HIDE); }

void CMainDlg::OnExitButton() {
  // Exit is posted to the event hub rather than done here, and only once the confirmation returns
  // true.
  if (RunExitConfirmation()) PostMainEvent(EVT_EXIT, 0);
}

// Returns true for the ids handled here; the two buttons act only on BN_CLICKED but still claim
// their other notifications, and unknown ids fall through to Dialog.
bool CMainDlg::OnCommand(WORD id, WORD code, HWND control) {
  switch (id) {
    case IDC_MAIN_MINIMIZE:
      if (code == BN_CLICKED) OnMinimizeButton();
      return true;
    case IDC_MAIN_EXIT:
      if (code == BN_CLICKED) OnExitButton();
      return true;
    case IDM_TRAY_ABOUT:
      ShowAboutDlg(IDM_TRAY_ABOUT);
      return true;
    // The tray's exit goes through the same confirmation as the window's button.
    case IDM_TRAY_EXIT:
      OnExitButton();
      return true;
    default:
      return Dialog::OnCommand(id, code, control);
  }
}

void CMainDlg::OnLButtonDown() {
  SetFocus(m_hWnd);
  // Dragging anywhere on the body moves the borderless window.
  ReleaseCapture();
  SendMessageW(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void CMainDlg::OnGetMinMaxInfo(MINMAXINFO* info) {
  // Only the minimum tracking size is set, scaled by m_fDPIScale; the maximum stays at the system
  // default.
  const Size min = MinimumTrackSize(m_fDPIScale);
  info->ptMinTrackSize.x = min.cx;
  info->ptMinTrackSize.y = min.cy;
}

// ---- DPI ----

void CMainDlg::UpdateDpiScale() {
  // Before the window exists the desktop window stands in, so the nearest monitor is the one it
  // lies on.
  HMONITOR monitor = MonitorFromWindow(m_hWnd != nullptr ? m_hWnd : GetDesktopWindow(), MONITOR_DEFAULTTONEAREST);
  // The injected monitorDpi service is preferred; a missing service or an answer of 0 falls back
  // to LOGPIXELSX of the screen DC.
  UINT dpi = m_services.monitorDpi ? m_services.monitorDpi(monitor) : 0;
  if (dpi == 0) {
    ui::ClientDC screen(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
  }
  const int raw = DpiPercent(static_cast<int>(dpi));
  // Logged as a factor, e.g. a raw 150 prints as 1.500000.
  LogPrint(11, "Scale = %f", static_cast<double>(raw) / 100.0);
  // A raw percent of 0 leaves both the extra width and the scale as they were.
  if (raw == 0) return;
  const DpiScale s = ScaleFromPercent(raw);
  m_nExtraWidth = s.extraWidth;
  // The extra width is always replaced, the scale only when it differs; OnDpiChanged compares the
  // scale before and after to decide whether to lay out again.
  if (s.scale != m_fDPIScale) m_fDPIScale = s.scale;
}

void CMainDlg::ApplyDpiLayout(int percent) {
  // Font heights follow m_fDPIScale, while the font index and images follow the class of the
  // percent passed in, so callers pass the percent of the current scale (OnDpiChanged rounds scale
  // times 100).
  const DpiClass k = ClassFromPercent(percent);
  const FontHeights f = FontHeightsForScale(m_fDPIScale);
  m_nFontH1 = f.h1;
  m_nFontH2 = f.h2;
  m_nFontH3 = f.h3;
  m_nFontH4 = f.h4;
  m_nFontSizeIndex = k.fontIndex;
  auto makeFont = [](int height) {
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Segoe UI");
  };
  // Each font is replaced, and the labels are pointed at the new handles right after.
  m_font1.Reset(makeFont(f.h1));
  m_font2.Reset(makeFont(f.h2));
  m_font3.Reset(makeFont(f.h3));
  m_lblPanelTitle.SetOwnFont(m_font1.Get());
  m_lblHostName.SetOwnFont(m_font1.Get());
  m_lblAddress.SetOwnFont(m_font1.Get());
  m_lblNoticeMax.SetOwnFont(m_font2.Get());
  m_lblNoticeReceiver.SetOwnFont(m_font2.Get());
  ApplyPaneFontIndex(k.fontIndex);

  const float s = m_fDPIScale;
  // 36 pixels at 100%, e.g. 54 at a scale of 1.5; PlaceNotice uses the same indent when it sizes
  // these labels.
  const int indent = static_cast<int>(36 * s);
  m_lblNoticeMax.SetTextOffset(indent, 0);
  m_lblNoticeReceiver.SetTextOffset(indent, 0);

  const DpiImages images = ImagesForClass(k.k);
  m_btnMinimize.SetImages(images.minimize, images.minimizeHover);
  m_btnExit.SetImages(images.exit, images.exitHover);
  m_lblLogo.SetImage(images.logo);
  QV_TEST_EVENT("dpi layout percent=%d h1=%d", percent, f.h1);
  ReportFonts("dpi");
}

// Runs only with test events on; each font is told as handle:object type:height, so tests can see
// which handles the window holds.
void CMainDlg::ReportFonts(const char* when) const {
  if (!MainTestEventsOn()) return;
  auto describe = [](HFONT font) {
    LOGFONTW lf{};
    const DWORD type = GetObjectType(font);
    // A handle that is not a live font gives a type other than OBJ_FONT, and its height is
    // reported as 0.
    const int height = type == OBJ_FONT && GetObjectW(font, sizeof lf, &lf) != 0 ? static_cast<int>(lf.lfHeight) : 0;
    char text[48];
    snprintf(text, sizeof text, "%p:%lu:%d", static_cast<void*>(font), static_cast<unsigned long>(type), height);
    return std::string(text);
  };
  QV_TEST_EVENT("fonts %s %s %s %s", when, describe(m_font1.Get()).c_str(), describe(m_font2.Get()).c_str(),
                describe(m_font3.Get()).c_str());
}

void CMainDlg::LayoutMainWindow(BOOL bAnchor, BOOL bKeepTop) {
  // The size depends on the scale, the extra width and whether the panel is expanded.
  const Size size = MainWindowSize(m_fDPIScale, m_nExtraWidth, m_bPanelExpanded != 0);
  // Anchored, the window goes to the bottom right of the desktop window's rectangle, which is the
  // primary screen.
  if (bAnchor) {
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    const Rect r = AnchorBottomRight(desktop.right, desktop.bottom, size);
    SetWindowPos(m_hWnd, nullptr, r.x, r.y, r.cx, r.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateAll();
    return;
  }
  RECT now{};
  GetWindowRect(m_hWnd, &now);
  // Unanchored, the left edge stays; bKeepTop keeps the top edge, otherwise the bottom edge stays,
  // so a growing panel pushes the window upwards.
  const int top = bKeepTop ? now.top : now.bottom - size.cy;
  SetWindowPos(m_hWnd, nullptr, now.left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The same type again, or any type while collapsed, toggles the expansion; another type while
// expanded only swaps the pane. E.g. expanded on 1, type 2: stays expanded and shows 2; expanded
// on 2, type 2: collapses. The type is recorded even when collapsing.
int CMainDlg::SwitchPanel(int type) {
  if (m_nPanelType > 0) ShowPanelPane(m_nPanelType, false);
  const int wasExpanded = m_bPanelExpanded;
  if (type == m_nPanelType || !m_bPanelExpanded) {
    m_bPanelExpanded = m_bPanelExpanded ? 0 : 1;
    m_lblPanelTitle.Show(m_bPanelExpanded ? SW_SHOW : SW_HIDE);
  }
  // Type 2 is titled as settings, every other type as the device list.
  m_lblPanelTitle.SetText(LoadResString(type == 2 ? IDS_SETTINGS : IDS_DEVICE_LIST));
  if (m_bPanelExpanded) ShowPanelPane(type, true);
  // Resized only when the expansion changed, with the bottom edge kept.
  if (wasExpanded != m_bPanelExpanded) LayoutMainWindow(FALSE, FALSE);
  m_nPanelType = type;
  BackgroundChoiceForPanel();
  return m_bPanelExpanded;
}

void CMainDlg::PlaceControl(int id, int x, int y, int cx, int cy) const {
  HWND control = GetItem(id);
  if (control != nullptr) SetWindowPos(control, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainDlg::PlaceNotice(ui::CCustomStatic& label) {
  if (!label.IsBound()) return;
  int width = 0;
  // Empty text measures 0; otherwise the text is measured in m_font2, the font ApplyDpiLayout
  // gives the notice labels.
  if (!label.Text().empty()) {
    ui::ClientDC dc(m_hWnd);
    ui::SelectScope font(dc, m_font2.Get());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, label.Text().c_str(), static_cast<int>(label.Text().size()), &size);
    width = size.cx;
  }
  const int indent = static_cast<int>(36 * m_fDPIScale), inset = static_cast<int>(10 * m_fDPIScale);
  label.SetTextRightInset(inset);
  // The room for the text is the notice band less the indent and the inset, e.g. a band of 400 at
  // scale 1.0 leaves 400 - 36 - 10 = 354.
  const Rect r = NoticeBandFor(m_layout, m_bPanelExpanded != 0, width, m_layout.notice.cx - indent - inset);
  ::SetWindowPos(label.Hwnd(), nullptr, r.x, r.y, r.cx, r.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainDlg::OnSize(UINT type, int cx, int cy) {
  Dialog::OnSize(type, cx, cy);
  // Nothing is placed until both title buttons are bound, since the exit button's image size feeds
  // the layout.
  if (!m_btnExit.IsBound() || !m_btnMinimize.IsBound()) return;
  LayoutInput in;
  in.scale = m_fDPIScale;
  in.extraWidth = m_nExtraWidth;
  in.cx = cx;
  in.cy = cy;
  in.buttonCx = m_btnExit.GetImageWidth();
  in.buttonCy = m_btnExit.GetImageHeight();
  in.h1 = m_nFontH1;
  in.panelExpanded = m_bPanelExpanded != 0;
  const MainControlLayout l = LayoutMainControls(in);
  auto place = [this](int id, const Rect& r) { PlaceControl(id, r.x, r.y, r.cx, r.cy); };
  place(IDC_MAIN_EXIT, l.exitButton);
  place(IDC_MAIN_MINIMIZE, l.minimizeButton);
  place(IDC_MAIN_LOGO, l.logo);
  place(IDC_MAIN_HOST_NAME, l.hostName);
  place(IDC_MAIN_ADDRESS, l.address);
  // Stored before the notices are placed, because PlaceNotice reads m_layout.
  m_layout = l;
  PlaceNotice(m_lblNoticeMax);
  PlaceNotice(m_lblNoticeReceiver);
  place(IDC_MAIN_PANEL_TITLE, l.panelTitle);
  if (m_pDeviceListDlg != nullptr && m_pDeviceListDlg->IsBound()) {
    m_pDeviceListDlg->SetDpiScaleCopy(m_fDPIScale);
    SetWindowPos(m_pDeviceListDlg->Hwnd(), nullptr, l.panel.x, l.panel.y, l.panel.cx, l.panel.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (m_pToolbar->IsBound()) {
    ::SetWindowPos(m_pToolbar->Hwnd(), nullptr, l.toolbar.x, l.toolbar.y, l.toolbar.cx, l.toolbar.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (m_pShareStatusDlg != nullptr) {
    SetWindowPos(m_pShareStatusDlg->Hwnd(), nullptr, l.status.x, l.status.y, l.status.cx, l.status.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The settings pane takes the same rectangle as the device list; SwitchPanel decides which of
  // them shows.
  PlaceSettingPane(l.panel.x, l.panel.y, l.panel.cx, l.panel.cy);
  InvalidateAll();
  QV_TEST_EVENT("layout %dx%d", cx, cy);
}

// ---- background ----

void CMainDlg::LoadBackground(UINT id) {
  // Skipped only when the same id is already loaded; a failed load keeps the previous image and
  // id, and the window is still redrawn.
  if (id == m_nBackgroundId && !m_background.IsNull()) return;
  if (ui::LoadPngResource(&m_background, id)) m_nBackgroundId = id;
  InvalidateAll();
}

// The window has no WS_CLIPCHILDREN, so its background covers the panes; a
// plain invalidation would stop at a pane that clips its own children, whose
// controls would then keep the background drawn over them.
void CMainDlg::InvalidateAll() const {
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

BOOL CMainDlg::OnEraseBkgnd(HDC dc) {
  const RECT rc = ClientRect();
  const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
  if (m_background.IsNull()) {
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  } else {
    m_background.Draw(dc, rc);
  }
  // Returning TRUE tells Windows the background is erased; with a zero or negative size the memory
  // copy is not touched.
  if (cx <= 0 || cy <= 0) return TRUE;
  // The off-screen copy matches the client size and is recreated only when that size changes.
  if (m_memBackground.IsNull() || m_memBackground.Width() != cx || m_memBackground.Height() != cy) {
    m_memBackground.Destroy();
    if (!m_memBackground.Create(cx, cy)) return TRUE;  // absent until the next erase
  }
  // With no image loaded the copy is left as it was, not filled black.
  if (!m_background.IsNull()) m_background.Draw(m_memBackground.Dc(), rc);
  return TRUE;
}

// ---- messages outside the message map ----

void CMainDlg::OnDpiChanged() {
  LogPrint(11, "DpiChange");
  const DWORD now = m_services.dpiTickCount ? m_services.dpiTickCount() : GetTickCount();
  // Unsigned subtraction stays right across a tick wrap. Changes within 200 ms of the last
  // accepted one are dropped, and only accepted ones move the mark: at 1000, 1150 and 1300 ms, the
  // first and last are handled.
  if (m_bDpiTickSet && now - m_dwLastDpiTick <= 200) {
    QV_TEST_EVENT("dpi change ignored");
    return;
  }
  m_dwLastDpiTick = now;
  m_bDpiTickSet = true;
  const float before = m_fDPIScale;
  UpdateDpiScale();
  if (before == m_fDPIScale) return;
  LogPrint(11, "PreDPIScale = %f,m_fDPIScale = %f", static_cast<double>(before), static_cast<double>(m_fDPIScale));
  // The window is resized first with its top kept, then fonts and images are set for the rounded
  // percent (1.25 gives 125), and the client area is laid out again.
  LayoutMainWindow(FALSE, TRUE);
  ApplyDpiLayout(static_cast<int>(m_fDPIScale * 100.0f + 0.5f));
  UpdateWifiPromptPlacement();
  const RECT rc = ClientRect();
  OnSize(SIZE_RESTORED, rc.right - rc.left, rc.bottom - rc.top);
}

void CMainDlg::OnSessionChange(WPARAM kind) {
  // A lock pauses HID polling and stops a running share; an unlock only resumes polling and does
  // not restart the share.
  if (kind == WTS_SESSION_LOCK) {
    QV_TEST_EVENT("session lock sharing=%d", m_bStartShare.load());
    if (m_services.setHidPollPause) m_services.setHidPollPause(1);
    if (m_bStartShare.load()) SharingScreenStop();
  } else if (kind == WTS_SESSION_UNLOCK) {
    QV_TEST_EVENT("session unlock");
    if (m_services.setHidPollPause) m_services.setHidPollPause(0);
  }
}

void CMainDlg::OnDisplayChange() {
  // After a display change the window is anchored again at the bottom right, and an open viewer is
  // reopened.
  LayoutMainWindow(TRUE, TRUE);
  ReopenViewerIfOpen();
}

bool CMainDlg::PreTranslateMessage(MSG& msg) {
  if (msg.message == WM_SHOW_MAIN_WINDOW && msg.hwnd == m_hWnd) {
    OnShowMainWindow();
    return true;
  }
  // Enter, Escape and Space key presses return true, like the show message, so they count as
  // handled here.
  return ui::IsKeyDown(msg, VK_RETURN) || ui::IsKeyDown(msg, VK_ESCAPE) || ui::IsKeyDown(msg, VK_SPACE);
}

LRESULT CMainDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Cases that return 0 are handled entirely here; the DPI, session and display cases break so
  // Dialog::WindowProc still receives them afterwards.
  switch (msg) {
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case ui::WM_TRAY_NOTIFY:
      OnTrayNotify(wParam, lParam);
      return 0;
    case WM_MAIN_EVENT:
      OnMainEvent(wParam, lParam);
      return 0;
    case WM_SHOW_MAIN_WINDOW:
      // Sent rather than posted, it never passes the pump.
      OnShowMainWindow();
      return 0;
    case WM_SHARE_WINDOW_LOST:
      SharingScreenStop();
      return 0;
    case WM_PEERSCOPE_DOWNLOAD_RESULT:
      OnPeerScopeDownloadResult(wParam);
      return 0;
    case kMsgApplyDisplayRequired:
      ApplyDisplayRequired();
      return 0;
    case kMsgRunOnGuiThread:
      RunGuiCalls();
      return 0;
    case WM_BASIC_INFO_TIMER:
      // A non-zero wParam starts the one-second basic-info timer, zero kills it.
      if (wParam != 0) {
        SetTimer(kTimerBasicInfo, 1000);
      } else {
        KillTimer(kTimerBasicInfo);
      }
      return 0;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_LBUTTONDOWN:
      OnLButtonDown();
      return 0;
    case WM_ENDSESSION:
      OnEndSession(wParam != FALSE);
      return 0;
    case WM_CLOSE:
      // From outside: the hub's exit, which waits for an open box.
      QV_TEST_EVENT("outside close");
      // WM_CLOSE never reaches Dialog's own handling; it becomes the hub's exit.
      OnExitEvent();
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged();
      break;
    case WM_WTSSESSION_CHANGE:
      OnSessionChange(wParam);
      break;
    case WM_DISPLAYCHANGE:
      OnDisplayChange();
      break;
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
