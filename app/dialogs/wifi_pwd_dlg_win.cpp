#include "app/ui/secret_text.h"
#include "app/dialogs/wifi_pwd_dlg.h"

#include "app/dialogs/dialog_text_win.h"
#include "resource.h"

namespace quorvex {

namespace {

void Wipe(std::string* text) {
  // The whole buffer: a short key sits in the string's inline buffer, and a
  // clear or a move leaves its bytes behind the new end.
  text->resize(text->capacity());
  volatile char* p = text->data();
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

}  // namespace

CWiFiPwdDlg::~CWiFiPwdDlg() {
  WaitForJoin();
  // Wipe what the user typed.
  Wipe(&m_strTypedKey);
  Wipe(&m_strTriedKey);
}

void CWiFiPwdDlg::WaitForJoin() {
  // A join still running here lost its window with the owner's (shutdown):
  // it uses the caller's state, so it must end before Ask returns.
  if (m_joinThread.joinable()) m_joinThread.join();
  m_bJoining = false;
  Wipe(&m_strTriedKey);
}

void CWiFiPwdDlg::SetPlacement(HWND mainWindow, double dpiScale) {
  m_hMain = mainWindow;
  m_fDpiScale = dpiScale > 0 ? dpiScale : 1.0;
}

std::optional<std::string> CWiFiPwdDlg::Ask(const WifiPromptRequest& request, const TryKey& tryKey) {
  if (m_bOpen) return std::nullopt;
  m_strSsid = FromUtf8(request.ssid);
  m_nMode = request.mode;
  m_bShowKey = false;
  Wipe(&m_strTypedKey);
  m_pTryKey = &tryKey;
  m_bOpen = true;
  m_bLeaveAfterJoin = false;
  const INT_PTR result = DoModal(IDD_WIFI_PASSWORD, m_hMain);
  WaitForJoin();
  m_bOpen = false;
  m_pTryKey = nullptr;
  if (result != IDOK) return std::nullopt;
  // The owner keeps the key that joined; the prompt keeps no copy.
  std::optional<std::string> key(m_strTypedKey);
  Wipe(&m_strTypedKey);
  return key;
}

void CWiFiPwdDlg::Close() {
  if (m_hWnd != nullptr) Post(WM_CLOSE);
}

BOOL CWiFiPwdDlg::OnInitDialog() {
  m_hWhite = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  ::SetWindowTextW(m_hWnd, LoadText(IDS_CONNECT_NETWORK).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_WIFI_SSID_CAPTION, (LoadText(IDS_WIFI_SSID) + L" :").c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_WIFI_KEY_CAPTION, (LoadText(IDS_ENTER_PASSWORD) + L" :").c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_WIFI_EXPLAIN, LoadText(IDS_WIFI_EXPLAIN).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_WIFI_SHOW, LoadText(IDS_SHOW_PASSWORD).c_str());
  ::SetDlgItemTextW(m_hWnd, IDOK, LoadText(IDS_CONNECT).c_str());
  ::SetDlgItemTextW(m_hWnd, IDCANCEL, LoadText(IDS_EXIT).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_WIFI_SSID, m_strSsid.c_str());

  // The PC's screen may be on the room display: the key opens masked and is
  // shown in plain text only when the user ticks the box.
  ::ShowWindow(GetItem(IDC_WIFI_KEY_PLAIN), SW_HIDE);
  ::CheckDlgButton(m_hWnd, IDC_WIFI_SHOW, BST_UNCHECKED);
  if (m_nMode == kPromptWrongKey) {
    SetNote(LoadText(IDS_WRONG_PASSWORD));
  } else if (m_nMode == kPromptNetworkNotSeen) {
    SetNote(LoadText(IDS_CHECK_BASE_NETWORK));
  }
  Place();
  ::SetFocus(GetItem(IDC_WIFI_KEY_HIDDEN));
  return FALSE;  // the focus is set
}

void CWiFiPwdDlg::Place() {
  RECT client = ClientRect();
  const int width = client.right - client.left;
  const int height = client.bottom - client.top + 40;
  int x = 0;
  int y = 0;
  RECT main{};
  if (m_hMain != nullptr && ::GetWindowRect(m_hMain, &main)) {
    // Centred horizontally on the main window, a fixed distance below its top.
    x = main.left - (width + main.left - main.right) / 2;
    y = static_cast<int>(main.top + 228.0 * m_fDpiScale);
  } else {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - width) / 2;
    y = work.top + (work.bottom - work.top - height) / 2;
  }
  // Keep the prompt where the user can reach it.
  const HMONITOR monitor = ::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(monitor, &info)) {
    const RECT& w = info.rcWork;
    if (x + width > w.right) x = w.right - width;
    if (y + height > w.bottom) y = w.bottom - height;
    if (x < w.left) x = w.left;
    if (y < w.top) y = w.top;
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWiFiPwdDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_WIFI_SHOW && code == BN_CLICKED) {
    OnShowPassword();
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

void CWiFiPwdDlg::OnShowPassword() {
  m_bShowKey = ::IsDlgButtonChecked(m_hWnd, IDC_WIFI_SHOW) == BST_CHECKED;
  HWND from = GetItem(m_bShowKey ? IDC_WIFI_KEY_HIDDEN : IDC_WIFI_KEY_PLAIN);
  HWND to = GetItem(m_bShowKey ? IDC_WIFI_KEY_PLAIN : IDC_WIFI_KEY_HIDDEN);
  // The field left behind keeps no copy of the key.
  ui::MoveSecretText(from, to);
}

std::wstring CWiFiPwdDlg::KeyText() const {
  return ui::WindowText(GetItem(m_bShowKey ? IDC_WIFI_KEY_PLAIN : IDC_WIFI_KEY_HIDDEN));
}

void CWiFiPwdDlg::OnOK() {
  if (m_bJoining) return;
  SetNote(L"");
  std::wstring key = KeyText();
  if (key.empty() || m_pTryKey == nullptr || !*m_pTryKey) return;
  m_strTriedKey = ToUtf8(key);
  ui::WipeText(&key);
  m_bJoining = true;
  EnableInput(false);
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  // The manager's state the join uses stays alive until Ask returns, and Ask
  // waits for this thread.
  const TryKey* tryKey = m_pTryKey;
  const HWND wnd = m_hWnd;
  m_bJoinEnded.store(false);
  m_joinThread = std::thread([this, tryKey, wnd, key = m_strTriedKey]() mutable {
    m_joinResult = (*tryKey)(key);
    Wipe(&key);
    m_bJoinEnded.store(true);
    ::PostMessageW(wnd, kMsgJoinDone, 0, 0);
  });
}

void CWiFiPwdDlg::OnJoinDone() {
  // Anyone can post this message: only a join that has ended counts.
  if (!m_bJoining || !m_bJoinEnded.load()) return;
  // The thread has ended its work: this join does not wait.
  if (m_joinThread.joinable()) m_joinThread.join();
  const WifiKeyAttempt result = m_joinResult;
  m_bJoining = false;
  EnableInput(true);
  if (result == WifiKeyAttempt::kJoined) {
    m_strTypedKey = m_strTriedKey;
    Wipe(&m_strTriedKey);
    EndDialog(IDOK);
    return;
  }
  Wipe(&m_strTriedKey);
  if (m_bLeaveAfterJoin) {
    EndDialog(IDCANCEL);
    return;
  }
  ::SetFocus(GetItem(m_bShowKey ? IDC_WIFI_KEY_PLAIN : IDC_WIFI_KEY_HIDDEN));
  switch (result) {
    case WifiKeyAttempt::kRefused:
      m_nMode = kPromptWrongKey;
      ShowError(0);
      break;
    case WifiKeyAttempt::kNoNetworkList:
      ShowError(2);
      break;
    default:
      break;
  }
}

void CWiFiPwdDlg::OnCancel() {
  // A join in flight is not abandoned: the user leaves when it has ended.
  if (m_bJoining) {
    m_bLeaveAfterJoin = true;
    return;
  }
  Dialog::OnCancel();
}

void CWiFiPwdDlg::EnableInput(bool enable) {
  for (int id : {IDOK, IDC_WIFI_KEY_HIDDEN, IDC_WIFI_KEY_PLAIN, IDC_WIFI_SHOW}) {
    ::EnableWindow(GetItem(id), enable ? TRUE : FALSE);
  }
}

void CWiFiPwdDlg::ShowError(int kind) {
  SetNote(LoadText(kind == 2 ? IDS_CHECK_BASE_NETWORK : IDS_WRONG_PASSWORD));
}

void CWiFiPwdDlg::SetNote(const std::wstring& text) {
  HWND note = GetItem(IDC_WIFI_NOTE);
  ::SetWindowTextW(note, text.c_str());
  // The label is transparent: repaint the dialog's background under it.
  RECT r{};
  ::GetWindowRect(note, &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  ::InvalidateRect(m_hWnd, &r, TRUE);
}

LRESULT CWiFiPwdDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMsgJoinDone:
      OnJoinDone();
      return 0;
    case WM_DESTROY:
      // The edits' own buffers go with the window: the key is not left in them.
      ui::WipeEdit(GetItem(IDC_WIFI_KEY_HIDDEN));
      ui::WipeEdit(GetItem(IDC_WIFI_KEY_PLAIN));
      break;
    case WM_SETCURSOR:
      if (m_bJoining) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ERASEBKGND: {
      RECT r = ClientRect();
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, m_hWhite);
      return 1;
    }
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(m_hWhite);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0, 0, 0));
      ::SetBkColor(dc, RGB(255, 255, 255));
      return reinterpret_cast<LRESULT>(m_hWhite);
    }
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex
