// The share status pane: the big share button and the notice label.
#include "app/panes/share_status_dlg.h"

#include "app/app_messages.h"
#include "app/logic/connect_panes.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/password_dlg.h"
#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "core/win_util.h"
#include "link/device_manager/device_manage.h"
#include "link/device_manager/target_address.h"
#include "media/window_share.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {
// Keeps a second prompt from opening while this pane's one is on the screen.
bool g_bPromptFree = true;

// The string and image ids that ShareStatusFaceFor picks from when SetDeviceStatus turns a link
// status into the share button's caption and picture.
constexpr ShareStatusIds kFaceIds{IDS_UNCONNECTED,       IDS_CONNECTING,   IDS_READY_TO_SHARE,
                                  IDS_RAISE_HAND,        IDS_SHARING,      IDB_SHARE_UNCONNECTED,
                                  IDB_SHARE_READY,       IDB_SHARE_READY_ALT, IDB_SHARE_SHARING};
}  // namespace

CShareStatusDlg::~CShareStatusDlg() = default;

BOOL CShareStatusDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  m_btnShare.SubclassDlgItem(IDC_STATUS_SHARE, *this);
  m_lblNotice.SubclassDlgItem(IDC_STATUS_NOTICE, *this);
  m_btnShare.m_crText = RGB(255, 255, 255);
  SetCaption(IDS_UNCONNECTED);
  // The image id is recorded so that SetDeviceStatus reloads the button's images only when the
  // face actually changes.
  m_nImageId = IDB_SHARE_UNCONNECTED;
  m_btnShare.SetImages(IDB_SHARE_UNCONNECTED, IDB_SHARE_UNCONNECTED);
  ::ShowWindow(GetItem(IDC_STATUS_UNUSED), SW_HIDE);
  const std::wstring notice = std::wstring(L" ") + LoadResString(IDS_IDLE_WAITING);
  // Light on the pane's dark background, on two lines where one is too short.
  m_lblNotice.m_crText = RGB(255, 255, 255);
  m_lblNotice.m_nDrawFlags = DT_CENTER | DT_WORDBREAK;
  m_lblNotice.SetText(notice.c_str());
  // The notice starts hidden; ShowShareButton(false) later shows it in the button's place.
  m_lblNotice.Show(SW_HIDE);
  return TRUE;
}

void CShareStatusDlg::SetCaption(UINT textId) {
  m_nCaptionId = textId;
  ::SetWindowTextW(m_btnShare.Hwnd(), LoadResString(textId));
  QV_TEST_EVENT("share button caption %u", textId);
}

int CShareStatusDlg::SetDeviceStatus(int status) {
  // Before OnInitDialog has bound the button, or without an owner, nothing changes and the call
  // still returns 0.
  if (!m_btnShare.IsBound() || m_pOwner == nullptr) return 0;
  // The face depends on the owner's dongle mode, raise-hand state and dongle kind, not only on the
  // status.
  const ShareStatusFace face = ShareStatusFaceFor(status, m_pOwner->m_bDongleMode != 0,
                                                  m_pOwner->m_nRaiseHandState != 0, m_pOwner->m_nDongleKind, kFaceIds);
  if (face.postSettingsRefresh) m_pOwner->PostMainEvent(EVT_SETTINGS_REFRESH, 0);
  if (face.hideNotice) m_lblNotice.Show(SW_HIDE);
  SetCaption(face.textId);
  // The caption is set on every call, but the images are reloaded only when the chosen id differs
  // from the last one.
  if (face.imageId != m_nImageId) {
    QV_TEST_EVENT("share button image %u", face.imageId);
    m_nImageId = face.imageId;
    m_btnShare.SetImages(face.imageId, face.imageId);
  }
  // Only the button's rectangle in the pane is repainted, with erase, so the background behind it
  // is redrawn too.
  const RECT r = m_btnShare.RectInParent();
  ::InvalidateRect(m_hWnd, &r, TRUE);
  return 0;
}

void CShareStatusDlg::OnShareButton() {
  if (m_pOwner == nullptr) return;
  // Any window share is ended first, whichever way the toggle then goes.
  EndWindowShare(PlatformWindowSystem());
  if (m_pOwner->IsSharing()) {
    QV_TEST_EVENT("share button stops");
    m_pOwner->SharingScreenStop();
  } else {
    QV_TEST_EVENT("share button starts");
    m_pOwner->SharingScreenStart();
  }
}

int CShareStatusDlg::AutoShare() {
  if (m_pOwner == nullptr) return 0;
  // The flag is cleared on each call and set only when this call starts a share itself. Nothing
  // starts when the target auto-connects or a share is already running.
  m_pOwner->m_bAutoShareStarted = 0;
  if (!DongleTargetAddress::Instance()->AutoConnect() && !m_pOwner->IsSharing()) {
    m_pOwner->m_bAutoShareStarted = 1;
    OnShareButton();
  }
  return 0;
}

void CShareStatusDlg::SetPasswordResult(int pass) { m_nPasswordResult = pass; }

int CShareStatusDlg::OnPasswordResult() {
  // Once the program is ending no prompt opens: its loop would hold the exit up.
  if (!g_bPromptFree || m_pOwner == nullptr || m_pOwner->IsExiting()) return 0;
  g_bPromptFree = false;
  // The stop is posted as a main event, so it runs after this call rather than inside it.
  if (m_pOwner->IsSharing()) m_pOwner->PostMainEvent(EVT_STOP_SHARE, 0);
  QV_TEST_EVENT("share status password prompt");
  CPwdDlg prompt;
  prompt.m_crBackground = RGB(255, 255, 255);
  CDeviceManage& manager = CDeviceManage::Instance();
  std::string address;
  {
    // The copy holds the target's passwords too: it goes before the prompt opens.
    DeviceInfo target = manager.ConnectTarget();
    address = FieldText(target.szIpAddress);
    SecureWipe(&target, sizeof target);
  }
  prompt.SetDevice(ToWString(Utf8ToWide(address)), L"");
  prompt.m_nLastResult = -1;  // opens with the wrong-password line
  // m_pPrompt points at this stack-local prompt only while Run is active, so ClosePasswordPrompt
  // can reach it. It is cleared before the prompt goes out of scope.
  m_pPrompt = &prompt;
  const INT_PTR result = prompt.Run(::GetAncestor(m_hWnd, GA_ROOT));
  m_pPrompt = nullptr;
  // Only IDOK stores the typed password; a cancel or WM_CLOSE leaves the target unchanged.
  if (result == IDOK) {
    std::u16string wide = FromWString(prompt.m_strPassword);
    // The password is needed as ANSI for the device manager and as UTF-8 for the list. Each copy
    // is wiped right after its single use.
    std::string typed = WideToAnsi(wide);
    std::string utf8 = WideToUtf8(wide);
    SecureWipe(wide.data(), wide.size() * sizeof(char16_t));
    // Only the password changes, under the target's lock.
    manager.SetConnectTargetPassword(typed);
    SecureWipe(typed);
    // The list's connected entry keeps it for its next attempt.
    m_pOwner->StoreConnectedPassword(utf8);
    SecureWipe(utf8);
  }
  // The prompt's own copy is wiped on every path, and the flag is freed so the next failed check
  // can prompt again.
  prompt.WipePassword();
  g_bPromptFree = true;
  return 0;
}

void CShareStatusDlg::ClosePasswordPrompt() {
  // Posted rather than sent, so the prompt closes from within its own modal loop. Nothing happens
  // when no prompt is open.
  if (m_pPrompt != nullptr && m_pPrompt->IsBound()) m_pPrompt->Post(WM_CLOSE);
}

void CShareStatusDlg::SetFonts() {
  if (m_pOwner == nullptr) return;
  // Button text uses Font3 and the notice uses Font1; the button is invalidated so it redraws with
  // the new font.
  m_btnShare.m_hTextFont = m_pOwner->Font3();
  m_lblNotice.SetOwnFont(m_pOwner->Font1());
  m_btnShare.Invalidate();
}

void CShareStatusDlg::ShowShareButton(bool show) {
  // After this call exactly one of the button and the notice is visible.
  m_btnShare.Show(show ? SW_SHOW : SW_HIDE);
  m_lblNotice.Show(show ? SW_HIDE : SW_SHOW);
  Invalidate();
}

void CShareStatusDlg::SetShareButtonText(UINT textId) {
  if (!m_btnShare.IsBound()) return;
  SetCaption(textId);
  m_btnShare.Invalidate();
}

bool CShareStatusDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_STATUS_SHARE && code == BN_CLICKED) {
    OnShareButton();
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

bool CShareStatusDlg::PreTranslateMessage(MSG& msg) {
  // Escape and Enter key-downs are consumed here and never reach the base dialog's handling.
  if (ui::IsKeyDown(msg, VK_ESCAPE) || ui::IsKeyDown(msg, VK_RETURN)) return true;
  return Dialog::PreTranslateMessage(msg);
}

void CShareStatusDlg::OnSize(UINT type, int cx, int cy) {
  Dialog::OnSize(type, cx, cy);
  if (!m_btnShare.IsBound() || m_pOwner == nullptr) return;
  // Positions come from the client size and the owner's scale; before binding, or without an
  // owner, nothing moves.
  const ShareStatusLayout l = LayoutShareStatus(cx, cy, m_pOwner->Scale());
  ::SetWindowPos(m_btnShare.Hwnd(), nullptr, l.button.x, l.button.y, l.button.cx, l.button.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(m_lblNotice.Hwnd(), nullptr, l.notice.x, l.notice.y, l.notice.cx, l.notice.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  Invalidate();
}

BOOL CShareStatusDlg::OnEraseBkgnd(HDC dc) {
  const RECT rc = ClientRect();
  const ui::DibSection* back = m_pOwner != nullptr ? &m_pOwner->MemoryBackground() : nullptr;
  if (back != nullptr && !back->IsNull()) {
    // The pane copies its own part of the owner's memory background at its offset in the parent,
    // so it blends in. For example, a pane at (0,60) copies from row 60 of the background down.
    const RECT at = RectInParent();
    ::BitBlt(dc, 0, 0, rc.right, rc.bottom, back->Dc(), at.left, at.top, SRCCOPY);
  } else {
    // This solid fill is used only when the owner has no background bitmap.
    ui::Brush fill(::CreateSolidBrush(RGB(234, 244, 250)));
    ::FillRect(dc, &rc, fill.Get());
  }
  return TRUE;
}

LRESULT CShareStatusDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0, 0, 0));
      // Static controls get black text on a transparent background with the hollow stock brush, so
      // the erased background shows through.
      return reinterpret_cast<LRESULT>(m_hStaticBrush);
    }
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
