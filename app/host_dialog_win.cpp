/*
 * Runs the hidden host window. On init it takes the program's icon, shrinks to nothing and creates
 * the main dialog, which it owns until the host itself is destroyed. Minimise and restore commands
 * sent to the host become hiding and showing of the main dialog, and the main dialog's shown flag,
 * given through SetWindowShownHook, is set when it comes back. While iconic, the host paints the
 * icon itself.
 */
#include "app/host_dialog.h"

#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/ui/gdi.h"
#include "core/log.h"
#include "res/resource.h"

namespace quorvex::app {

HostDialog::HostDialog(HICON icon, MainServices& services) : m_hIcon(icon), m_services(services) {}

HostDialog::~HostDialog() = default;

BOOL HostDialog::OnInitDialog() {
  Send(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  Send(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  // No visible area; the taskbar button stays (WS_EX_APPWINDOW of the template).
  SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
  // These style bits are added on every init, before the early return below, so a repeated init
  // ends with the same styles.
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_MINIMIZEBOX);
  // A main dialog that already exists is kept, so only the first init creates one.
  if (m_pMainDlg) return TRUE;

  m_pMainDlg = std::make_unique<CMainDlg>(this, m_services);
  m_pMainDlg->UpdateDpiScale();
  if (!m_pMainDlg->Create(m_hWnd)) {
    const DWORD error = GetLastError();
    LogPrint(0, "main dialog could not be created (error %lu)", error);
    QV_TEST_EVENT("main dialog failed error=%lu", error);
    m_pMainDlg.reset();
    // The host's modal run ends with kMainDialogFailed, the result the header names for a main
    // dialog that could not be made.
    EndDialog(kMainDialogFailed);
    return TRUE;
  }
  HWND main = m_pMainDlg->Hwnd();
  SetWindowLongPtrW(main, GWL_STYLE, GetWindowLongPtrW(main, GWL_STYLE) | WS_CLIPSIBLINGS);
  // A start by the service leaves the main dialog hidden until a minimise or restore on the host
  // shows it.
  if (!m_pMainDlg->StartedByService()) ShowWindow(main, SW_SHOWNORMAL);
  QV_TEST_EVENT("main window created visible=%d", IsWindowVisible(main) ? 1 : 0);
  return TRUE;
}

bool HostDialog::OnSysCommand(WPARAM command) {
  if (!m_pMainDlg) return false;
  HWND main = m_pMainDlg->Hwnd();
  // The system uses the low four bits of the command, so they are masked off before the compare.
  switch (command & 0xFFF0) {
    case SC_MINIMIZE: {
      const BOOL visible = IsWindowVisible(main);
      LogPrint(11, "SC_MINIMIZE visible = %d", visible);
      // If the main dialog is visible, it is hidden and the host minimised, and the shown flag is
      // left alone. If it is hidden, a minimise shows both windows and goes on like a restore.
      if (visible) {
        ShowWindow(main, SW_HIDE);
        ShowWindow(m_hWnd, SW_SHOWMINIMIZED);
        return true;
      }
      ShowWindow(m_hWnd, SW_SHOW);
      ShowWindow(main, SW_SHOW);
      break;
    }
    case SC_RESTORE:
      LogPrint(11, "SC_RESTORE visible = %d", IsWindowVisible(main));
      ShowWindow(m_hWnd, SW_RESTORE);
      ShowWindow(main, SW_RESTORE);
      break;
    default:
      return false;
  }
  // Reached by a restore, or by a minimise that showed the main dialog again. Returning true makes
  // WindowProc return 0 without passing the command to Dialog::WindowProc.
  if (m_pWindowShown != nullptr) *m_pWindowShown = 1;
  SetForegroundWindow(m_hWnd);
  SetFocus(m_hWnd);
  return true;
}

void HostDialog::OnPaint() {
  ui::PaintDC dc(m_hWnd);
  // The icon is drawn only while minimised, centred in the client area, with the +1 rounding the
  // halves up.
  if (IsIconic(m_hWnd) && m_hIcon != nullptr) {
    const RECT rc = ClientRect();
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    DrawIcon(dc, (rc.right - rc.left - cx + 1) / 2, (rc.bottom - rc.top - cy + 1) / 2, m_hIcon);
  }
}

void HostDialog::OnDestroy() {
  if (m_pMainDlg) {
    // Runs the main dialog's shutdown.
    m_pMainDlg->DestroyWindow();
    m_pMainDlg.reset();
  }
}

bool HostDialog::PreTranslateMessage(MSG& msg) {
  // True only for Enter and Escape key-downs, the keys that a dialog's default handling turns into
  // OK and Cancel.
  return ui::IsKeyDown(msg, VK_RETURN) || ui::IsKeyDown(msg, VK_ESCAPE);
}

LRESULT HostDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SYSCOMMAND:
      if (OnSysCommand(wParam)) return 0;
      break;
    case WM_PAINT:
      OnPaint();
      return 0;
    // While the minimised host is dragged, the system asks for a cursor, and the program icon is
    // given.
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_hIcon);
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
