// The device list, its entries and the receiver password prompt under Wine,
// against simulated base units (with-list-sim.sh): a unit without password
// (127.44.42.1), one with a password on both the TCP password port and UDP
// (127.44.42.2), one without TCP password port (127.44.42.3). The test drives
// the windows as a user would and reads the simulator's event log.
#include <windows.h>
#include <winsock2.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "app/dialogs/dialog_text_win.h"
#include "app/panes/device_list_dlg.h"
#include "app/panes/device_list_item_dlg.h"
#include "app/panes/device_list_services.h"
#include "app/panes/password_link.h"
#include "dialog_test_util.h"
#include "link/device_manager/password_check_lock.h"
#include "resource.h"

namespace quorvex::app {

// The list's program services, as this test stands in for them.
int g_connectRequests = 0;
int g_dongleVolume = 0;
DongleRecordTexts g_dongleRecord;
void ListSendConnectRequest(const std::string&) { ++g_connectRequests; }
int ListDongleVolumeFound(std::uint16_t, std::uint16_t) { return g_dongleVolume; }
DongleRecordTexts ListDongleRecord() { return g_dongleRecord; }
// The connect pane is not part of this program: the list has no top row.
std::unique_ptr<IConnectPane> ListMakeConnectPane(CDeviceListDlg&) { return nullptr; }

namespace {

using test::ItemText;
using test::LoopDriver;

constexpr const char* kNoPassword = "127.44.42.1";
constexpr const char* kBothPorts = "127.44.42.2";
constexpr const char* kUdpOnly = "127.44.42.3";

class TestOwner : public IDeviceListOwner {
 public:
  void ConnectToDevice(bool connect, DeviceListEntry entry) override {
    calls.push_back({connect, entry.addressKey, entry.info.szPassword, entry.info.szAdminPassword});
  }
  void StopSearch() override { ++stops; }
  int SearchRounds() const override { return 1; }
  float Scale() const override { return scale; }
  int ImageOffset() const override { return scale >= 1.5f ? 4 : 0; }
  HFONT FontH1() const override { return nullptr; }
  HFONT FontH2() const override { return nullptr; }
  int FontHeight2() const override { return static_cast<int>(15 * scale); }
  const ui::DibSection* MemoryBackground() const override { return memory.IsNull() ? nullptr : &memory; }
  HWND MainWindow() const override { return host; }

  struct Call {
    bool connect;
    std::uint32_t key;
    std::string password;
    std::string admin;
  };
  std::vector<Call> calls;
  int stops = 0;
  // The main window and its memory copy of the background (dark, as the program's).
  HWND host = nullptr;
  ui::DibSection memory;
  float scale = SystemScale();

 private:
  static float SystemScale() {
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return static_cast<float>(dpi) / 96.0f;
  }
};

DeviceListEntry Entry(const char* address, const char* room, bool password) {
  DeviceListEntry e;
  e.addressKey = ::inet_addr(address);
  std::strcpy(e.info.szIpAddress, address);
  std::strcpy(e.info.szRoomName, room);
  e.info.bPasswordRequired = password ? 1 : 0;
  return e;
}

int Key(const char* address) { return static_cast<int>(::inet_addr(address)); }

// Lines of the simulator's log that contain every part.
int SimLines(const std::vector<std::string>& parts) {
  const char* path = std::getenv("QV_LIST_SIM_LOG");
  if (path == nullptr) return -1;
  std::ifstream in(std::string("Z:") + path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

// Waits until the simulator has logged `count` such lines (it logs after it
// answered); true when it did within 5 s and no more than that.
bool WaitSimLines(const std::vector<std::string>& parts, int count) {
  const DWORD start = GetTickCount();
  while (SimLines(parts) < count && GetTickCount() - start < 5000) Sleep(10);
  return SimLines(parts) == count;
}

class DeviceList : public ::testing::Test {
 protected:
  void SetUp() override {
    g_connectRequests = 0;
    g_dongleVolume = 0;
    g_dongleRecord = {};
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const int cx = static_cast<int>(360 * owner_.scale), cy = static_cast<int>(320 * owner_.scale);
    host_ = CreateWindowExW(0, L"STATIC", L"list", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 40, 40, cx, cy, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host_, nullptr);
    owner_.host = host_;
    ASSERT_TRUE(owner_.memory.Create(cx, cy));
    RECT all{0, 0, cx, cy};
    ui::Brush dark(CreateSolidBrush(RGB(12, 28, 52)));
    FillRect(owner_.memory.Dc(), &all, dark.Get());
    list_ = std::make_unique<CDeviceListDlg>(&owner_);
    ASSERT_TRUE(list_->Create(host_));
    SetWindowPos(list_->Hwnd(), nullptr, 0, 0, cx, cy, SWP_NOZORDER);
    list_->Show(SW_SHOW);
  }
  void TearDown() override {
    SetPasswordLinkForTest(nullptr);
    list_->DestroyWindow();
    list_.reset();
    DestroyWindow(host_);
    CoUninitialize();
  }

  int Add(const char* address, const char* room, bool password) {
    const DeviceListEntry e = Entry(address, room, password);
    return list_->OnListCommand("ON_COMMAND_ADD_ITEM", Key(address), &e, sizeof e);
  }
  RECT RowOf(int key) { return list_->FindItem(key)->RectInParent(); }
  int Row(int key) {
    const RECT r = RowOf(key);
    const int top = static_cast<int>(32 * list_->DpiScaleCopy());
    return (r.top - top) / static_cast<int>(32 * owner_.scale);
  }
  bool BarShown() { return IsWindowVisible(list_->ScrollBar()) != FALSE; }
  void ClickConnect(int key) {
    SendMessageW(GetDlgItem(list_->FindItem(key)->Hwnd(), IDC_ITEM_CONNECT), BM_CLICK, 0, 0);
  }

  TestOwner owner_;
  HWND host_ = nullptr;
  std::unique_ptr<CDeviceListDlg> list_;
};

TEST_F(DeviceList, CommandsPlaceRowsAndTheScrollBar) {
  EXPECT_EQ(Add(kNoPassword, "Room A", false), 1);
  EXPECT_EQ(Add(kBothPorts, "Room B", true), 1);
  EXPECT_EQ(Add(kUdpOnly, "", true), 1);
  EXPECT_EQ(Add(kBothPorts, "again", true), 0);  // a present key changes nothing
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_ITEM_COUNT", 0, nullptr, 0), 3);
  EXPECT_EQ(list_->OnListCommand("no such command", 0, nullptr, 0), 0);
  // The newest entry goes first.
  EXPECT_EQ(Row(Key(kUdpOnly)), 0);
  EXPECT_EQ(Row(Key(kBothPorts)), 1);
  EXPECT_EQ(Row(Key(kNoPassword)), 2);
  EXPECT_FALSE(BarShown());
  // The entry without room name shows its address line only.
  HWND noName = list_->FindItem(Key(kUdpOnly))->Hwnd();
  EXPECT_FALSE(test::IsShown(noName, IDC_ITEM_NAME));
  EXPECT_TRUE(test::IsShown(noName, IDC_ITEM_ADDRESS));
  EXPECT_FALSE(test::IsShown(list_->FindItem(Key(kNoPassword))->Hwnd(), IDC_ITEM_LOCK));
  EXPECT_TRUE(test::IsShown(list_->FindItem(Key(kBothPorts))->Hwnd(), IDC_ITEM_LOCK));
  if (const std::wstring path = test::ShotPath("device_list"); !path.empty()) {
    EXPECT_TRUE(test::SaveWindowPng(host_, path));
  }

  // To the front: no window moves until the refresh.
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_ITEM_FRONT", Key(kNoPassword), nullptr, 0), 1);
  EXPECT_EQ(Row(Key(kNoPassword)), 2);
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_ITEM_REFRESH", 0, nullptr, 0), 1);
  EXPECT_EQ(Row(Key(kNoPassword)), 0);

  // Nine entries: the bar with range 0..1, rows shortened by its width.
  const int fullWidth = RowOf(Key(kNoPassword)).right;
  for (int i = 4; i <= 9; ++i) {
    const std::string a = "127.44.43." + std::to_string(i);
    Add(a.c_str(), "Spare", false);
  }
  EXPECT_TRUE(BarShown());
  int lo = -1, hi = -1;
  GetScrollRange(list_->ScrollBar(), SB_CTL, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(RowOf(Key(kNoPassword)).right, static_cast<int>(static_cast<float>(fullWidth) - 15 * owner_.scale));
  // Line down moves every row up by one.
  const int topKey = Key("127.44.43.9");
  SendMessageW(list_->Hwnd(), WM_VSCROLL, SB_PAGEDOWN, reinterpret_cast<LPARAM>(list_->ScrollBar()));
  EXPECT_EQ(list_->m_nScrollPos, 1);
  EXPECT_EQ(Row(topKey), -1);
  SendMessageW(list_->Hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(list_->m_nScrollPos, 0);
  // One fewer: the bar goes and the position is back at 0.
  SendMessageW(list_->Hwnd(), WM_VSCROLL, SB_BOTTOM, reinterpret_cast<LPARAM>(list_->ScrollBar()));
  list_->OnListCommand("ON_COMMAND_DELETE_ITEM", topKey, nullptr, 0);
  EXPECT_FALSE(BarShown());
  EXPECT_EQ(list_->m_nScrollPos, 0);

  // Nothing connected: disconnect calls nothing.
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_DISCONNECT", 0, nullptr, 0), 0);
  EXPECT_TRUE(owner_.calls.empty());
  // Connect the entry without password: it goes first, and delete-all keeps it.
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_CONNECT", Key(kNoPassword), nullptr, 0), 1);
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_CONNECT", Key(kNoPassword), nullptr, 0), 0);  // already connected
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_CONNECT", Key("127.0.0.9"), nullptr, 0), 0);  // no entry
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_TRUE(owner_.calls[0].connect);
  EXPECT_EQ(list_->HasConnectedItem(), 1);
  list_->OnListCommand("ON_COMMAND_DELETE_ALL_ITEM", 0, nullptr, 0);
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_ITEM_COUNT", 0, nullptr, 0), 1);
  EXPECT_EQ(Row(Key(kNoPassword)), 0);
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_DISCONNECT", 0, nullptr, 0), Key(kNoPassword));
  ASSERT_EQ(owner_.calls.size(), 2u);
  EXPECT_FALSE(owner_.calls[1].connect);
  EXPECT_EQ(list_->HasConnectedItem(), 0);
}

// The entry's button and what a click does agree: an entry that gave up
// connecting (it offers Connect) and whose link then comes up late offers
// Disconnect, and a click on it disconnects.
TEST_F(DeviceList, LateLinkAfterAFailedConnectDisconnectsOnClick) {
  const int key = Key(kNoPassword);
  ASSERT_EQ(Add(kNoPassword, "Room A", false), 1);
  ClickConnect(key);
  ASSERT_TRUE(test::PumpUntil([&] { return !owner_.calls.empty(); }, 5000));
  ASSERT_TRUE(owner_.calls.back().connect);
  CDeviceListItemDlg* item = list_->FindItem(key);
  item->SetStatus(4);  // connecting
  item->SetStatus(0);  // given up: Connect
  item->SetStatus(5);  // the link comes up after all: Disconnect
  const std::size_t before = owner_.calls.size();
  ClickConnect(key);
  ASSERT_TRUE(test::PumpUntil([&] { return owner_.calls.size() > before; }, 5000));
  EXPECT_FALSE(owner_.calls.back().connect) << "the Disconnect button connected again";
  EXPECT_EQ(list_->HasConnectedItem(), 0);
}

// A search round's adds under a held layout: the rows are placed once, when
// it is let go, not once per add.
TEST_F(DeviceList, HeldLayoutPlacesARoundOnce) {
  const int before = list_->LayoutCount();
  list_->HoldLayout(true);
  for (int i = 1; i <= 40; ++i) {
    const std::string a = "127.44.45." + std::to_string(i);
    Add(a.c_str(), "Room", false);
  }
  EXPECT_EQ(list_->LayoutCount(), before);
  list_->HoldLayout(false);
  EXPECT_EQ(list_->LayoutCount(), before + 1);
  EXPECT_EQ(Row(Key("127.44.45.40")), 0);
  EXPECT_EQ(Row(Key("127.44.45.39")), 1);
  // Not held: each add lays out, as a single typed address needs.
  Add("127.44.45.41", "Room", false);
  EXPECT_EQ(list_->LayoutCount(), before + 2);
  EXPECT_EQ(Row(Key("127.44.45.41")), 0);
}

TEST_F(DeviceList, CommandsFromAnotherThreadRunOnTheListsThread) {
  Add(kNoPassword, "Room A", false);
  ASSERT_EQ(list_->OnListCommand("ON_COMMAND_CONNECT", Key(kNoPassword), nullptr, 0), 1);
  int count = -1, disconnected = -1;
  // A message of the list's number from elsewhere carries nothing the list
  // uses: it runs what was queued (nothing yet) and no more.
  ASSERT_TRUE(PostMessageW(list_->Hwnd(), CDeviceListDlg::kMsgListCommand, 0x10, 0x10));
  // The other thread never waits for this one: it is joined here without pumping.
  std::thread other([&] {
    count = list_->OnListCommand("ON_COMMAND_ITEM_COUNT", 0, nullptr, 0);
    disconnected = list_->OnListCommand("ON_COMMAND_DISCONNECT", 0, nullptr, 0);
  });
  other.join();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(disconnected, 0);
  EXPECT_EQ(owner_.calls.size(), 1u);
  EXPECT_TRUE(test::PumpUntil([this] { return owner_.calls.size() == 2; }, 5000));
  ASSERT_EQ(owner_.calls.size(), 2u);
  EXPECT_FALSE(owner_.calls[1].connect);
  EXPECT_EQ(list_->HasConnectedItem(), 0);
}

TEST_F(DeviceList, SearchingAnimationAndCancel) {
  list_->ShowSearching(true);
  EXPECT_TRUE(test::IsShown(list_->Hwnd(), IDC_LIST_CANCEL));
  EXPECT_TRUE(test::PumpUntil([this] { return list_->m_nAnimFrame >= 2; }, 5000));
  SendMessageW(GetDlgItem(list_->Hwnd(), IDC_LIST_CANCEL), BM_CLICK, 0, 0);
  EXPECT_EQ(owner_.stops, 1);
  list_->ShowSearching(false);
  EXPECT_FALSE(test::IsShown(list_->Hwnd(), IDC_LIST_CANCEL));
}

TEST_F(DeviceList, EntryRemovedWhileItsPromptIsOpenDoesNotConnect) {
  Add(kNoPassword, "Room A", false);
  Add(kBothPorts, "Room B", true);  // no stored password: the prompt opens at once
  ASSERT_EQ(list_->OnListCommand("ON_COMMAND_CONNECT", Key(kNoPassword), nullptr, 0), 1);
  CDeviceListItemDlg* b = list_->FindItem(Key(kBothPorts));
  HWND prompt = nullptr;
  // A search's rebuild runs inside the prompt's loop: the unconnected entry goes.
  LoopDriver driver([b] { return b->m_pwdDlg.Hwnd() != nullptr && IsWindowVisible(b->m_pwdDlg.Hwnd()); },
                    [&] {
                      prompt = b->m_pwdDlg.Hwnd();
                      list_->OnListCommand("ON_COMMAND_DELETE_ALL_ITEM", 0, nullptr, 0);
                    });
  ClickConnect(Key(kBothPorts));
  EXPECT_TRUE(driver.Ran());
  EXPECT_FALSE(IsWindow(prompt));
  // Only the first connect reached the owner; the connected entry stayed.
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(owner_.calls[0].key, ::inet_addr(kNoPassword));
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_ITEM_COUNT", 0, nullptr, 0), 1);
  EXPECT_EQ(list_->FindItem(Key(kBothPorts)), nullptr);
  EXPECT_EQ(list_->HasConnectedItem(), 1);
}

// A link that accepts every TCP check and keeps what the entry sent.
class AcceptingLink : public IPasswordLink {
 public:
  void BeginCheck() override {}
  void EndCheck() override {}
  bool TcpConnect(const std::string&) override { return true; }
  int TcpSend(const std::string& password, const std::string& admin, const std::string&, bool asRecord) override {
    sent.push_back({password, admin, asRecord});
    return 0;
  }
  void TcpClose() override {}
  int UdpSend(const std::string&, const std::string&, const std::string&, const std::string&) override { return 0; }
  int UdpResult() override { return 0; }
  void UdpEnd() override {}
  std::uint32_t TickMs() override { return GetTickCount(); }
  void SleepMs(int ms) override { Sleep(static_cast<DWORD>(ms)); }

  struct Sent {
    std::string password, admin;
    bool asRecord;
  };
  std::vector<Sent> sent;
};

// The ANSI form of a wide text, as the dongle's record texts are kept.
std::string Ansi(const wchar_t* text) {
  char buffer[256] = {};
  WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

TEST_F(DeviceList, DongleEntryTakesTheRecordsAdministratorPasswordOnlyForItsReceiver) {
  AcceptingLink link;
  SetPasswordLinkForTest(&link);
  // A room name outside ASCII: UTF-8 in the entry, ANSI in the record.
  const char* room = "Salle \xC3\xA9t\xC3\xA9";
  const std::string roomAnsi = Ansi(L"Salle \u00E9t\u00E9");
  struct Case {
    const char* name;
    int volume;
    std::string recordName;
    const char* storedAdmin;
    const char* wantAdmin;
  };
  const Case cases[] = {
      {"no dongle volume: the stored one goes", 0, roomAnsi, "old", ""},
      {"its receiver: the record's fills an empty one", 1, roomAnsi, "", "rec-admin"},
      {"its receiver: a stored one stays", 1, roomAnsi, "old", "old"},
      {"another receiver: the stored one goes", 1, "Other room", "old", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_dongleVolume = c.volume;
    g_dongleRecord = {};
    g_dongleRecord.receiverName = c.recordName;
    g_dongleRecord.adminPassword = "rec-admin";
    const std::string address = "127.44.44." + std::to_string(++n);
    DeviceListEntry e = Entry(address.c_str(), room, true);
    e.info.bAutoConnect = 1;
    std::strcpy(e.info.szPassword, "pw");
    std::strcpy(e.info.szAdminPassword, c.storedAdmin);
    ASSERT_EQ(list_->OnListCommand("ON_COMMAND_ADD_ITEM", Key(address.c_str()), &e, sizeof e), 1);
    const std::size_t before = link.sent.size();
    const std::size_t callsBefore = owner_.calls.size();
    ClickConnect(Key(address.c_str()));
    // Checked once over TCP with the record (off this thread), no prompt,
    // then connected with it.
    ASSERT_TRUE(test::PumpUntil([&] { return owner_.calls.size() > callsBefore; }, 5000));
    ASSERT_EQ(link.sent.size(), before + 1);
    EXPECT_TRUE(link.sent.back().asRecord);
    EXPECT_EQ(link.sent.back().admin, c.wantAdmin);
    EXPECT_EQ(list_->FindItem(Key(address.c_str()))->m_pwdDlg.Hwnd(), nullptr);
    ASSERT_FALSE(owner_.calls.empty());
    EXPECT_TRUE(owner_.calls.back().connect);
    EXPECT_EQ(owner_.calls.back().key, ::inet_addr(address.c_str()));
    EXPECT_EQ(owner_.calls.back().admin, c.wantAdmin);
  }
}

TEST_F(DeviceList, ConnectingAgainstTheSimulator) {
  if (std::getenv("QV_LIST_SIM_LOG") == nullptr) GTEST_SKIP() << "SKIPPED: no simulator";
  Add(kNoPassword, "Room A", false);
  Add(kBothPorts, "Room B", true);
  Add(kUdpOnly, "Room C", true);

  // No password: connects at once, no prompt, no check.
  ClickConnect(Key(kNoPassword));
  ASSERT_EQ(owner_.calls.size(), 1u);
  EXPECT_TRUE(owner_.calls[0].connect);
  EXPECT_EQ(owner_.calls[0].key, ::inet_addr(kNoPassword));
  EXPECT_EQ(list_->FindItem(Key(kNoPassword))->m_pwdDlg.Hwnd(), nullptr);
  EXPECT_EQ(SimLines({"password", kNoPassword}), 0);
  EXPECT_EQ(g_connectRequests, 2);

  // A password: the prompt opens masked; a wrong one shows the wrong-password
  // text (TCP refused, then UDP refused); the right one over TCP connects
  // without another UDP check.
  CDeviceListItemDlg* b = list_->FindItem(Key(kBothPorts));
  bool sawPrompt = false;
  LoopDriver driver([b] { return b->m_pwdDlg.Hwnd() != nullptr && IsWindowVisible(b->m_pwdDlg.Hwnd()); },
                    [&] {
                      HWND dlg = b->m_pwdDlg.Hwnd();
                      sawPrompt = true;
                      EXPECT_EQ(ItemText(dlg, IDC_PWD_DEVICE_NAME), L"Room B");
                      EXPECT_EQ(ItemText(dlg, IDC_PWD_MESSAGE), L"");
                      EXPECT_TRUE(test::IsShown(dlg, IDC_PWD_HIDDEN));
                      EXPECT_FALSE(test::IsShown(dlg, IDC_PWD_PLAIN));
                      EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_PWD_SHOW), BST_UNCHECKED);
                      // While the prompt waits for the user, neither the list lock
                      // nor the password-check lock is held.
                      auto locksFree = std::async(std::launch::async, [this] {
                        list_->HasConnectedItem();
                        const bool free = PasswordCheckMutex().try_lock();
                        if (free) PasswordCheckMutex().unlock();
                        return free;
                      });
                      ASSERT_EQ(locksFree.wait_for(std::chrono::seconds(5)), std::future_status::ready);
                      EXPECT_TRUE(locksFree.get());
                      // OK with nothing typed does nothing.
                      SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
                      EXPECT_TRUE(IsWindow(dlg));
                      SetDlgItemTextW(dlg, IDC_PWD_HIDDEN, L"wrong");
                      SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
                      // Checked off this thread: the prompt's input waits for the verdict.
                      EXPECT_TRUE(b->m_pwdDlg.Checking());
                      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
                      EXPECT_TRUE(test::PumpUntil([b] { return !b->m_pwdDlg.Checking(); }, 10000));
                      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDOK)));
                      EXPECT_TRUE(IsWindow(dlg));
                      EXPECT_EQ(ItemText(dlg, IDC_PWD_MESSAGE), LoadText(IDS_WRONG_PASSWORD));
                      EXPECT_TRUE(WaitSimLines({"tcp-password", kBothPorts}, 1));
                      EXPECT_TRUE(WaitSimLines({"password unit=" + std::string(kBothPorts), " from="}, 1));
                      // Revealed on request, the text kept.
                      SendMessageW(GetDlgItem(dlg, IDC_PWD_SHOW), BM_CLICK, 0, 0);
                      EXPECT_TRUE(test::IsShown(dlg, IDC_PWD_PLAIN));
                      EXPECT_EQ(ItemText(dlg, IDC_PWD_PLAIN), L"wrong");
                      EXPECT_EQ(ItemText(dlg, IDC_PWD_HIDDEN), L"");
                      SendMessageW(GetDlgItem(dlg, IDC_PWD_SHOW), BM_CLICK, 0, 0);
                      if (const std::wstring path = test::ShotPath("password_prompt"); !path.empty()) {
                        EXPECT_TRUE(test::SaveWindowPng(dlg, path));
                      }
                      SetDlgItemTextW(dlg, IDC_PWD_HIDDEN, L"4321");
                      SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
                    });
  ClickConnect(Key(kBothPorts));
  EXPECT_TRUE(driver.Ran());
  EXPECT_TRUE(sawPrompt);
  ASSERT_EQ(owner_.calls.size(), 2u);
  EXPECT_TRUE(owner_.calls[1].connect);
  EXPECT_EQ(owner_.calls[1].password, "4321");
  EXPECT_TRUE(WaitSimLines({"tcp-password", kBothPorts}, 2));
  EXPECT_TRUE(WaitSimLines({"password unit=" + std::string(kBothPorts), " from="}, 1));
  // The earlier entry was told it is no longer connected; the new one is first.
  EXPECT_EQ(list_->FindItem(Key(kNoPassword))->m_bConnected, 0);
  EXPECT_EQ(list_->m_pActiveItem, b);
  EXPECT_EQ(Row(Key(kBothPorts)), 0);

  // A stored password is checked without prompt: over UDP where TCP is closed.
  DeviceListEntry c = Entry(kUdpOnly, "Room C", true);
  std::strcpy(c.info.szPassword, "9876");
  list_->OnListCommand("ON_COMMAND_MODIFY_ITEM", Key(kUdpOnly), &c, 0);
  EXPECT_EQ(list_->OnListCommand("ON_COMMAND_CONNECT", Key(kUdpOnly), nullptr, 0), 1);
  // The check runs off this thread with the entry's button disabled.
  EXPECT_TRUE(list_->FindItem(Key(kUdpOnly))->Checking());
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(list_->FindItem(Key(kUdpOnly))->Hwnd(), IDC_ITEM_CONNECT)));
  ASSERT_TRUE(test::PumpUntil([this] { return owner_.calls.size() == 3; }, 10000));
  ASSERT_EQ(owner_.calls.size(), 3u);
  EXPECT_TRUE(owner_.calls[2].connect);
  EXPECT_TRUE(WaitSimLines({"password unit=" + std::string(kUdpOnly), " from="}, 1));
  EXPECT_EQ(list_->FindItem(Key(kUdpOnly))->m_pwdDlg.Hwnd(), nullptr);
}

}  // namespace
}  // namespace quorvex::app
