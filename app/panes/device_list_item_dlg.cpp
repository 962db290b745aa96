/*
 * Runs one row of the device list: it shows a base unit's room name and address, keeps its own
 * copy of the unit's entry and drives the connect button. SetDeviceRecord fills the row and
 * SetStatus follows the link's state. A click goes through ConnectDevice, an optional background
 * check of the stored passwords whose verdict comes back as a posted message, and then
 * FinishConnect, which may prompt and then hands the entry to the list. The connected flag is
 * written under the list's lock, and ConnectDepth holds back the row's release while a prompt
 * pumps messages.
 */
#include "app/ui/secret_text.h"
#include "app/panes/device_list_item_dlg.h"

#include "app/dialogs/dialog_text_win.h"
#include "app/logic/device_list_model.h"
#include "app/logic/password_check.h"
#include "app/panes/device_list_dlg.h"
#include "app/panes/password_link.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "core/win_util.h"
#include "app/panes/device_list_services.h"
#include "resource.h"

namespace quorvex::app {
namespace {

// Turns UTF-8 text into the std::wstring that the Win32 text calls here take.
std::wstring Wide(const std::string& utf8) { return ToWString(Utf8ToWide(utf8)); }

}  // namespace

CDeviceListItemDlg::CDeviceListItemDlg(CDeviceListDlg* list) : m_pList(list) {}

// The entry copy holds the stored passwords, so its bytes are wiped before the row goes.
CDeviceListItemDlg::~CDeviceListItemDlg() { SecureWipe(&m_entry, sizeof m_entry); }

bool CDeviceListItemDlg::Create(HWND parent) { return CreateModeless(IDD_DEVICE_LIST_ITEM, parent); }

BOOL CDeviceListItemDlg::OnInitDialog() {
  // The labels draw only their text: the row's background must go under them.
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CLIPCHILDREN));
  // Binds the custom controls to the template's items; Layout returns early until the name label
  // is bound.
  m_lblName.SubclassDlgItem(IDC_ITEM_NAME, *this);
  m_lblAddress.SubclassDlgItem(IDC_ITEM_ADDRESS, *this);
  m_btnConnect.SubclassDlgItem(IDC_ITEM_CONNECT, *this);
  m_btnSpare.SubclassDlgItem(IDC_ITEM_SPARE, *this);
  m_btnLock.SubclassDlgItem(IDC_ITEM_LOCK, *this);
  m_btnRequest.SubclassDlgItem(IDC_ITEM_REQUEST, *this);
  m_btnConnect.SetImages(IDB_ITEM_CONNECT, IDB_ITEM_CONNECT);
  ::SetWindowTextW(m_btnConnect.Hwnd(), LoadText(IDS_CONNECT).c_str());
  m_btnConnect.m_bForwardClick = true;
  m_btnLock.SetImages(IDB_ITEM_LOCK, IDB_ITEM_LOCK);
  m_btnLock.m_bHandCursor = false;
  m_btnRequest.SetImages(IDB_ITEM_REQUEST, IDB_ITEM_REQUEST);
  // The address line starts hidden and appears when the row is selected, or at once when the row
  // has no host name (ShowAddressLine).
  m_btnRequest.Show(SW_HIDE);
  m_btnSpare.Show(SW_HIDE);
  m_lblAddress.Show(SW_HIDE);
  // Both labels draw in the row's text colour.
  m_lblName.m_crText = m_crText;
  m_lblAddress.m_crText = m_crText;
  return TRUE;
}

void CDeviceListItemDlg::SetDeviceRecord(const DeviceListEntry* entry) {
  // A null entry leaves the row as it was.
  if (entry == nullptr) return;
  m_entry = *entry;
  const std::string room = FieldText(m_entry.info.szRoomName);
  const std::string address = FieldText(m_entry.info.szIpAddress);
  m_lblName.SetText(Wide(room).c_str());
  m_lblAddress.SetText(Wide(address).c_str());
  // The lock stays visible only for units that ask for a password; Layout then lets the labels run
  // up to the connect button instead.
  if (m_entry.info.bPasswordRequired == 0) m_btnLock.Show(SW_HIDE);
  // These ANSI copies are what UpdateHostName and ShowAddressLine test for emptiness; an empty one
  // lets a later discovery fill it in.
  m_strHostName = Utf8ToAnsi(room);
  m_strIPAddr = Utf8ToAnsi(address);
  // EntryLinesFor decides from which of the two texts is empty which labels to show and how the
  // flags are set; kUnchanged leaves a label's visibility as it is.
  const EntryLines lines = EntryLinesFor(room.empty(), address.empty());
  if (lines.nameLine != LineShow::kUnchanged) m_lblName.Show(lines.nameLine == LineShow::kShown ? SW_SHOW : SW_HIDE);
  if (lines.addressLine != LineShow::kUnchanged)
    m_lblAddress.Show(lines.addressLine == LineShow::kShown ? SW_SHOW : SW_HIDE);
  m_bShowHostName = lines.showHostName ? 1 : 0;
  m_bShowingAddress = lines.showingAddress ? 1 : 0;
  // Relayout at once, since the label rectangles depend on the two flags just set.
  const RECT r = ClientRect();
  Layout(r.right, r.bottom);
}

// Maps the link status to one of the button's three looks; a kUnchanged result leaves the button
// untouched and unrepainted. Returns 0 in every case.
int CDeviceListItemDlg::SetStatus(int status) {
  switch (EntryButtonFor(status)) {
    case EntryButton::kConnect: {
      ::SetWindowTextW(m_btnConnect.Hwnd(), LoadText(IDS_CONNECT).c_str());
      m_btnConnect.SetImages(IDB_ITEM_CONNECT, IDB_ITEM_CONNECT);
      // HasConnectedItem reads the flag from another thread under the lock.
      ListLock lock(m_pList->ListMutex());
      // Only the Connect look clears the flag; Connecting leaves it as it was.
      m_bConnected = 0;
      break;
    }
    case EntryButton::kConnecting:
      ::SetWindowTextW(m_btnConnect.Hwnd(), LoadText(IDS_CONNECTING).c_str());
      m_btnConnect.SetImages(IDB_ITEM_CONNECT, IDB_ITEM_CONNECT);
      break;
    case EntryButton::kDisconnect:
      ::SetWindowTextW(m_btnConnect.Hwnd(), LoadText(IDS_DISCONNECT).c_str());
      m_btnConnect.SetImages(IDB_ITEM_DISCONNECT, IDB_ITEM_DISCONNECT);
      {
        // A link that comes up after the entry gave up connecting: a click
        // on the button disconnects, as it reads.
        ListLock lock(m_pList->ListMutex());
        m_bConnected = 1;
      }
      break;
    case EntryButton::kUnchanged:
      return 0;
  }
  m_btnConnect.Invalidate();
  return 0;
}

void CDeviceListItemDlg::SendConnectRequest() {
  ui::WaitCursor wait;
  const std::string address = FieldText(m_entry.info.szIpAddress);
  ListSendConnectRequest(address);
  ListSendConnectRequest(address);
}

namespace {

// Keeps this entry alive while a call that may pump messages (the modal
// prompt) runs: the list may remove the entry meanwhile and frees it only
// when the outermost such call has ended.
class ConnectDepth {
 public:
  // Counts one nesting level; the destructor that brings the count back to zero releases the row
  // if the list marked it for deletion meanwhile. ConnectDevice and FinishConnect each hold one,
  // so a FinishConnect called from ConnectDevice runs at depth 2 and only ConnectDevice's exit can
  // release.
  ConnectDepth(CDeviceListItemDlg* item, int& depth, const bool& deletePending, CDeviceListDlg* list)
      : m_item(item), m_depth(depth), m_deletePending(deletePending), m_list(list) {
    ++m_depth;
  }
  ~ConnectDepth() {
    if (--m_depth == 0 && m_deletePending) m_list->ReleaseEntry(m_item);
  }
  ConnectDepth(const ConnectDepth&) = delete;
  ConnectDepth& operator=(const ConnectDepth&) = delete;

 private:
  CDeviceListItemDlg* m_item;
  int& m_depth;
  const bool& m_deletePending;
  CDeviceListDlg* m_list;
};

}  // namespace

int CDeviceListItemDlg::ConnectDevice(int mode) {
  const ConnectDepth depth(this, m_nConnectDepth, m_bDeletePending, m_pList);
  DeviceInfo& info = m_entry.info;

  // Only a click on the row's own button for an auto-connect unit that is not connected consults
  // the dongle. Without the dongle's volume in the last scan, the admin password is cleared.
  // Otherwise the record's admin password fills an empty field, but only when its receiver name
  // matches the room name.
  if (mode == 1 && info.bAutoConnect != 0 && m_bConnected == 0) {
    if (ListDongleVolumeFound(static_cast<std::uint16_t>(info.nDongleVid),
                              static_cast<std::uint16_t>(info.nDonglePid)) == 0) {
      SetFieldText(info.szAdminPassword, "");
    } else {
      DongleRecordTexts texts = ListDongleRecord();
      // The record's receiver name is kept in the ANSI code page; the room
      // name comes UTF-8 from discovery. Compared as the search's match does.
      if (texts.receiverName != Utf8ToAnsi(FieldText(info.szRoomName))) {
        SetFieldText(info.szAdminPassword, "");
      } else if (info.szAdminPassword[0] == '\0') {
        SetFieldText(info.szAdminPassword, texts.adminPassword);
      }
      // The record's secrets are wiped from this copy whichever way the name test went.
      SecureWipe(texts.adminPassword);
      SecureWipe(texts.wifiKey);
      SecureWipe(texts.wifiKeyUtf8);
    }
  }

  // Posted, not sent: these run from the message loop after this call. When the name line is
  // hidden, the button-down selects the row through WindowProc, which shows its address line.
  if (m_bShowHostName == 0) Post(WM_LBUTTONDOWN, MK_LBUTTON, 0);
  Post(WM_LBUTTONUP, 0, 0);
  SendConnectRequest();

  // With stored passwords to try, the connect finishes later in OnPasswordVerdict. With none,
  // FinishConnect below gets passed=false and so prompts at once for a password-protected unit,
  // unless mode is 100.
  if (info.bPasswordRequired != 0 && m_bConnected == 0 &&
      (info.szPassword[0] != '\0' || info.szAdminPassword[0] != '\0')) {
    // A second click while the check runs waits for the same verdict.
    if (!m_bChecking) StartPasswordCheck(mode);
    return 0;
  }
  return FinishConnect(mode, kVerdictAccepted, false);
}

// The lambda captures stored by value, so the worker holds its own copy: this one is wiped right
// after the hand-over, the worker's after VerifyStoredPassword returns.
void CDeviceListItemDlg::StartPasswordCheck(int mode) {
  const DeviceInfo& info = m_entry.info;
  StoredCredentials stored;
  stored.address = FieldText(info.szIpAddress);
  stored.password = FieldText(info.szPassword);
  stored.admin = FieldText(info.szAdminPassword);
  stored.serial = FieldText(info.szDongleSerial);
  stored.asRecord = info.bAutoConnect != 0;
  // Set before the worker starts, so that a second click in ConnectDevice and a stale verdict in
  // OnPasswordVerdict both see it.
  m_bChecking = true;
  m_btnConnect.Enable(false);
  // The worker has only copies and the closing flag: the entry may go
  // meanwhile, and then the verdict goes nowhere.
  const HWND wnd = m_hWnd;
  m_pList->RunInBackground([stored, closing = m_pClosing, wnd, mode]() mutable {
    // The cancel test reads the shared closing flag that OnDestroy sets, so the check can give up
    // once the row is destroyed.
    const int verdict = VerifyStoredPassword(PasswordLink(), stored, [&closing] { return closing->load(); });
    SecureWipe(stored.password);
    SecureWipe(stored.admin);
    ::PostMessageW(wnd, kMsgPasswordVerdict, static_cast<WPARAM>(verdict), static_cast<LPARAM>(mode));
  });
  SecureWipe(stored.password);
  SecureWipe(stored.admin);
}

void CDeviceListItemDlg::OnPasswordVerdict(int verdict, int mode) {
  // A verdict that arrives when no check is running is dropped.
  if (!m_bChecking) return;
  m_bChecking = false;
  m_btnConnect.Enable(true);
  // Connected by another way meanwhile: this check's connect is void.
  if (m_bConnected != 0) return;
  FinishConnect(mode, verdict, verdict == kVerdictAccepted);
}

// passed is true only for an accepted background verdict. ConnectDevice's direct path passes
// false, so a password-protected unit still gets the prompt, with kVerdictAccepted as its
// m_nLastResult.
int CDeviceListItemDlg::FinishConnect(int mode, int verdict, bool passed) {
  const ConnectDepth depth(this, m_nConnectDepth, m_bDeletePending, m_pList);
  DeviceInfo& info = m_entry.info;
  // Mode 100 skips the prompt and goes straight to the hand-over.
  if (info.bPasswordRequired != 0 && m_bConnected == 0 && !passed && mode != 100) {
    m_pwdDlg.m_crBackground = RGB(255, 255, 255);
    m_pwdDlg.SetDevice(Wide(FieldText(info.szIpAddress)), Wide(FieldText(info.szRoomName)));
    // The prompt opens with the note the stored passwords' check earned.
    m_pwdDlg.m_nLastResult = verdict;
    const INT_PTR result = m_pwdDlg.Run(::GetAncestor(m_hWnd, GA_ROOT));
    // If the list removed the row while the modal prompt ran, the connect is dropped even on OK.
    if (m_bDeletePending || result != IDOK) {
      m_pwdDlg.WipePassword();
      return -1;
    }
    // The typed password is narrowed to ANSI into the entry; both the dialog's copy and the local
    // one are wiped.
    std::string typed = WideToAnsi(FromWString(m_pwdDlg.m_strPassword));
    m_pwdDlg.WipePassword();
    SetFieldText(info.szPassword, typed);
    SecureWipe(typed);
  }

  // The action toggles: an unconnected row connects and a connected one disconnects. The list is
  // told before the flag flips, so OnItemConnectChanged still sees the old m_bConnected.
  const bool connect = m_bConnected == 0;
  m_pList->OnItemConnectChanged(this, connect, m_entry);
  {
    ListLock lock(m_pList->ListMutex());
    m_bConnected = connect ? 1 : 0;
  }
  ::Sleep(50);
  m_pList->Relayout();
  return 0;
}

// Fills in at most one missing field per call: an empty host name takes hostName, otherwise an
// empty address takes address. When both are known nothing changes, and null arguments count as
// empty text.
void CDeviceListItemDlg::UpdateHostName(const char* address, const char* hostName) {
  const std::string addressText = address != nullptr ? address : "";
  const std::string host = hostName != nullptr ? hostName : "";
  if (!m_strHostName.empty() && !m_strIPAddr.empty()) return;
  if (m_strHostName.empty()) {
    m_bShowHostName = 1;
    m_strHostName = host;
    SetFieldText(m_entry.info.szRoomName, host);
    m_lblName.SetText(Wide(host).c_str());
    m_lblName.Show(SW_SHOW);
  } else if (m_strIPAddr.empty()) {
    SetFieldText(m_entry.info.szIpAddress, addressText);
    m_lblAddress.SetText(Wide(addressText).c_str());
    m_strIPAddr = addressText;
  }
  const RECT r = ClientRect();
  Layout(r.right, r.bottom);
}

void CDeviceListItemDlg::ShowAddressLine(int showCommand) {
  // A row without an address ignores the call. A row without a host name keeps its address shown
  // whatever showCommand says, since that is its only line.
  if (m_strIPAddr.empty()) return;
  const int cmd = m_strHostName.empty() ? SW_SHOW : showCommand;
  m_lblAddress.Show(cmd);
  m_bShowingAddress = cmd != SW_HIDE ? 1 : 0;
  const RECT r = ClientRect();
  Layout(r.right, r.bottom);
}

// The lock and request images step by half the offset, so offset 4 picks IDB_ITEM_LOCK + 2. Fonts
// are set only when the list has an owner.
int CDeviceListItemDlg::SetImageOffset(int offset) {
  m_nImageOffset = offset;
  if (IDeviceListOwner* owner = m_pList->Owner()) {
    m_lblName.SetOwnFont(owner->FontH2());
    m_lblAddress.SetOwnFont(owner->FontH2());
    m_btnConnect.m_hTextFont = owner->FontH2();
  }
  m_btnLock.SetImages(IDB_ITEM_LOCK + offset / 2, IDB_ITEM_LOCK + offset / 2);
  m_btnRequest.SetImages(IDB_ITEM_REQUEST + offset / 2, IDB_ITEM_REQUEST + offset / 2);
  const RECT r = ClientRect();
  Layout(r.right, r.bottom);
  return 0;
}

void CDeviceListItemDlg::OnSize(UINT, int cx, int cy) { Layout(cx, cy); }

void CDeviceListItemDlg::Layout(int cx, int cy) {
  if (!m_lblName.IsBound()) return;
  const float s0 = m_pList->DpiScaleCopy();
  IDeviceListOwner* owner = m_pList->Owner();
  // Without an owner the line height falls back to 15.
  const int lineH = owner != nullptr ? owner->FontHeight2() : 15;
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  const ListRect button = EntryButtonRect(cx, cy, s0);
  ::SetWindowPos(m_btnConnect.Hwnd(), nullptr, button.x, button.y, button.cx, button.cy, flags);
  const int gap = static_cast<int>(5 * s0);
  const int lockW = m_btnLock.GetImageWidth(), lockH = m_btnLock.GetImageHeight();
  const int lockX = button.x - (gap + lockW);
  ::SetWindowPos(m_btnLock.Hwnd(), nullptr, lockX, (cy - lockH) / 2, lockW, lockH, flags);
  const int reqW = m_btnRequest.GetImageWidth(), reqH = m_btnRequest.GetImageHeight();
  const int reqX = lockX - (gap + reqW);
  ::SetWindowPos(m_btnRequest.Hwnd(), nullptr, reqX, (cy - reqH) / 2, reqW, reqH, flags);
  // The labels end before the lock (or the button), whose pictures would cover them.
  const bool lockShown = (::GetWindowLongPtrW(m_btnLock.Hwnd(), GWL_STYLE) & WS_VISIBLE) != 0;
  const int labelsEnd = (lockShown ? lockX : button.x) - gap;
  const EntryLabelRects r =
      EntryLabelLayout(cx, cy, s0, lineH, m_bShowingAddress != 0, m_bShowHostName != 0, labelsEnd);
  ::SetWindowPos(m_lblName.Hwnd(), nullptr, r.name.x, r.name.y, r.name.cx, r.name.cy, flags);
  ::SetWindowPos(m_lblAddress.Hwnd(), nullptr, r.address.x, r.address.y, r.address.cx, r.address.cy, flags);
  Invalidate();
}

// Moves the list's single selection here: the previously selected row hides its address line and
// this one shows its own. A click on the already selected row only takes focus.
void CDeviceListItemDlg::OnSelect() {
  ::SetFocus(m_hWnd);
  CDeviceListItemDlg* previous = m_pList->m_pSelectedItem;
  if (previous == this) return;
  if (previous != nullptr) {
    previous->ShowAddressLine(SW_HIDE);
    previous->Invalidate();
  }
  m_pList->m_pSelectedItem = this;
  ShowAddressLine(SW_SHOW);
  Invalidate();
}

bool CDeviceListItemDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_ITEM_CONNECT && code == BN_CLICKED) {
    // Mode 1 is the only mode in which ConnectDevice consults the dongle.
    ConnectDevice(1);
    return true;
  }
  if (id == IDC_ITEM_REQUEST && code == BN_CLICKED) {
    SendConnectRequest();
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

// Sets both flags; the shared atomic one is what a running check's worker reads, since the worker
// may outlive the row.
void CDeviceListItemDlg::OnDestroy() {
  m_bClosing = 1;
  m_pClosing->store(true);
}

// Enter, Escape and Space presses are reported as handled, so the dialog's own keyboard handling
// does not get them.
bool CDeviceListItemDlg::PreTranslateMessage(MSG& msg) {
  return ui::IsKeyDown(msg, VK_RETURN) || ui::IsKeyDown(msg, VK_ESCAPE) || ui::IsKeyDown(msg, VK_SPACE);
}

// Builds the background off-screen and copies it to the screen in one blit. The bitmap is remade
// when it is null or the client size changed, filled, then overlaid with the list's composed
// background at this row's place. Returning TRUE keeps the default erase off.
BOOL CDeviceListItemDlg::OnEraseBkgnd(HDC dc) {
  const RECT client = ClientRect();
  const int cx = client.right, cy = client.bottom;
  if (cx <= 0 || cy <= 0) return TRUE;
  if (m_background.IsNull() || m_background.Width() != cx || m_background.Height() != cy) m_background.Create(cx, cy);
  if (m_background.IsNull()) return TRUE;
  ui::Brush red(::CreateSolidBrush(RGB(255, 0, 0)));
  ::FillRect(m_background.Dc(), &client, red.Get());
  const ui::DibSection& composed = m_pList->ComposedBackground();
  if (!composed.IsNull()) {
    const RECT r = RectInParent();
    ::BitBlt(m_background.Dc(), 0, 0, cx, cy, composed.Dc(), r.left, r.top, SRCCOPY);
  }
  ::BitBlt(dc, 0, 0, cx, cy, m_background.Dc(), 0, 0, SRCCOPY);
  return TRUE;
}

LRESULT CDeviceListItemDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_LBUTTONDOWN:
      OnSelect();
      return 0;
    case kMsgPasswordVerdict:
      OnPasswordVerdict(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    // Nothing is drawn here; the row's look comes from OnEraseBkgnd and the child controls.
    case WM_PAINT: {
      ui::PaintDC paint(m_hWnd);
      return 0;
    }
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
