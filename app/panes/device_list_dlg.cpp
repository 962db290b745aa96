/*
 * Runs the device-list pane as a modeless dialog: one child row window per key in m_mapItems, a
 * scroll bar, a connect pane at the top and a searching animation with its cancel button. Commands
 * arrive as strings through OnListCommand. On the window's own thread they run at once through
 * RunCommand; from any other thread they are copied into m_posted and run later, when
 * kMsgListCommand reaches WindowProc. The list mutex guards the map and m_listOrder, and
 * m_postedLock guards only the queue. Layout places rows in the order the list-model helpers
 * derive from the connected flags and m_listOrder, and ComposeBackground paints the striped
 * backdrop into m_composed.
 */
#include "app/panes/device_list_dlg.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/dialog_text_win.h"
#include "app/logic/device_list_model.h"
#include "app/panes/device_list_item_dlg.h"
#include "app/panes/device_list_services.h"
#include "core/secure_wipe.h"
#include "core/win_util.h"
#include "resource.h"

namespace quorvex::app {
namespace {

// Truncates toward zero, so 47.9 becomes 47 rather than 48.
int ToInt(float v) { return static_cast<int>(v); }

}  // namespace

CDeviceListDlg::CDeviceListDlg(IDeviceListOwner* owner) : m_pOwner(owner) {}

CDeviceListDlg::~CDeviceListDlg() {
  // Commands that never ran take their copied records along.
  std::lock_guard<std::mutex> lock(m_postedLock);
  for (PostedCommand& c : m_posted) SecureWipe(&c.entry, sizeof c.entry);
}

bool CDeviceListDlg::Create(HWND parent) { return CreateModeless(IDD_DEVICE_LIST, parent); }

BOOL CDeviceListDlg::OnInitDialog() {
  ::SetDlgItemTextW(m_hWnd, IDC_LIST_CANCEL, LoadText(IDS_CANCEL).c_str());
  ::ShowWindow(GetItem(IDC_LIST_CANCEL), SW_HIDE);
  m_btnAnimation.SubclassDlgItem(IDC_LIST_ANIMATION, *this);
  // Both images start on the first search frame, and the button stays hidden until
  // ShowSearching(true).
  m_btnAnimation.SetImages(IDB_SEARCH_FRAME, IDB_SEARCH_FRAME);
  m_btnAnimation.Show(SW_HIDE);
  m_btnAnimation.m_bForwardClick = true;
  m_btnAnimation.m_bHandCursor = false;
  // The mutex is made once, so a repeated OnInitDialog keeps the handle that ListLock users
  // already hold.
  if (m_hListMutex.Handle() == nullptr) m_hListMutex.CreateOpenMutex();
  m_connectPane = ListMakeConnectPane(*this);
  if (m_hScrollBar == nullptr) {
    // Created with zero size and without WS_VISIBLE; Layout sizes it and shows it only when
    // ListScrollFor says so. The null check prevents a second bar.
    m_hScrollBar = ::CreateWindowExW(0, L"SCROLLBAR", L"", WS_CHILD | SBS_VERT, 0, 0, 0, 0, m_hWnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LIST_SCROLLBAR)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SetScrollPos(m_hScrollBar, SB_CTL, 0, TRUE);
  }
  // Cached copy of the scale; Layout uses it (as s0) for the connect-pane height and offsets, and
  // ComposeBackground uses it for stripe height.
  if (m_pOwner != nullptr) m_fDpiScale = m_pOwner->Scale();
  return TRUE;
}

void CDeviceListDlg::OnDestroy() {
  // Stopped first, so no animation frame is set on a button that is being torn down.
  KillTimer(TIMER_SEARCH_ANIMATION);
  m_connectPane.reset();
  {
    ListLock lock(m_hListMutex.Handle());
    // true also removes connected rows, unlike the delete-all command, which keeps them.
    DeleteAllItems(true);
    m_listOrder.clear();
  }
  // The entries went first: a check still out has its closing flag set.
  m_checks.WaitAll();
}

int CDeviceListDlg::OnListCommand(const char* command, int key, const DeviceListEntry* entry, int mode) {
  if (command == nullptr) return 0;
  // Entries are windows of the GUI thread. Another thread never waits for it
  // (the GUI thread may be waiting for that thread, as the shutdown does):
  // the count is read under the lock, anything else is posted with copies
  // of its arguments and runs in turn; the caller gets 0.
  if (m_hWnd != nullptr && ::GetWindowThreadProcessId(m_hWnd, nullptr) != ::GetCurrentThreadId()) {
    // Answered at once because it needs only the map under the lock, not a window.
    if (std::strcmp(command, "ON_COMMAND_ITEM_COUNT") == 0) {
      ListLock lock(m_hListMutex.Handle());
      return static_cast<int>(m_mapItems.size());
    }
    {
      std::lock_guard<std::mutex> lock(m_postedLock);
      PostedCommand& posted = m_posted.emplace_back();
      posted.command = command;
      posted.key = key;
      posted.hasEntry = entry != nullptr;
      // Copied by value, so the caller's record may change or vanish after return. The copy is
      // wiped after it runs or when the pane is destroyed.
      if (entry != nullptr) posted.entry = *entry;
      posted.mode = mode;
    }
    // One message per queued command, but RunPostedCommands drains the whole queue, so later
    // messages may find it empty and return at once.
    Post(kMsgListCommand);
    return 0;
  }
  // Same thread: runs directly, and its real result goes back to the caller.
  return RunCommand(command, key, entry, mode);
}

void CDeviceListDlg::RunPostedCommands() {
  // Each in turn, taken out first: a command may pump messages (a prompt).
  for (;;) {
    PostedCommand c;
    {
      std::lock_guard<std::mutex> lock(m_postedLock);
      if (m_posted.empty()) return;
      c = std::move(m_posted.front());
      // Wipes the queued slot before popping it; the working copy c is wiped separately after its
      // run.
      SecureWipe(&m_posted.front().entry, sizeof m_posted.front().entry);
      m_posted.pop_front();
    }
    RunCommand(c.command.c_str(), c.key, c.hasEntry ? &c.entry : nullptr, c.mode);
    SecureWipe(&c.entry, sizeof c.entry);
  }
}

int CDeviceListDlg::RunCommand(const char* command, int key, const DeviceListEntry* entry, int mode) {
  // Commands match by exact string; an unknown one does nothing and returns 0.
  const std::string cmd = command;
  if (cmd == "ON_COMMAND_ADD_ITEM") {
    // A duplicate key returns 0 and leaves the existing row untouched.
    if (FindItem(key) != nullptr) return 0;
    auto* item = new CDeviceListItemDlg(this);
    if (!item->Create(m_hWnd)) {
      delete item;
      return 0;
    }
    ::SetWindowLongPtrW(item->Hwnd(), GWL_STYLE, ::GetWindowLongPtrW(item->Hwnd(), GWL_STYLE) | WS_CLIPSIBLINGS);
    item->Show(SW_SHOW);
    item->m_nKey = key;
    if (entry != nullptr) {
      item->SetDeviceRecord(entry);
      if (m_pOwner != nullptr) item->SetImageOffset(m_pOwner->ImageOffset());
    }
    // Only the map and order updates take the lock; window creation above runs without it.
    ListLock lock(m_hListMutex.Handle());
    m_mapItems[key] = item;
    MoveToFront(key);
    // A search round adds many: each add laying out every row is quadratic.
    if (m_bLayoutHeld) {
      m_bLayoutDue = true;
    } else {
      Relayout();
    }
    return 1;
  }
  if (cmd == "ON_COMMAND_DELETE_ITEM") {
    ListLock lock(m_hListMutex.Handle());
    // DeleteItem lays out again itself, and an unknown key is a no-op.
    DeleteItem(key);
    return 0;
  }
  if (cmd == "ON_COMMAND_DELETE_ALL_ITEM") {
    {
      ListLock lock(m_hListMutex.Handle());
      // false keeps connected rows, so the connected unit stays listed.
      DeleteAllItems(false);
      Relayout();
    }
    // Repaints after the lock is released.
    Invalidate();
    return 0;
  }
  if (cmd == "ON_COMMAND_MODIFY_ITEM") {
    ListLock lock(m_hListMutex.Handle());
    CDeviceListItemDlg* item = FindItem(key);
    // A missing key or a null entry is ignored silently.
    if (item != nullptr && entry != nullptr) {
      item->SetDeviceRecord(entry);
      item->Invalidate();
    }
    return 0;
  }
  if (cmd == "ON_COMMAND_ITEM_COUNT") {
    ListLock lock(m_hListMutex.Handle());
    return static_cast<int>(m_mapItems.size());
  }
  if (cmd == "ON_COMMAND_ITEM_REFRESH") {
    {
      ListLock lock(m_hListMutex.Handle());
      Relayout();
    }
    Invalidate();
    return 1;
  }
  if (cmd == "ON_COMMAND_ITEM_FRONT") {
    ListLock lock(m_hListMutex.Handle());
    MoveToFront(key);
    return 1;
  }
  if (cmd == "ON_COMMAND_DISCONNECT" || cmd == "ON_COMMAND_CONNECT") {
    const bool disconnect = cmd == "ON_COMMAND_DISCONNECT";
    // Only the key leaves the lock: the entry is found again on this thread
    // right before the call, and ConnectDevice keeps itself alive while it runs.
    int found = 0;
    bool any = false;
    {
      ListLock lock(m_hListMutex.Handle());
      for (const auto& [k, item] : m_mapItems) {
        // DISCONNECT ignores key and takes the first connected row in key order; CONNECT needs the
        // given key and a row that is not yet connected. With {3: connected, 7: not}, DISCONNECT
        // returns 3, CONNECT 7 returns 1 and CONNECT 3 returns 0.
        if (disconnect ? item->m_bConnected != 0 : (k == key && item->m_bConnected == 0)) {
          found = k;
          any = true;
          break;
        }
      }
    }
    if (!any) return 0;
    CDeviceListItemDlg* item = FindItem(found);
    // Disconnect passes mode 0; connect passes the caller's mode.
    if (item != nullptr) item->ConnectDevice(disconnect ? 0 : mode);
    return disconnect ? found : 1;
  }
  if (cmd == "ON_COMMAND_CLEAR_AUTO_CONNECT_PWD") {
    ListLock lock(m_hListMutex.Handle());
    CDeviceListItemDlg* item = FindItem(key);
    // Only auto-connect entries lose their stored password, and the whole buffer is zeroed.
    if (item != nullptr && item->m_entry.info.bAutoConnect != 0)
      std::memset(item->m_entry.info.szAdminPassword, 0, sizeof item->m_entry.info.szAdminPassword);
    return 0;
  }
  return 0;
}

CDeviceListItemDlg* CDeviceListDlg::FindItem(int key) {
  auto it = m_mapItems.find(key);
  return it != m_mapItems.end() ? it->second : nullptr;
}

void CDeviceListDlg::Relayout() {
  // Counts every layout pass; LayoutCount exposes the count.
  ++m_nLayouts;
  const RECT r = ClientRect();
  Layout(r.right, r.bottom);
}

void CDeviceListDlg::HoldLayout(bool hold) {
  m_bLayoutHeld = hold;
  // Letting go lays out only when an add was deferred: twenty adds while held cost one Layout
  // instead of twenty.
  if (hold || !m_bLayoutDue) return;
  m_bLayoutDue = false;
  ListLock lock(m_hListMutex.Handle());
  Relayout();
}

void CDeviceListDlg::DestroyEntry(CDeviceListItemDlg* item) {
  // Clears the pane's pointers first, so neither can point at a freed row.
  if (item == m_pActiveItem) m_pActiveItem = nullptr;
  if (item == m_pSelectedItem) m_pSelectedItem = nullptr;
  // An open prompt goes with its entry.
  if (item->PromptWindow() != nullptr) item->m_pwdDlg.EndDialog(IDCANCEL);
  item->DestroyWindow();
  // If ConnectDevice is still running for this row, only its window goes now; ReleaseEntry frees
  // the object later.
  if (item->InConnect()) {
    item->MarkDeletePending();
    return;
  }
  delete item;
}

void CDeviceListDlg::ReleaseEntry(CDeviceListItemDlg* item) { delete item; }

void CDeviceListDlg::DeleteItem(int key) {
  CDeviceListItemDlg* item = FindItem(key);
  if (item == nullptr) return;
  // Removed from the order and the map before destruction, so a layout triggered meanwhile cannot
  // reach it.
  m_listOrder.remove(key);
  m_mapItems.erase(key);
  DestroyEntry(item);
  Relayout();
}

void CDeviceListDlg::DeleteAllItems(bool alsoConnected) {
  std::map<int, bool> connected;
  for (const auto& [key, item] : m_mapItems) connected[key] = item->m_bConnected != 0;
  // ListKeysToRemove picks the keys from a snapshot of the connected flags; the map is then edited
  // per key, never while it is being iterated.
  for (int key : ListKeysToRemove(connected, alsoConnected)) {
    CDeviceListItemDlg* item = m_mapItems[key];
    m_listOrder.remove(key);
    m_mapItems.erase(key);
    DestroyEntry(item);
  }
  // The selection is cleared even when connected rows remain.
  m_pSelectedItem = nullptr;
}

void CDeviceListDlg::MoveToFront(int key) { ListMoveToFront(m_listOrder, key); }

void CDeviceListDlg::ShowInOrder(const std::vector<int>& keys) {
  ListLock lock(m_hListMutex.Handle());
  ListShowInOrder(m_listOrder, keys);
}

int CDeviceListDlg::OnItemConnectChanged(CDeviceListItemDlg* item, bool connect, DeviceListEntry entry) {
  if (connect) {
    // Only one row stays active: the previous active row's status is reset to 0.
    if (m_pActiveItem != nullptr && m_pActiveItem != item) m_pActiveItem->SetStatus(0);
    m_pActiveItem = item;
  } else {
    m_pActiveItem = nullptr;
  }
  // The owner is told before the row moves, with the entry passed by value.
  if (m_pOwner != nullptr) m_pOwner->ConnectToDevice(connect, entry);
  if (connect) {
    {
      ListLock lock(m_hListMutex.Handle());
      MoveToFront(item->m_nKey);
    }
    // Scroll returns to the top after the connected row moves to the front of the order.
    m_nScrollPos = 0;
    ::SetScrollPos(m_hScrollBar, SB_CTL, 0, TRUE);
    Relayout();
  }
  return 0;
}

void CDeviceListDlg::ShowSearching(bool show) {
  if (show) {
    m_nAnimFrame = 0;
    const int rounds = m_pOwner != nullptr ? m_pOwner->SearchRounds() : 1;
    // 400 ms per frame per search round, so 2 rounds give 800 ms. Zero or negative rounds count as
    // 1, and a missing owner means 1.
    SetTimer(TIMER_SEARCH_ANIMATION, static_cast<UINT>(400 * (rounds > 0 ? rounds : 1)));
  } else {
    KillTimer(TIMER_SEARCH_ANIMATION);
  }
  ::ShowWindow(GetItem(IDC_LIST_CANCEL), show ? SW_SHOW : SW_HIDE);
  m_btnAnimation.Show(show ? SW_SHOW : SW_HIDE);
}

void CDeviceListDlg::OnStopSearch() {
  // The searching view stays up until ShowSearching(false) is called.
  if (m_pOwner != nullptr) m_pOwner->StopSearch();
}

int CDeviceListDlg::HasConnectedItem() {
  // Locked, because other threads call this.
  ListLock lock(m_hListMutex.Handle());
  for (const auto& [key, item] : m_mapItems)
    if (item->m_bConnected != 0) return 1;
  return 0;
}

int CDeviceListDlg::SetImageOffset(int offset) {
  if (m_pOwner != nullptr) m_btnAnimation.m_hTextFont = m_pOwner->FontH1();
  if (m_connectPane != nullptr) m_connectPane->SetImageOffset(offset);
  ListLock lock(m_hListMutex.Handle());
  for (const auto& [key, item] : m_mapItems) item->SetImageOffset(offset);
  return 0;
}

int CDeviceListDlg::UpdateConnectedItem(const char* address, const char* hostName) {
  ListLock lock(m_hListMutex.Handle());
  for (const auto& [key, item] : m_mapItems) {
    if (item->m_bConnected != 0) {
      // Only the first connected row in key order is updated; returns 0 when none is connected.
      item->UpdateHostName(address, hostName);
      return 1;
    }
  }
  return 0;
}

int CDeviceListDlg::MarkVersionNoticeShown() {
  ListLock lock(m_hListMutex.Handle());
  for (const auto& [key, item] : m_mapItems) {
    if (item->m_bConnected != 0) {
      item->m_entry.info.bVersionNoticeShown = 1;
      return 1;
    }
  }
  return 0;
}

int CDeviceListDlg::CloseAllPrompts() {
  ListLock lock(m_hListMutex.Handle());
  for (const auto& [key, item] : m_mapItems)
    if (item->PromptWindow() != nullptr) ::PostMessageW(item->PromptWindow(), WM_CLOSE, 0, 0);
  return 0;
}

bool CDeviceListDlg::ConnectByAddress(const char* address) {
  // Needs a non-empty address and a created connect pane before handing the address on.
  if (address == nullptr || *address == '\0' || m_connectPane == nullptr || m_connectPane->Window() == nullptr)
    return false;
  m_connectPane->ConnectTo(address);
  return false;
}

void CDeviceListDlg::OnSize(UINT, int cx, int cy) { Layout(cx, cy); }

void CDeviceListDlg::Layout(int cx, int cy) {
  // A zero size, as when minimized, or a missing scroll bar skips layout.
  if (cx <= 0 || cy <= 0 || m_hScrollBar == nullptr) return;
  // s is the owner's current scale and s0 the cached copy; heights tied to the connect pane use
  // s0.
  const float s = m_pOwner != nullptr ? m_pOwner->Scale() : m_fDpiScale;
  const float s0 = m_fDpiScale;
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  const float fcx = static_cast<float>(cx), fcy = static_cast<float>(cy);
  if (m_connectPane != nullptr && m_connectPane->Window() != nullptr)
    ::SetWindowPos(m_connectPane->Window(), nullptr, 0, 0, cx, ToInt(32 * s0), flags);
  const int cancelW = ToInt(78 * s);
  // Height stays at 30 px below scale 2: s=1.5 gives 30, and s=2 gives 60.
  const int cancelH = s >= 2 ? ToInt(30 * s) : 30;
  ::SetWindowPos(GetItem(IDC_LIST_CANCEL), nullptr, ToInt((fcx - 78 * s) * 0.5f),
                 ToInt((fcy - 32 * s) / 3 * 2 + 32 * s0), cancelW, cancelH, flags);
  const int animW = m_btnAnimation.GetImageWidth(), animH = m_btnAnimation.GetImageHeight();
  ::SetWindowPos(m_btnAnimation.Hwnd(), nullptr, (cx - animW) / 2, ToInt((fcy - 32 * s) / 3 + 32 * s0), animW, animH,
                 flags);

  const int count = static_cast<int>(m_mapItems.size());
  m_nPageSize = kListPageSize;
  const ListScrollState bar = ListScrollFor(count, m_nScrollPos);
  // The clamped position is stored back, so a shrinking list never leaves the view scrolled past
  // its end.
  m_nScrollPos = bar.position;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_POS;
  info.nMin = 0;
  info.nMax = bar.rangeMax;
  info.nPos = bar.position;
  ::SetScrollInfo(m_hScrollBar, SB_CTL, &info, TRUE);
  ::ShowWindow(m_hScrollBar, bar.barShown ? SW_SHOW : SW_HIDE);
  m_nBarWidth = bar.barWidth;
  const ListRect sb = ListScrollBarRect(cx, cy, s, s0);
  ::SetWindowPos(m_hScrollBar, nullptr, sb.x, sb.y, sb.cx, sb.cy, flags);

  std::map<int, bool> connected;
  for (const auto& [key, item] : m_mapItems) connected[key] = item->m_bConnected != 0;
  // rows[i] lands in slot i, in the order ListRowOrder derives from the connected flags and
  // m_listOrder.
  const std::vector<int> rows = ListRowOrder(connected, m_listOrder);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ListRect r = ListRowRect(static_cast<int>(i), cx, s, s0, m_nScrollPos, m_nBarWidth);
    HWND entry = m_mapItems[rows[i]]->Hwnd();
    RECT was{};
    ::GetWindowRect(entry, &was);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&was), 2);
    // The screen rectangle is mapped into pane coordinates for comparison, and rows already in
    // place are skipped without a redraw.
    if (was.left == r.x && was.top == r.y && was.right - was.left == r.cx && was.bottom - was.top == r.cy) continue;
    // A moved row is painted anew: its old pixels were elsewhere, or clipped
    // away above the view, and its background is the row tint of its new place.
    ::SetWindowPos(entry, nullptr, r.x, r.y, r.cx, r.cy, flags | SWP_NOCOPYBITS);
    ::RedrawWindow(entry, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

void CDeviceListDlg::OnVScroll(int code, int pos) {
  const int count = static_cast<int>(m_mapItems.size());
  // ListScrollApply turns the scroll code and thumb position into a new position for this row
  // count.
  m_nScrollPos = ListScrollApply(m_nScrollPos, code, pos, count);
  ::SetScrollPos(m_hScrollBar, SB_CTL, m_nScrollPos, TRUE);
  Relayout();
}

void CDeviceListDlg::OnTimer(UINT_PTR id) {
  if (id != TIMER_SEARCH_ANIMATION) return Dialog::OnTimer(id);
  // Frame images have consecutive ids from IDB_SEARCH_FRAME; the index wraps, so with 8 frames it
  // runs 0 to 7 and back to 0.
  const UINT image = IDB_SEARCH_FRAME + static_cast<UINT>(m_nAnimFrame);
  m_btnAnimation.SetImages(image, image);
  m_btnAnimation.InvalidateInParent();
  m_nAnimFrame = (m_nAnimFrame + 1) % IDB_SEARCH_FRAME_COUNT;
}

bool CDeviceListDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_LIST_CANCEL && code == BN_CLICKED) {
    OnStopSearch();
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

bool CDeviceListDlg::PreTranslateMessage(MSG& msg) {
  // Escape and Enter are swallowed, so they never reach the dialog's OK and Cancel handling.
  return ui::IsKeyDown(msg, VK_ESCAPE) || ui::IsKeyDown(msg, VK_RETURN);
}

void CDeviceListDlg::ComposeBackground(int cx, int cy) {
  // The bitmap is rebuilt only when the size changes.
  if (m_composed.IsNull() || m_composed.Width() != cx || m_composed.Height() != cy) m_composed.Create(cx, cy);
  if (m_composed.IsNull()) return;
  HDC dc = m_composed.Dc();
  RECT all{0, 0, cx, cy};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  // Stripe height follows the cached scale: 1.5 gives 48 px.
  const int rowH = ToInt(32 * m_fDpiScale);
  if (rowH <= 0) return;
  const ui::DibSection* memory = m_pOwner != nullptr ? m_pOwner->MemoryBackground() : nullptr;
  const bool blend = memory != nullptr && !memory->IsNull();
  POINT origin{0, 0};
  if (blend) {
    HWND main = m_pOwner->MainWindow();
    // Maps the pane's origin into the main window's client coordinates, so the blend samples the
    // matching area of the main window's memory copy.
    if (main != nullptr) ::MapWindowPoints(m_hWnd, main, &origin, 1);
  }
  // Over the main window's image, dark blue and black stripes alternate; without it, light blue
  // and white.
  ui::Brush tint(::CreateSolidBrush(blend ? RGB(34, 66, 105) : RGB(234, 244, 250)));
  ui::Brush other(::CreateSolidBrush(blend ? RGB(0, 0, 0) : RGB(255, 255, 255)));
  for (int k = 0, y = 0; y < cy; ++k, y += rowH) {
    RECT row{0, y, cx, y + rowH};
    ::FillRect(dc, &row, k % 2 == 0 ? tint.Get() : other.Get());
    if (blend) {
      // Even stripes blend at 217/255 and odd ones at 178/255, with the source sampled 10*scale px
      // lower.
      BLENDFUNCTION f{AC_SRC_OVER, 0, static_cast<BYTE>(k % 2 == 0 ? 217 : 178), 0};
      ::GdiAlphaBlend(dc, 0, y, cx, rowH, memory->Dc(), origin.x, origin.y + y + ToInt(10 * m_fDpiScale), cx, rowH, f);
    }
  }
}

BOOL CDeviceListDlg::OnEraseBkgnd(HDC dc) {
  const RECT client = ClientRect();
  if (client.right <= 0 || client.bottom <= 0) return TRUE;
  ComposeBackground(client.right, client.bottom);
  if (!m_composed.IsNull()) ::BitBlt(dc, 0, 0, client.right, client.bottom, m_composed.Dc(), 0, 0, SRCCOPY);
  // TRUE tells Windows the background is done, so no default erase paints over it.
  return TRUE;
}

LRESULT CDeviceListDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMsgListCommand:
      RunPostedCommands();
      return 0;
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_VSCROLL:
      if (reinterpret_cast<HWND>(lParam) == m_hScrollBar && m_hScrollBar != nullptr) {
        // Reacts only to its own scroll bar; HIWORD is cast to short for the position.
        OnVScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
      }
      break;
    case WM_MOUSEWHEEL: {
      const int count = static_cast<int>(m_mapItems.size());
      const int next = ListWheelApply(m_nScrollPos, GET_WHEEL_DELTA_WPARAM(wParam), count);
      // Lays out only when the position actually changes; the wheel message goes no further.
      if (next != m_nScrollPos) {
        m_nScrollPos = next;
        ::SetScrollPos(m_hScrollBar, SB_CTL, m_nScrollPos, TRUE);
        Relayout();
      }
      return 0;
    }
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex::app
