/*
 * Shows the main dialog's two question boxes, with one colour handler and one shown-notifier
 * shared between them. CMessageBoxDlg sets its button texts by mode in OnInitDialog; for the USB
 * hub mode it also lays out a DPI-scaled, topmost, centred window with a picture.
 * CMessageDriverMeetingDlg offers the meeting-driver installer with a show-at-startup check box.
 * SetMessage must come before RunModal. A RunModal while the box is already open brings it forward
 * and returns IDCANCEL. OK runs the mode's action and closes, except when an installer cannot be
 * written, in which case the box stays open.
 */
#include "app/panes/message_box_dlg.h"

#include <utility>

#include "app/app_messages.h"
#include "app/dialogs/dialog_text_win.h"
#include "app/logic/main_window_logic.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/ui/secret_text.h"
#include "core/log.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "res/resource.h"

namespace quorvex::app {
namespace {

// Whoever follows the boxes (the services' boxShown) hears of each one shown.
void TellBoxShown(HWND box, int mode) {
  // The notifier runs only when a follower has been set; the mode tells it which question is
  // showing.
  if (const auto& shown = GetMainServices().boxShown) shown(box, mode);
}

void SetItemText(HWND box, int id, UINT textId) { ::SetDlgItemTextW(box, id, LoadText(textId).c_str()); }

// White background, black text on transparent for the labels; the check box
// on its own brush.
bool BoxColours(UINT msg, WPARAM wParam, LPARAM lParam, HWND box, HBRUSH checkBrush, COLORREF checkColour,
                LRESULT* result) {
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r{};
      ::GetClientRect(box, &r);
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      *result = 1;
      return true;
    }
    case WM_CTLCOLORDLG:
      *result = reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
      return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Only the startup check box gets an opaque brush, with its background colour set to match;
      // with no brush it falls through to the transparent branch.
      if (reinterpret_cast<HWND>(lParam) == ::GetDlgItem(box, IDC_MSG_STARTUP) && checkBrush != nullptr) {
        ::SetBkColor(dc, checkColour);
        ::SetTextColor(dc, RGB(0, 0, 0));
        *result = reinterpret_cast<LRESULT>(checkBrush);
        return true;
      }
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0, 0, 0));
      *result = reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
      return true;
    }
    default:
      // False hands the message on to Dialog::WindowProc.
      return false;
  }
}

}  // namespace

// ---- CMessageBoxDlg ----

CMessageBoxDlg::~CMessageBoxDlg() {
  // The brush is made once in OnInitDialog and kept across runs; it is freed only here.
  if (m_hCheckBrush != nullptr) ::DeleteObject(m_hCheckBrush);
}

void CMessageBoxDlg::SetMessage(int mode, const std::wstring& text, CMainDlg* owner) {
  m_nMode = mode;
  m_strMessage = text;
  m_pOwner = owner;
}

INT_PTR CMessageBoxDlg::RunModal(HWND owner) {
  // An open box gets no second modal loop: it is brought to the front and the caller sees
  // IDCANCEL.
  if (m_hWnd != nullptr) {
    ::SetForegroundWindow(m_hWnd);
    return IDCANCEL;
  }
  const INT_PTR result = DoModal(IDD_MESSAGE_BOX, owner);
  QV_TEST_EVENT("box closed %d %d", m_nMode, static_cast<int>(result));
  return result;
}

void CMessageBoxDlg::Close() {
  if (m_hWnd != nullptr) Post(WM_CLOSE);
}

BOOL CMessageBoxDlg::OnInitDialog() {
  // The brush is created only while null, so it keeps the colour set before the first run.
  if (m_hCheckBrush == nullptr) m_hCheckBrush = ::CreateSolidBrush(m_crCheckBox);
  ::SetWindowTextW(m_hWnd, LoadText(IDS_PRODUCT_NAME).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_MSG_TEXT, m_strMessage.c_str());
  ::ShowWindow(GetItem(IDC_MSG_NOTE), SW_HIDE);
  ::ShowWindow(GetItem(IDC_MSG_IMAGE), SW_HIDE);
  // Modes without a case keep the template's button texts.
  switch (m_nMode) {
    case kMsgModeDisplayDriver:
      SetItemText(m_hWnd, IDOK, IDS_YES);
      SetItemText(m_hWnd, IDCANCEL, IDS_NO);
      break;
    case kMsgModeExit:
      ::SetWindowTextW(m_hWnd, L"");
      SetItemText(m_hWnd, IDOK, IDS_EXIT);
      SetItemText(m_hWnd, IDCANCEL, IDS_CANCEL);
      break;
    case kMsgModeMeetingDriver:
      SetItemText(m_hWnd, IDOK, IDS_YES);
      SetItemText(m_hWnd, IDCANCEL, IDS_NO);
      SetItemText(m_hWnd, IDC_MSG_STARTUP, IDS_SHOW_AT_STARTUP);
      ::CheckDlgButton(m_hWnd, IDC_MSG_STARTUP, m_bShowAtStartup ? BST_CHECKED : BST_UNCHECKED);
      ::ShowWindow(GetItem(IDC_MSG_STARTUP), SW_SHOW);
      break;
    case kMsgModeUsbHub:
      ::SetWindowTextW(m_hWnd, L"");
      SetItemText(m_hWnd, IDOK, IDS_YES);
      SetItemText(m_hWnd, IDCANCEL, IDS_CANCEL);
      LayoutControls();
      break;
    default:
      break;
  }
  TellBoxShown(m_hWnd, m_nMode);
  return TRUE;
}

void CMessageBoxDlg::LayoutControls() {
  const float s = m_pOwner != nullptr ? m_pOwner->Scale() : 1.0f;
  // The scale is rounded to a whole percent (1.25 gives 125), and the class picked from it offsets
  // the bitmap ID.
  const int dpiClass = ClassFromPercent(static_cast<int>(s * 100.0f + 0.5f)).k;
  // px truncates: at scale 1.25, px(145) is 181.
  auto px = [s](int v) { return static_cast<int>(static_cast<float>(v) * s); };
  m_lblImage.SubclassDlgItem(IDC_MSG_IMAGE, *this);
  m_lblImage.SetImage(static_cast<UINT>(IDB_USB_HUB_PICTURE + dpiClass));
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // At scale 1 with a 1920x1040 work area at the origin, the 400x300 box lands at (760, 370),
  // topmost and not activated.
  const int w = px(400), h = px(300);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, w, h, SWP_NOACTIVATE);
  auto rectOf = [this](int id) {
    RECT r{};
    ::GetWindowRect(GetItem(id), &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  // The buttons go to the bottom of the larger box, as a pair centred under
  // the picture; the picture sits 20 above them.
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const RECT okRect = rectOf(IDOK);
  const RECT cancelRect = rectOf(IDCANCEL);
  // The top of the buttons is 16 scaled pixels above the client bottom, less OK's height.
  const int buttonTop = client.bottom - px(16) - (okRect.bottom - okRect.top);
  const int pairWidth = cancelRect.right - okRect.left;
  // Both buttons move by the same amount, so their gap is kept. Example: client width 384, OK left
  // 100, Cancel right 300 gives pairWidth 200 and shift -8.
  const int shift = (client.right - pairWidth) / 2 - okRect.left;
  for (const auto& [id, r] : {std::pair<int, RECT>{IDOK, okRect}, std::pair<int, RECT>{IDCANCEL, cancelRect}}) {
    ::SetWindowPos(GetItem(id), nullptr, r.left + shift, buttonTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  ::SetWindowPos(GetItem(IDC_MSG_IMAGE), nullptr, (client.right - px(300)) / 2, buttonTop - px(145) - px(20), px(300),
                 px(145), SWP_NOZORDER);
  ::ShowWindow(GetItem(IDC_MSG_IMAGE), SW_SHOW);
  // The text keeps its top and height; it moves 20 scaled pixels right and becomes 300 scaled
  // pixels wide.
  const RECT text = rectOf(IDC_MSG_TEXT);
  ::SetWindowPos(GetItem(IDC_MSG_TEXT), nullptr, text.left + px(20), text.top, px(300), text.bottom - text.top,
                 SWP_NOZORDER);
}

bool CMessageBoxDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_MSG_STARTUP && code == BN_CLICKED) {
    // The answer is stored as 1 or 0 and read after the box closes through ShowAtStartup.
    m_bShowAtStartup = ::IsDlgButtonChecked(m_hWnd, IDC_MSG_STARTUP) == BST_CHECKED ? 1 : 0;
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

void CMessageBoxDlg::OnOkButton() {
  // The wait cursor is shown for the whole action, installer writing included.
  ui::WaitCursor wait;
  switch (m_nMode) {
    case kMsgModeDisplayDriver:
      // The box stays open when the installer could not be written.
      if (!WriteAndStartCarriedFile(IDR_DISPLAY_DRIVER_SETUP, L"\\Broadpane.exe", false)) return;
      break;
    case kMsgModeExit:
      // The exit is posted to the main dialog rather than carried out inside this modal loop.
      if (m_pOwner != nullptr) m_pOwner->PostMainEvent(EVT_EXIT, 0);
      break;
    case kMsgModeUsbHub:
      // The unit's answer changes nothing here: the box closes at once.
      if (m_pOwner != nullptr) m_pOwner->SendUsbHubSwitch(m_pOwner->UsbHubState());
      break;
    default:
      break;
  }
  // Modes without a case, the meeting mode in this class included, simply close with IDOK.
  EndDialog(IDOK);
}

LRESULT CMessageBoxDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The shared colour handler gets the message first; only what it leaves goes to the base dialog.
  if (BoxColours(msg, wParam, lParam, m_hWnd, m_hCheckBrush, m_crCheckBox, &result)) return result;
  return Dialog::WindowProc(msg, wParam, lParam);
}

// ---- CMessageDriverMeetingDlg ----

CMessageDriverMeetingDlg::~CMessageDriverMeetingDlg() {
  if (m_hCheckBrush != nullptr) ::DeleteObject(m_hCheckBrush);
}

void CMessageDriverMeetingDlg::SetMessage(const std::wstring& text, CMainDlg* owner) {
  // The mode is set to the meeting mode, which the OnInitDialog and OnOK branches test for.
  m_nMode = kMsgModeMeetingDriver;
  m_strMessage = text;
  m_pOwner = owner;
}

INT_PTR CMessageDriverMeetingDlg::RunModal(HWND owner) {
  if (m_hWnd != nullptr) {
    ::SetForegroundWindow(m_hWnd);
    return IDCANCEL;
  }
  const INT_PTR result = DoModal(IDD_MEETING_DRIVER_BOX, owner);
  QV_TEST_EVENT("box closed %d %d", m_nMode, static_cast<int>(result));
  return result;
}

void CMessageDriverMeetingDlg::Close() {
  if (m_hWnd != nullptr) Post(WM_CLOSE);
}

BOOL CMessageDriverMeetingDlg::OnInitDialog() {
  // As in CMessageBoxDlg, the brush is made once and keeps its first colour.
  if (m_hCheckBrush == nullptr) m_hCheckBrush = ::CreateSolidBrush(m_crCheckBox);
  ::SetWindowTextW(m_hWnd, LoadText(IDS_PRODUCT_NAME).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_MSG_TEXT, m_strMessage.c_str());
  ::ShowWindow(GetItem(IDC_MSG_NOTE), SW_HIDE);
  if (m_nMode == kMsgModeMeetingDriver) {
    SetItemText(m_hWnd, IDC_MSG_STARTUP, IDS_SHOW_AT_STARTUP);
    ::CheckDlgButton(m_hWnd, IDC_MSG_STARTUP, m_bShowAtStartup ? BST_CHECKED : BST_UNCHECKED);
    ::ShowWindow(GetItem(IDC_MSG_STARTUP), SW_SHOW);
    SetItemText(m_hWnd, IDOK, IDS_YES);
    SetItemText(m_hWnd, IDCANCEL, IDS_NO);
  }
  TellBoxShown(m_hWnd, m_nMode);
  return TRUE;
}

bool CMessageDriverMeetingDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_MSG_STARTUP && code == BN_CLICKED) {
    m_bShowAtStartup = ::IsDlgButtonChecked(m_hWnd, IDC_MSG_STARTUP) == BST_CHECKED ? 1 : 0;
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

void CMessageDriverMeetingDlg::OnOK() {
  if (m_nMode == kMsgModeMeetingDriver) {
    ui::WaitCursor wait;
    // Unlike the display-driver box, this passes true for deleteOldFirst.
    if (!WriteAndStartCarriedFile(IDR_MEETING_DRIVER_MSI, L"\\TCGather.msi", true)) return;  // the box stays open
  }
  EndDialog(IDOK);
}

LRESULT CMessageDriverMeetingDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (BoxColours(msg, wParam, lParam, m_hWnd, m_hCheckBrush, m_crCheckBox, &result)) return result;
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
