// CMainDlg: the search for base units, the list built from its result, the
// automatic Wi-Fi join and connection of the dongle's record, the typed and
// target addresses, the connect hand-over to the device manager and the link
// status applied to the window.
//
// Threads: the search runs on a thread of its own, discovery's receive
// threads only set two flags, and what the device manager's and the dongle's
// threads ask of the window is posted here with copied values. All list and
// window work runs on the GUI thread.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "app/host_dialog.h"
#include "app/logic/hub_logic.h"
#include "app/logic/main_window_logic.h"
#include "app/logic/search_logic.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/device_list_dlg.h"
#include "app/panes/device_list_item_dlg.h"
#include "app/panes/device_list_services.h"
#include "app/panes/device_search_dlg.h"
#include "app/panes/setting_dlg.h"
#include "app/panes/share_status_dlg.h"
#include "core/log.h"
#include "core/text.h"
#include "core/win_util.h"
#include "link/device_manager/device_manage.h"
#include "link/device_manager/target_address.h"
#include "link/net/device_search.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

constexpr int kStatusConnecting = 4;
constexpr int kStatusLinked = 5;
constexpr int kStatusSharing = 6;

// Over every search round of the run: the automatic Wi-Fi join's counters.
WifiJoinCounters g_wifiJoin;

bool Bit(int flags, int bit) { return ((flags >> bit) & 1) != 0; }

}  // namespace

// Discovery's receive threads see each new unit here; nothing else happens
// on them.
class CMainDlg::SearchFoundSink : public IDeviceFoundSink {
 public:
  explicit SearchFoundSink(CMainDlg& owner) : m_owner(owner) {}
  void OnDeviceFound(const DeviceInfo& info) override { m_owner.OnDeviceFound(info); }

 private:
  CMainDlg& m_owner;
};

// ---- threads handing work to the GUI thread ----

void CMainDlg::PostToGuiThread(std::function<void()> call) {
  HWND wnd = m_hMainWnd.load();
  if (wnd == nullptr || IsExiting()) return;
  {
    std::lock_guard<std::mutex> lock(m_csGuiCalls);
    m_guiCalls.push_back(std::move(call));
  }
  PostMessageW(wnd, kMsgRunOnGuiThread, 0, 0);
}

void CMainDlg::RunGuiCalls() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(m_csGuiCalls);
    calls.swap(m_guiCalls);
  }
  // Run without the lock: a call may post again.
  for (auto& call : calls) call();
}

// ---- the device list's commands ----
// Each runs on the GUI thread; the list takes its own lock, and no entry
// pointer is kept past it.

bool CMainDlg::ListExists() const { return m_pDeviceListDlg != nullptr && m_pDeviceListDlg->IsBound(); }

namespace {
int ListCommand(CDeviceListDlg* list, const char* command, std::uint32_t key, const DeviceListEntry* entry = nullptr,
                int mode = 0) {
  if (list == nullptr || !list->IsBound()) return 0;
  return list->OnListCommand(command, static_cast<int>(key), entry, mode);
}
}  // namespace

int CMainDlg::ListAddItem(const DeviceListEntry& entry) {
  QV_TEST_EVENT("list add %s %s", FieldText(entry.info.szRoomName).c_str(), FieldText(entry.info.szIpAddress).c_str());
  if (!ListExists()) return 1;
  return ListCommand(m_pDeviceListDlg, "ON_COMMAND_ADD_ITEM", entry.addressKey, &entry);
}

int CMainDlg::ListConnect(std::uint32_t key, int mode) {
  QV_TEST_EVENT("list connect %08x", key);
  return ListCommand(m_pDeviceListDlg, "ON_COMMAND_CONNECT", key, nullptr, mode);
}

std::uint32_t CMainDlg::ListDisconnect() {
  QV_TEST_EVENT("list disconnect");
  return static_cast<std::uint32_t>(ListCommand(m_pDeviceListDlg, "ON_COMMAND_DISCONNECT", 0));
}

void CMainDlg::ListDeleteItem(std::uint32_t key) {
  QV_TEST_EVENT("list delete %08x", key);
  ListCommand(m_pDeviceListDlg, "ON_COMMAND_DELETE_ITEM", key);
}

void CMainDlg::ListDeleteAll() {
  QV_TEST_EVENT("list delete all");
  ListCommand(m_pDeviceListDlg, "ON_COMMAND_DELETE_ALL_ITEM", 0);
}

void CMainDlg::ListItemFront(std::uint32_t key) {
  QV_TEST_EVENT("list front %08x", key);
  ListCommand(m_pDeviceListDlg, "ON_COMMAND_ITEM_FRONT", key);
}

void CMainDlg::ListShowInOrder(const std::vector<DeviceListEntry>& entries) {
  std::vector<int> keys;
  for (const DeviceListEntry& entry : entries) keys.push_back(static_cast<int>(entry.addressKey));
  if (ListExists()) m_pDeviceListDlg->ShowInOrder(keys);
}

void CMainDlg::ListRefresh() {
  ListCommand(m_pDeviceListDlg, "ON_COMMAND_ITEM_REFRESH", 0);
  // Logged once laid out: tests read the entries' places as soon as they see it.
  QV_TEST_EVENT("list refresh");
}

void CMainDlg::ListHoldLayout(bool hold) {
  if (ListExists()) m_pDeviceListDlg->HoldLayout(hold);
}

void CMainDlg::ListStartSearching() {
  QV_TEST_EVENT("list searching %d", m_nSearchRounds * 400);
  if (ListExists()) m_pDeviceListDlg->ShowSearching(true);
}

void CMainDlg::ListEndSearching() {
  QV_TEST_EVENT("list searching ends");
  if (ListExists()) m_pDeviceListDlg->ShowSearching(false);
}

void CMainDlg::ListClearAutoConnectPwd(std::uint32_t key) {
  QV_TEST_EVENT("list forget password %08x", key);
  ListCommand(m_pDeviceListDlg, "ON_COMMAND_CLEAR_AUTO_CONNECT_PWD", key);
}

void CMainDlg::ListSetItemStatus(std::uint32_t key, int status) {
  if (ListExists()) {
    ListLock lock(m_pDeviceListDlg->ListMutex());
    CDeviceListItemDlg* item = m_pDeviceListDlg->FindItem(static_cast<int>(key));
    if (item != nullptr) item->SetStatus(status);
  }
  // Logged once the entry's button shows the status: tests look at it then.
  QV_TEST_EVENT("list status %08x %d", key, status);
}

// ---- search ----

void CMainDlg::EndSearchingDisplay() { ListEndSearching(); }

void CMainDlg::EnableConnectPane(bool enable) {
  QV_TEST_EVENT("connect pane %d", enable ? 1 : 0);
  IConnectPane* pane = ListExists() ? m_pDeviceListDlg->ConnectPane() : nullptr;
  if (pane != nullptr && pane->Window() != nullptr) pane->EnableButtons(enable);
}

void CMainDlg::StopDiscovery() {
  if (m_services.discovery != nullptr) m_services.discovery->Stop();
}

void CMainDlg::StartNextSearchSoon(UINT ms) { SetTimer(kTimerSearch, ms); }

void CMainDlg::ConnectDeviceByIp(const char* address) {
  QV_TEST_EVENT("search requested");
  const std::string text = address != nullptr ? address : "";
  // A search asked for while the previous one is still ending starts when it
  // ends, so that an automatic connection is not lost.
  if (!m_searchGate.TryStart(text.empty())) {
    QV_TEST_EVENT("search start kept %d", text.empty() ? 1 : 0);
    return;
  }
  if (!text.empty()) {
    if (IsValidIpv4String(text.c_str()) != 0) {
      m_searchGate.Finish();
      return;
    }
    if (ListConnect(AddressKeyOf(text), 0) == 1) {
      // The entry's password prompt pumps messages: a search asked for
      // meanwhile was kept and starts now.
      const bool kept = m_searchGate.Finish();
      if (kept) StartNextSearchSoon(200);
      return;
    }
    m_strTypedAddress = text;
    ListStartSearching();
    EnableConnectPane(false);
    PostMainEvent(EVT_CONNECT_TYPED_ADDRESS, 0);
    return;
  }
  m_strTypedAddress.clear();
  m_bFindMatchDevice.store(0);
  m_bStopSearch.store(0);
  {
    const AutoConnectRecord record = m_services.dongleRecord ? m_services.dongleRecord() : AutoConnectRecord{};
    std::lock_guard<std::mutex> lock(m_csMatchName);
    m_strMatchName = record.receiverName;
  }
  ListStartSearching();
  ListDeleteAll();
  EnableConnectPane(false);
  StartSearchThread();
}

void CMainDlg::StartSearchThread() {
  if (m_pFoundSink == nullptr) {
    m_pFoundSink = std::make_shared<SearchFoundSink>(*this);
    if (m_services.discovery != nullptr) m_services.discovery->SetSink(m_pFoundSink.get());
  }
  const int rounds = m_nSearchRounds;
  QV_TEST_EVENT("search thread %d", rounds);
  m_searchThreads.Run([this, rounds] { OnDeviceSearch(rounds); });
}

void CMainDlg::OnDeviceSearch(int rounds) {
  using Clock = std::chrono::steady_clock;
  LogPrint(0, "enter OnDeviceSearch hdmin plug in = %d", CAppContext::Instance().PlugInFlag());
  IUnitDiscovery* discovery = m_services.discovery;
  if (discovery != nullptr) discovery->Start();
  const Clock::time_point start = Clock::now();
  Clock::time_point lastSend = start;
  const auto length = std::chrono::milliseconds(5000) * rounds;
  while (m_bStopSearch.load() == 0 && m_bExiting.load() == 0 && Clock::now() - start <= length) {
    // The automatic connection asks again every 5 s: a unit that has just
    // come into reach answers only a new request.
    if (m_bAutoConnect.load() != 0 && rounds > 0 && Clock::now() - lastSend >= std::chrono::milliseconds(4999)) {
      if (discovery != nullptr) {
        discovery->Stop();
        discovery->Start();
      }
      lastSend = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (discovery != nullptr) discovery->Stop();
  LogPrint(0, "search finish other");
  // The busy flag is the GUI thread's: it is cleared where this event is handled.
  PostMainEvent(EVT_SEARCH_FINISHED, 0);
}

void CMainDlg::OnDeviceFound(const DeviceInfo& info) {
  if (m_bAutoConnect.load() == 0) return;
  const std::string name = FieldText(info.szRoomName);
  {
    std::lock_guard<std::mutex> lock(m_csMatchName);
    if (m_strMatchName.empty() || name != m_strMatchName) return;
  }
  m_bStopSearch.store(1);
  m_bFindMatchDevice.store(1);
}

void CMainDlg::StopSearchAndWait() {
  m_bStopSearch.store(1);
  m_searchThreads.WaitAll();
  if (m_services.discovery != nullptr) m_services.discovery->SetSink(nullptr);
}

void CMainDlg::TakeSortedRecords() {
  m_vecFoundDevices.clear();
  if (m_services.discovery != nullptr) m_services.discovery->Take(m_vecFoundDevices);
  SortByRoomName(m_vecFoundDevices);
}

void CMainDlg::OnSearchFinished() {
  QV_TEST_EVENT("OnSearchFinished");
  const bool keptStart = m_searchGate.Finish();
  m_nSearchRounds = 1;

  SearchRoundState round;
  round.stopSearch = m_bStopSearch.load() != 0;
  round.foundMatch = m_bFindMatchDevice.load() != 0;
  round.autoConnect = m_bAutoConnect.load() != 0;
  round.dongleMode = m_bDongleMode != 0;
  SearchResultStep step = ChooseSearchResultStep(round, g_wifiJoin);
  // A join's key prompt pumps messages: a search ending meanwhile only ends.
  if (m_bWifiJoinRunning && (step == SearchResultStep::kJoinFirst || step == SearchResultStep::kJoinSecond)) {
    step = SearchResultStep::kEndOnly;
  }
  QV_TEST_EVENT("search result step %d", static_cast<int>(step));

  if (step == SearchResultStep::kEndOnly) {
    EndSearchingDisplay();
    EnableConnectPane(true);
    StopDiscovery();
  } else if (step == SearchResultStep::kJoinFirst || step == SearchResultStep::kJoinSecond) {
    LogPrint(0, "m_bAutoConnect = %d,m_bFindMatchDevice = %d,No Find Count = %ld", round.autoConnect ? 1 : 0,
             round.foundMatch ? 1 : 0, g_wifiJoin.noFindCount);
    bool joins = true;
    if (step == SearchResultStep::kJoinFirst) {
      EndSearchingDisplay();
      joins = FirstJoinRuns(g_wifiJoin);
      if (!joins) LogPrint(0, "lNoFindCount = %ld", g_wifiJoin.noFindCount);
    } else {
      g_wifiJoin.inputWifiPwd = 0;
    }
    if (joins && m_services.connectWifi) {
      // The join waits seconds for the platform: it runs on a worker, the
      // connect pane stays disabled meanwhile, and its key prompt comes to
      // this thread modally. The round goes on where its result is posted.
      m_bWifiJoinRunning = true;
      const int mode = JoinModeOf(step);
      m_wifiJoin.Run([this, step, mode, keptStart] {
        const int result = m_services.connectWifi(mode);
        PostToGuiThread([this, step, result, keptStart] {
          m_bWifiJoinRunning = false;
          OnWifiJoined(step, result, keptStart);
        });
      });
      return;
    }
    OnWifiJoined(step, 0, keptStart);
    return;
  } else {
    g_wifiJoin.noFindCount = 0;
    LogPrint(0, "enter list m_bAutoConnect = %d,m_bFindMatchDevice = %d,No Find Count = %ld",
             round.autoConnect ? 1 : 0, round.foundMatch ? 1 : 0, g_wifiJoin.noFindCount);
    TakeSortedRecords();
    StopDiscovery();
    if (m_nDeviceStatus == kStatusConnecting) {
      // The entry still connecting would be rebuilt under a running attempt.
      const std::uint32_t key = ListDisconnect();
      ListDeleteItem(key);
    }
    AutoConnectRecord record = m_services.dongleRecord ? m_services.dongleRecord() : AutoConnectRecord{};
    record.autoConnect = round.autoConnect;
    const SearchListPlan plan = BuildSearchList(m_vecFoundDevices, m_strTypedAddress, record, false);
    std::uint32_t frontKey = 0;
    ListHoldLayout(true);
    for (const DeviceListEntry& entry : plan.entries) {
      LogPrint(0, "show ssid = %s,ip addr = %s", entry.info.szRoomName, entry.info.szIpAddress);
      if (ListAddItem(entry) == 0) {
        LogPrint(0, "find item \n");
        frontKey = entry.addressKey;
      }
    }
    // Each add put its entry in front: the round shows in name order again.
    ListShowInOrder(plan.entries);
    ListHoldLayout(false);
    if (frontKey != 0) ListItemFront(frontKey);
    ListRefresh();
    EnableConnectPane(true);
    EndSearchingDisplay();
    if (plan.connectTarget != 0 && plan.connectTarget != frontKey) ListConnect(plan.connectTarget, 0);
  }
  ReportFonts("search");
  if (keptStart) StartNextSearchSoon(200);
}

void CMainDlg::OnWifiJoined(SearchResultStep step, int result, bool keptStart) {
  const JoinOutcome outcome = AfterJoin(step, result, g_wifiJoin);
  LogPrint(0, "ConnectWiFi result = %d,lNoFindCount = %ld,bInputWiFiPwd = %d", result, g_wifiJoin.noFindCount,
           g_wifiJoin.inputWifiPwd);
  QV_TEST_EVENT("wifi join %d result %d new search %d", JoinModeOf(step), result, outcome.newSearch ? 1 : 0);
  EnableConnectPane(true);
  if (outcome.newSearch) {
    if (outcome.sixRounds) m_nSearchRounds = 6;
    StartNextSearchSoon(200);
  } else {
    EndSearchingDisplay();
    StopDiscovery();
  }
  if (keptStart) StartNextSearchSoon(200);
}

void CMainDlg::ConnectTypedAddress() {
  QV_TEST_EVENT("ConnectTypedAddress");
  // Only a typed address that passed the check becomes an entry.
  if (m_bDongleMode != 0 || IsValidIpv4String(m_strTypedAddress.c_str()) != 0) {
    EndSearchingDisplay();
    EnableConnectPane(true);
  } else {
    DeviceListEntry entry;
    entry.addressKey = AddressKeyOf(m_strTypedAddress);
    entry.info.bPasswordRequired = 1;
    SetFieldText(entry.info.szIpAddress, m_strTypedAddress);
    if (ListAddItem(entry) == 0) LogPrint(0, "find item \n");
    EndSearchingDisplay();
    EnableConnectPane(true);
    ListRefresh();
    ListConnect(entry.addressKey, 0);
  }
  if (m_searchGate.Finish()) StartNextSearchSoon(200);
}

void CMainDlg::OnMatchDeviceFound() {
  QV_TEST_EVENT("OnMatchDeviceFound");
  const bool stoppedWithoutMatch = m_bStopSearch.load() != 0 && m_bFindMatchDevice.load() == 0;
  if (!stoppedWithoutMatch) {
    TakeSortedRecords();
    StopDiscovery();
    AutoConnectRecord record = m_services.dongleRecord ? m_services.dongleRecord() : AutoConnectRecord{};
    record.autoConnect = m_bAutoConnect.load() != 0;
    const SearchListPlan plan = BuildSearchList(m_vecFoundDevices, m_strTypedAddress, record, true);
    ListHoldLayout(true);
    for (const DeviceListEntry& entry : plan.entries) {
      if (ListAddItem(entry) == 0) ListItemFront(entry.addressKey);
    }
    ListHoldLayout(false);
    ListRefresh();
  }
  EnableConnectPane(true);
  EndSearchingDisplay();
  StopDiscovery();
  if (m_searchGate.Finish()) StartNextSearchSoon(200);
}

void CMainDlg::StartAutoConnect() {
  QV_TEST_EVENT("StartAutoConnect");
  if (m_hWnd != nullptr && !IsWindowVisible(m_hWnd)) {
    ShowMainWindow(true);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  if (m_nDeviceStatus == kStatusSharing) return;
  LogPrint(0, "PostMessage Wifi Pwd dlg close");
  ClosePasswordPrompts();
  {
    const AutoConnectRecord record = m_services.dongleRecord ? m_services.dongleRecord() : AutoConnectRecord{};
    std::lock_guard<std::mutex> lock(m_csMatchName);
    m_strMatchName = record.receiverName;
  }
  m_bAutoConnect.store(1);
  m_bStopSearch.store(1);
  SetTimer(kTimerSearch, 300);
}

// ---- connecting ----

void CMainDlg::ConnectToDevice(std::uint32_t key, DeviceListEntry entry) {
  QV_TEST_EVENT("ConnectToDevice %08x %s", key, FieldText(entry.info.szIpAddress).c_str());
  if (IsSharing()) SharingScreenStop();
  m_statusRoute.OnConnect(key);
  if (m_services.connectUnit) m_services.connectUnit(key, entry.info);
  if (key != 0) {
    ShowDeviceHostName(entry);
    return;
  }
  ShowDeviceHostName(DeviceListEntry{});
  if (m_pDeviceListDlg != nullptr) m_pDeviceListDlg->m_pActiveItem = nullptr;
  for (int code : {EVT_ABOUT_REFRESH, EVT_RECEIVER_NOTICE, EVT_SPLIT_BUTTON_VISIBLE, EVT_TOGGLE_BUTTON_VISIBLE,
                   EVT_PEERSCOPE_BUTTON_VISIBLE, EVT_TOOLBAR_CHECK}) {
    PostMainEvent(code, 0);
  }
}

void CMainDlg::ConnectToTargetAddress(const std::string& address) {
  // The dongle's thread: the address and the timer are the GUI thread's.
  PostToGuiThread([this, address] {
    // The step that hides the list for the dongle's automatic connection is
    // not built: nothing in this system sets that connection's flag.
    m_strTargetAddress = address;
    KillTimer(m_nTargetTimerId);
    SetTimer(m_nTargetTimerId, 1);
  });
}

void CMainDlg::ConnectToTargetIp() {
  SetTimer(m_nTargetClearTimerId, 8000);
  QV_TEST_EVENT("target address %s", m_strTargetAddress.c_str());
  if (m_strTargetAddress.empty() || !ListExists()) return;
  if (IsSharing()) {
    LogPrint(0, "rz51AutoConnect stop share");
    SharingScreenStop();
  }
  EndSearchingDisplay();
  EnableConnectPane(true);
  m_pDeviceListDlg->ConnectByAddress(m_strTargetAddress.c_str());
}

void CMainDlg::ForgetTargetAddress() {
  const int link = m_services.deviceManager != nullptr ? m_services.deviceManager->DeviceStatus() : m_nDeviceStatus;
  if (link < kStatusLinked) {
    m_strTargetAddress.clear();
    DongleTargetAddress::Instance()->Clear();
  } else if (m_bAutoShareStarted != 0) {
    if (!IsSharing()) {
      m_strTargetAddress.clear();
      DongleTargetAddress::Instance()->Clear();
    }
    m_bAutoShareStarted = 0;
  }
}

// ---- labels, link details, passwords ----

void CMainDlg::ShowDeviceHostName(const DeviceListEntry& entry) {
  const std::string name = FieldText(entry.info.szRoomName);
  const std::string address = FieldText(entry.info.szIpAddress);
  // Straight from UTF-8: a room name may hold characters the ANSI page lacks.
  const std::wstring host = ToWString(DetailLine(FromWString(LoadResString(IDS_HOST_NAME)), Utf8ToWide(name)));
  const std::wstring addr = ToWString(DetailLine(FromWString(LoadResString(IDS_IP_ADDRESS)), Utf8ToWide(address)));
  if (m_lblHostName.IsBound()) m_lblHostName.SetText(host.c_str());
  if (m_lblAddress.IsBound()) m_lblAddress.SetText(addr.c_str());
  QV_TEST_EVENT("host name label %s|%s", name.c_str(), address.c_str());
}

void CMainDlg::ShowConnectedDeviceInfo(const std::string& address, const std::string& hostName) {
  // The device manager's thread: the copies go to the GUI thread.
  PostToGuiThread([this, address, hostName] {
    DeviceListEntry entry;
    SetFieldText(entry.info.szIpAddress, address);
    SetFieldText(entry.info.szRoomName, hostName);
    ShowDeviceHostName(entry);
    if (m_bDongleMode == 0 && ListExists()) m_pDeviceListDlg->UpdateConnectedItem(address.c_str(), hostName.c_str());
  });
}

void CMainDlg::DisconnectAndForgetPwd() {
  // The dispatch thread: the list is the GUI thread's.
  PostToGuiThread([this] {
    const std::uint32_t key = ListDisconnect();
    ListClearAutoConnectPwd(key);
    if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->ClosePasswordPrompt();
  });
}

void CMainDlg::StoreConnectedPassword(const std::string& password) {
  QV_TEST_EVENT("store password %zu", password.size());
  if (m_pDeviceListDlg == nullptr || m_pDeviceListDlg->m_pActiveItem == nullptr) return;
  // Used at the entry's next attempt.
  DeviceInfo& info = m_pDeviceListDlg->m_pActiveItem->Entry().info;
  SetFieldText(info.szPassword, WideToAnsi(Utf8ToWide(password)));
}

void CMainDlg::OnRemoteControlCmd(int kind, const CmdBytes& record) {
  // The dispatch thread.
  if (kind != 1) return;
  switch (record[3]) {
    case 0:
    case 1: {
      const CmdBytes copy = record;
      PostToGuiThread([this, copy] {
        QV_TEST_EVENT("remote audio command %d", copy[3]);
        if (m_pSettingDlg != nullptr) m_pSettingDlg->OnRemoteAudioCmd(&copy);
      });
      break;
    }
    case 2:
      if ((record[12] == 1 || record[12] == 2) && m_services.sendPageKey) m_services.sendPageKey(record[12]);
      break;
    default:
      break;
  }
}

// ---- link status ----

void CMainDlg::BackgroundChoiceForPanel() {
  const BackgroundChoice choice = BackgroundFor(m_bPanelExpanded != 0, m_nDeviceStatus, m_nDongleKind);
  const int before = m_nBackgroundIndex;
  m_nBackgroundIndex = choice.index;
  LoadBackground(choice.imageId);
  PostMainEvent(EVT_REPAINT_POPUPS, 0);
  if (before != choice.index) InvalidateAll();
  // Logged once the window is marked for repainting: a test that waits for
  // the paint after this line sees the new background.
  QV_TEST_EVENT("background %u %d", choice.imageId, choice.index);
}

void CMainDlg::OnDeviceStatusChange(int status) {
  QV_TEST_EVENT("OnDeviceStatusChange %d", status);
  LogPrint(0, "OnDeviceStatusChange device status = %d", status);
  const int previous = m_nDeviceStatus;
  m_nDeviceStatus = status;
  if (status < kStatusLinked) m_bAutoShareArmed = 1;
  if (status == -1 && m_bWasLinked != 0) {
    LogPrint(0, "Post Message WM_CLOSE exit");
    QV_TEST_EVENT("lost link ends the program");
    // The hub's exit: an open box is closed first rather than waiting for a click.
    OnExitEvent();
    return;
  }
  ShareStatusSetDeviceStatus(status);
  ListSetItemStatus(m_statusRoute.OnStatus(status), status);
  SettingEnableControls(status == kStatusSharing ? 1 : 0);

  KillTimer(kTimerConnectFails);
  if (m_bDongleMode != 0 && status >= 2 && status <= kStatusConnecting) SetTimer(kTimerConnectFails, 30000);
  if (status >= 0) m_bWasLinked = 1;

  const int features = m_services.receiverFeatures ? m_services.receiverFeatures() : 0;
  if (status == kStatusSharing) {
    m_lblNoticeMax.Show(SW_HIDE);
    m_nTrayFrame = 0;
    SetTimer(kTimerTrayAnimation, 200);
    if (m_bDongleMode != 0) PostMainEvent(EVT_HIDE_TO_TRAY, 0);
    if (Bit(features, 1)) PostMainEvent(EVT_SPLIT_BUTTON_VISIBLE, 1);
    if (Bit(features, 3)) PostMainEvent(EVT_TOGGLE_BUTTON_VISIBLE, 1);
    if (Bit(features, 4)) PostMainEvent(EVT_PEERSCOPE_BUTTON_VISIBLE, 1);
  } else if (status == kStatusLinked) {
    if (Bit(features, 1)) PostMainEvent(EVT_SPLIT_BUTTON_VISIBLE, 0);
    if (Bit(features, 4)) PostMainEvent(EVT_PEERSCOPE_BUTTON_VISIBLE, 1);
    PostMainEvent(EVT_TOOLBAR_CHECK, 1);
    if (Bit(features, 3)) PostMainEvent(EVT_TOGGLE_BUTTON_VISIBLE, 0);
    m_lblNoticeMax.Show(SW_HIDE);
    KillTimer(kTimerTrayAnimation);
    SetTrayIcon(IDI_TRAY_LINKED);
    PostMainEvent(EVT_ABOUT_REFRESH, 0);
    if (m_bPanelExpanded != 0 && m_bDongleMode == 0 && previous != kStatusSharing) {
      PressToolbarPanelButton(PanelButtonId(m_nPanelType));
    }
    const bool volume = m_services.dongleVolumePresent && m_services.dongleVolumePresent();
    if (volume && m_bAutoConnect.load() != 0 && previous != kStatusSharing) PostMainEvent(EVT_AUTO_SHARE, 0);
    const bool target = !DongleTargetAddress::Instance()->Get().empty();
    if ((target && previous < kStatusLinked) || (!target && m_bAutoShareArmed != 0 && Bit(features, 6))) {
      PostMainEvent(EVT_AUTO_SHARE, 0);
      m_bAutoShareArmed = 0;
    }
  } else {
    KillTimer(kTimerTrayAnimation);
    SetTrayIcon(IDI_TRAY_UNLINKED);
    if (Bit(features, 4)) PostMainEvent(EVT_PEERSCOPE_BUTTON_VISIBLE, 0);
  }
  BackgroundChoiceForPanel();
}

}  // namespace quorvex::app
