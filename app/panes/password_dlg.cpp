/*
 * Asks for a device's password in a modal box and checks it off the GUI thread. OK copies the
 * typed text, disables the input, and runs CheckTypedPassword on m_checkThread, which posts
 * kMsgCheckDone when it is finished. OnCheckDone joins the thread. It closes with IDOK on
 * acceptance, or with IDCANCEL if Cancel was pressed meanwhile; otherwise it shows the failure and
 * lets the user try again. m_bChecking gates OK, Cancel and the wait cursor. The password is wiped
 * from its string copies and from both edit fields. SetDevice comes before Run.
 */
#include "app/panes/password_dlg.h"

#include <algorithm>

#include "app/dialogs/dialog_text_win.h"
#include "app/panes/password_link.h"
#include "app/ui/secret_text.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "core/win_util.h"
#include "resource.h"

namespace quorvex::app {

CPwdDlg::CPwdDlg() = default;

CPwdDlg::~CPwdDlg() {
  // The thread is joined before the password is wiped, so it cannot write m_nVerdict into a
  // destroyed object.
  JoinCheck();
  WipePassword();
}

void CPwdDlg::JoinCheck() {
  if (m_checkThread.joinable()) m_checkThread.join();
  // m_bChecking is cleared even when no thread ran.
  m_bChecking = false;
}

int CPwdDlg::SetDevice(const std::wstring& address, const std::wstring& deviceName) {
  m_strAddress = address;
  m_strDeviceName = deviceName;
  // This always returns 0.
  return 0;
}

INT_PTR CPwdDlg::Run(HWND owner) {
  // The flag is reset for each run, so a Cancel from an earlier run does not close this one.
  m_bLeaveAfterCheck = false;
  const INT_PTR result = DoModal(IDD_PASSWORD, owner);
  // A check still running lost its window with the owner's: it ends here.
  JoinCheck();
  return result;
}

void CPwdDlg::WipePassword() { ui::WipeText(&m_strPassword); }

BOOL CPwdDlg::OnInitDialog() {
  ::SetDlgItemTextW(m_hWnd, IDC_PWD_CAPTION, (LoadText(IDS_ENTER_PASSWORD) + L":").c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_PWD_SHOW, LoadText(IDS_SHOW_PASSWORD).c_str());
  ::SetDlgItemTextW(m_hWnd, IDOK, LoadText(IDS_OK).c_str());
  ::SetDlgItemTextW(m_hWnd, IDCANCEL, LoadText(IDS_EXIT).c_str());
  ::SetWindowTextW(m_hWnd, LoadText(IDS_CONNECT_DEVICE).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_PWD_DEVICE_CAPTION, (LoadText(IDS_DEVICE_ID) + L":").c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_PWD_DEVICE_NAME, m_strDeviceName.empty() ? L" N/A" : m_strDeviceName.c_str());
  SetMessage(m_nLastResult);
  // The PC's screen may be on the room display: the prompt opens masked and
  // shows the typed text only when the user ticks "Show password".
  ::CheckDlgButton(m_hWnd, IDC_PWD_SHOW, BST_UNCHECKED);
  m_bShowPassword = 0;
  ::ShowWindow(GetItem(IDC_PWD_PLAIN), SW_HIDE);
  ::ShowWindow(GetItem(IDC_PWD_HIDDEN), SW_SHOW);
  ::SetFocus(GetItem(IDC_PWD_HIDDEN));
  // FALSE keeps the dialog from moving the focus that was just set.
  return FALSE;  // the focus is set
}

void CPwdDlg::SetMessage(int result) {
  std::wstring text;
  // -1 shows the wrong-password text, 2 the cannot-connect text; any other value clears the line.
  if (result == -1) text = LoadText(IDS_WRONG_PASSWORD);
  if (result == 2) text = LoadText(IDS_CANNOT_CONNECT);
  ::SetDlgItemTextW(m_hWnd, IDC_PWD_MESSAGE, text.c_str());
}

bool CPwdDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_PWD_SHOW && code == BN_CLICKED) {
    OnShowPasswordCheck();
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

void CPwdDlg::OnShowPasswordCheck() {
  m_bShowPassword = ::IsDlgButtonChecked(m_hWnd, IDC_PWD_SHOW) == BST_CHECKED ? 1 : 0;
  HWND from = GetItem(m_bShowPassword ? IDC_PWD_HIDDEN : IDC_PWD_PLAIN);
  HWND to = GetItem(m_bShowPassword ? IDC_PWD_PLAIN : IDC_PWD_HIDDEN);
  // The field left behind keeps no copy.
  ui::MoveSecretText(from, to);
}

void CPwdDlg::OnOkButton() {
  if (m_bChecking) return;
  ::SetDlgItemTextW(m_hWnd, IDC_PWD_MESSAGE, L"");
  // The text is read from whichever field is visible at the moment.
  std::wstring typed = ui::WindowText(GetItem(m_bShowPassword ? IDC_PWD_PLAIN : IDC_PWD_HIDDEN));
  // With an empty field nothing happens, and the input stays enabled.
  if (typed.empty()) return;
  // The old password is wiped before it is replaced, and the local copy is wiped right after.
  ui::WipeText(&m_strPassword);
  m_strPassword = typed;
  ui::WipeText(&typed);
  m_bChecking = true;
  EnableInput(false);
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  m_bCheckEnded.store(false);
  const HWND wnd = m_hWnd;
  // The thread gets its own narrow copies of the address and password, so it never reads the
  // members; the window handle is taken now for the post.
  m_checkThread = std::thread([this, wnd, address = WideToAnsi(FromWString(m_strAddress)),
                               password = WideToAnsi(FromWString(m_strPassword))]() mutable {
    // m_nVerdict is written here and read on the GUI thread only after m_bCheckEnded is true and
    // the thread is joined.
    m_nVerdict = CheckTypedPassword(PasswordLink(), address, password);
    SecureWipe(password);
    // The flag is set before the post, so OnCheckDone accepts the message.
    m_bCheckEnded.store(true);
    ::PostMessageW(wnd, kMsgCheckDone, 0, 0);
  });
}

void CPwdDlg::OnCheckDone() {
  // Anyone can post this message: only a check that has ended counts.
  if (!m_bChecking || !m_bCheckEnded.load()) return;
  JoinCheck();
  EnableInput(true);
  // Acceptance closes with IDOK even if Cancel was pressed during the check.
  if (m_nVerdict == kVerdictAccepted) {
    EndDialog(IDOK);
    return;
  }
  if (m_bLeaveAfterCheck) {
    EndDialog(IDCANCEL);
    return;
  }
  // A refusal shows the wrong-password text; any other verdict shows the cannot-connect text.
  SetMessage(m_nVerdict == kVerdictRefused ? -1 : 2);
  HWND line = GetItem(IDC_PWD_MESSAGE);
  // The message line's area is redrawn so the transparent static does not draw over its old text.
  RECT r{};
  ::GetWindowRect(line, &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  ::InvalidateRect(m_hWnd, &r, TRUE);
  ::SetFocus(GetItem(m_bShowPassword ? IDC_PWD_PLAIN : IDC_PWD_HIDDEN));
}

void CPwdDlg::OnCancel() {
  // The running check is not cut off: the prompt goes once it has ended.
  if (m_bChecking) {
    m_bLeaveAfterCheck = true;
    return;
  }
  Dialog::OnCancel();
}

void CPwdDlg::EnableInput(bool enable) {
  // Cancel stays enabled so the user can still ask to leave during a check.
  for (int id : {IDOK, IDC_PWD_HIDDEN, IDC_PWD_PLAIN, IDC_PWD_SHOW}) ::EnableWindow(GetItem(id), enable ? TRUE : FALSE);
}

void CPwdDlg::OnDestroy() {
  // Both fields are wiped while their windows still exist.
  ui::WipeEdit(GetItem(IDC_PWD_HIDDEN));
  ui::WipeEdit(GetItem(IDC_PWD_PLAIN));
  m_checkBrush.Reset();
}

LRESULT CPwdDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMsgCheckDone:
      OnCheckDone();
      return 0;
    case WM_SETCURSOR:
      if (m_bChecking) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ERASEBKGND: {
      RECT r = ClientRect();
      // A new brush in m_crBackground is made for each erase.
      ui::Brush fill(::CreateSolidBrush(m_crBackground));
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, fill.Get());
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0, 0, 0));
      if (::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_PWD_SHOW) {
        // The check box brush is made on first use and reset in OnDestroy, so each run builds its
        // own.
        if (!m_checkBrush) m_checkBrush.Reset(::CreateSolidBrush(m_crBackground));
        return reinterpret_cast<LRESULT>(m_checkBrush.Get());
      }
      // The hollow brush with transparent mode lets labels show the painted background.
      return reinterpret_cast<LRESULT>(::GetStockObject(HOLLOW_BRUSH));
    }
    case WM_CTLCOLORBTN:
      if (::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_PWD_SHOW) {
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(::GetStockObject(HOLLOW_BRUSH));
      }
      break;
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
