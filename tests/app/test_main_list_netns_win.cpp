// The release program's device list as a user meets it in a meeting room:
// three simulated base units (run by main_list_netns.sh in a network namespace
// of their own, found by broadcast and multicast, each answering on both)
// give three entries; the unit without a password connects without a prompt;
// the one with a password prompts, says so when the password is wrong and
// connects with the right one; the status button starts and stops a share;
// a typed address connects. An entry whose link ended, by the user, by the
// unit or without ever coming up, offers to connect again, and its click
// connects once. Clicks and keys go to the program's controls; the results
// are read from its windows and from the simulator.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "link/net/local_addresses.h"
#include "link/shared/net_socket.h"
#include "main_job_ui.h"
#include "main_window_wait.h"
#include "support/sim_control.h"

namespace {

using namespace quorvex::test;

constexpr int kTrayExit = 453;
constexpr int kMessageText = 1054;  // the message box's text
constexpr int kPasswordEdit = 1016, kPasswordMessage = 1019;
constexpr int kShareButton = 1007, kShareNotice = 1071;    // the share status pane
constexpr int kAddressEdit = 1042, kAddressConnect = 1011;  // the typed-address pane
constexpr int kListButton = 1001;                          // the toolbar's device list button

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A visible top-level window of the process that holds a visible control `id`.
HWND TopLevelWith(DWORD pid, int id) {
  struct Search {
    DWORD pid;
    int id;
    HWND found;
  } s{pid, id, nullptr};
  EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        HWND control = GetDlgItem(w, search->id);
        if (owner != search->pid || !IsWindowVisible(w) || !control || !IsWindowVisible(control)) return TRUE;
        search->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The room names of the entries whose Connect button shows.
std::set<std::wstring> ShownEntries(HWND main) {
  std::set<std::wstring> names;
  EnumChildWindows(
      main,
      [](HWND w, LPARAM param) -> BOOL {
        HWND connect = GetDlgItem(w, kEntryConnect);
        HWND name = GetDlgItem(w, kEntryName);
        if (connect && name && IsWindowVisible(connect))
          reinterpret_cast<std::set<std::wstring>*>(param)->insert(TextOf(name));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&names));
  return names;
}

long long Stat(SimControlChannel& sim, const std::string& key) {
  const std::string stats = " " + sim.Call("stats");
  const std::size_t at = stats.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::atoll(stats.c_str() + at + key.size() + 2);
}

void Type(HWND edit, const std::wstring& text) {
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
}

bool Idle(HWND button) {
  const std::wstring text = TextOf(button);
  return text.rfind(L"Connect", 0) == 0 && text.rfind(L"Connecting", 0) != 0;
}

bool Disconnects(HWND button) { return TextOf(button).rfind(L"Disconnect", 0) == 0; }

// The window as its layout leaves it: the toolbar inside the window, the
// list's pane, when shown, between the window's top and the toolbar. While
// the window opens or closes the list it is seen half done from outside: the
// pane shown below the window's bottom or over the toolbar, the toolbar
// below the window's bottom.
bool LaidOut(HWND main) {
  HWND list = DeviceListPaneOf(main);
  HWND button = FindControl(main, kListButton);
  HWND toolbar = button != nullptr ? GetParent(button) : nullptr;
  RECT w{}, l{}, t{};
  if (list == nullptr || toolbar == nullptr || !GetWindowRect(main, &w) || !GetWindowRect(list, &l) ||
      !GetWindowRect(toolbar, &t)) {
    return false;
  }
  const bool toolbarInside = t.top >= w.top && t.bottom <= w.bottom;
  return toolbarInside && (!IsWindowVisible(list) || (l.top >= w.top && l.bottom <= t.top));
}

// The control `find` names once it stands still: the window's thread done
// with its handler, the window laid out and the control in the same place at
// two looks. The thread takes the sent probe also while it waits inside a
// handler (for the tray, under Wine), so the layout is checked as well.
template <typename Find>
HWND Settled(HWND main, Find find) {
  HWND control = nullptr;
  RECT last{};
  const bool settled = WaitUntil(
      [&] {
        if (!WindowThreadIdle(main) || !LaidOut(main)) return false;
        HWND found = find();
        RECT now{};
        if (found) GetWindowRect(found, &now);
        const bool still = found && found == control && EqualRect(&now, &last);
        control = found;
        last = now;
        return still;
      },
      20000);
  return settled ? control : nullptr;
}

// The entry's button as a user clicks it: the search over (the list may
// search again after a disconnect and rebuild its entries), the entry still
// in its place and its button offering what `offers` wants.
HWND EntryButton(HWND main, const std::wstring& room, const std::wstring& address, bool (*offers)(HWND)) {
  return Settled(main, [&]() -> HWND {
    HWND button = !ListSearching(main) ? FindConnectButton(main, room, address) : nullptr;
    return button && offers(button) ? button : nullptr;
  });
}

// The link-up closes the device list: the user opens it again with the
// toolbar's button, clicked once the window stands still.
bool ReopenDeviceList(HWND main) {
  HWND list = DeviceListPaneOf(main);
  if (list == nullptr || !WaitUntil([&] { return !IsWindowVisible(list); }, 10000)) return false;
  HWND button = Settled(main, [&]() -> HWND {
    HWND b = FindControl(main, kListButton);
    return b && IsWindowVisible(b) ? b : nullptr;
  });
  if (button == nullptr) return false;
  ClickAsUser(button);
  return WaitUntil([&] { return IsWindowVisible(list) != FALSE; }, 10000);
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// For a failure message: whether the list still searches, and the addresses
// a search would send from, as the program's own code reads them now.
std::string SearchState(HWND main) {
  std::string text = ListSearching(main) ? "searching" : "not searching";
  text += "; search addresses:";
  const std::vector<std::uint32_t> addresses = quorvex::SystemLocalAddresses().LocalIpv4Addresses();
  for (const std::uint32_t a : addresses) text += " " + quorvex::net::FormatIpv4(a);
  if (addresses.empty()) text += " none";
  return text;
}

struct PaneSearch {
  std::vector<int> ids;
  HWND found = nullptr;
};

// The main window's child dialog that holds all the given control ids.
HWND PaneWith(HWND main, std::vector<int> ids) {
  PaneSearch search{std::move(ids)};
  EnumChildWindows(
      main,
      [](HWND child, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<PaneSearch*>(param);
        for (int id : s->ids) {
          if (GetDlgItem(child, id) == nullptr) return TRUE;
        }
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

long long VideoFrames(SimControlChannel& sim) {
  const std::string json = sim.Call("summary");
  const std::size_t at = json.find("\"video\":{");
  const std::size_t key = at == std::string::npos ? at : json.find("\"frames\":", at);
  return key == std::string::npos ? -1LL : std::atoll(json.c_str() + key + 9);
}

struct Program {
  PROCESS_INFORMATION pi{};
  bool Start(const std::string& exe) {
    std::wstring command = L"\"" + Wide(exe) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
  }
  // The tray's Exit and OK on its question; true when the program ended.
  bool ExitThroughTray(HWND main) {
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(kTrayExit, BN_CLICKED), 0);
    HWND question = nullptr;
    if (!WaitUntil([&] { return (question = TopLevelWith(pi.dwProcessId, kMessageText)) != nullptr; }, 10000))
      return false;
    ClickAsUser(GetDlgItem(question, IDOK));
    return WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
  }
  ~Program() {
    if (pi.hProcess == nullptr) return;
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 9);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

const std::set<std::wstring> kAllRooms = {L"Open Room", L"Locked Room", L"Silent Room"};

// The program's main window once its first search has ended with an entry for
// each unit. The deadline holds the program's start, a minute under Wine on a
// loaded machine, and the search after it.
::testing::AssertionResult FirstList(DWORD pid, HWND* main) {
  if (WaitUntil(
          [&] {
            *main = MainWindowOf(pid);
            return *main && !ListSearching(*main) && ShownEntries(*main) == kAllRooms;
          },
          90000)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << (*main ? "list: " + Narrow(DescribeEntries(*main)) + "; " + SearchState(*main)
                                                 : "no main window");
}

TEST(DeviceListInRoom, FindsConnectsSharesAndTakesATypedAddress) {
  const std::string open = Env("QV_OPEN_UNIT"), locked = Env("QV_LOCKED_UNIT"), exe = Env("QV_MAIN_EXE");
  if (open.empty() || locked.empty() || exe.empty()) GTEST_SKIP() << "run through main_list_netns.sh";
  const auto port = static_cast<std::uint16_t>(std::atoi(Env("QV_CONTROL").c_str()));
  SimControlChannel openSim, lockedSim;
  ASSERT_TRUE(openSim.Open(open, port));
  ASSERT_TRUE(lockedSim.Open(locked, port));

  Program program;
  ASSERT_TRUE(program.Start(exe));
  const DWORD pid = program.pi.dwProcessId;

  HWND main = nullptr;
  ASSERT_TRUE(FirstList(pid, &main));
  // Still three: no unit answering twice has added another.
  EXPECT_EQ(ShownEntries(main), kAllRooms);

  // Without a password: connected, and no prompt at any point.
  HWND openButton = EntryButton(main, L"Open Room", Wide(open), Idle);
  ASSERT_NE(openButton, nullptr) << Narrow(DescribeEntries(main));
  ClickAsUser(openButton);
  const ULONGLONG connectClicked = GetTickCount64();
  bool prompted = false;
  EXPECT_TRUE(WaitUntil(
      [&] {
        prompted = prompted || TopLevelWith(pid, kPasswordEdit) != nullptr;
        return Stat(openSim, "connected") == 1;
      },
      20000));
  EXPECT_FALSE(prompted);
  EXPECT_EQ(Stat(lockedSim, "connected"), 0);

  // Its button now disconnects. The link-up closed the list; the user opens
  // it again. The click comes after the double-click time since the first,
  // as a person's would: within it the button reports a double click, not a
  // click.
  ASSERT_TRUE(WaitUntil(
      [&] { return Disconnects(openButton) && GetTickCount64() - connectClicked > GetDoubleClickTime(); }, 10000))
      << Narrow(TextOf(openButton));
  ASSERT_TRUE(ReopenDeviceList(main)) << "list shown: " << IsWindowVisible(DeviceListPaneOf(main));
  openButton = EntryButton(main, L"Open Room", Wide(open), Disconnects);
  ASSERT_NE(openButton, nullptr) << Narrow(DescribeEntries(main));
  ClickAsUser(openButton);
  ASSERT_TRUE(WaitUntil([&] { return Stat(openSim, "connected") == 0; }, 20000));

  // With a password: the prompt, a wrong password named as such, then the right one.
  HWND lockedButton = EntryButton(main, L"Locked Room", Wide(locked), Idle);
  ASSERT_NE(lockedButton, nullptr) << Narrow(DescribeEntries(main));
  ClickAsUser(lockedButton);
  HWND prompt = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (prompt = TopLevelWith(pid, kPasswordEdit)) != nullptr; }, 15000));
  HWND edit = GetDlgItem(prompt, kPasswordEdit);
  Type(edit, L"1234");
  ClickAsUser(GetDlgItem(prompt, IDOK));
  EXPECT_TRUE(WaitUntil([&] { return TextOf(GetDlgItem(prompt, kPasswordMessage)) == L"Attention:Wrong password!"; }, 15000))
      << "message: " << Narrow(TextOf(GetDlgItem(prompt, kPasswordMessage)));
  EXPECT_TRUE(IsWindowVisible(prompt));
  EXPECT_EQ(Stat(lockedSim, "connected"), 0);

  for (int i = 0; i < 4; ++i) PostMessageW(edit, WM_CHAR, VK_BACK, 1);
  Type(edit, Wide(Env("QV_LOCKED_PASSWORD")));
  ClickAsUser(GetDlgItem(prompt, IDOK));
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(prompt) || !IsWindowVisible(prompt); }, 15000));
  EXPECT_TRUE(WaitUntil([&] { return Stat(lockedSim, "connected") == 1; }, 20000));
  EXPECT_EQ(Stat(openSim, "connected"), 0);

  // The status pane's button starts a share to the connected unit and stops it.
  HWND status = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (status = PaneWith(main, {kShareButton, kShareNotice})) != nullptr; }, 5000));
  HWND share = GetDlgItem(status, kShareButton);
  // It offers the share once the unit's link is fully up.
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(share) && TextOf(share) == L"Ready to share"; }, 20000))
      << Narrow(TextOf(share));
  ClickAsUser(share);
  const ULONGLONG clicked = GetTickCount64();
  EXPECT_TRUE(WaitUntil([&] { return TextOf(share) == L"Sharing"; }, 20000)) << Narrow(TextOf(share));
  // The second click comes after the double-click time, as a person's would:
  // within it the button reports a double click, not a click.
  ASSERT_TRUE(WaitUntil([&] { return VideoFrames(lockedSim) >= 5 && GetTickCount64() - clicked > GetDoubleClickTime(); },
                        30000))
      << lockedSim.Call("summary");
  ClickAsUser(share);
  long long still = -1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const long long before = VideoFrames(lockedSim);
        Sleep(500);
        return (still = VideoFrames(lockedSim)) == before;
      },
      15000));
  EXPECT_TRUE(WaitUntil([&] { return TextOf(share) == L"Ready to share"; }, 10000)) << Narrow(TextOf(share));
  EXPECT_NE(lockedSim.Call("summary").find("\"stopRequests\":1"), std::string::npos) << lockedSim.Call("summary");
  EXPECT_EQ(VideoFrames(openSim), 0);

  // Disconnected again through the list, opened again after the link-up
  // closed it, a typed address connects to its unit.
  ASSERT_TRUE(ReopenDeviceList(main)) << "list shown: " << IsWindowVisible(DeviceListPaneOf(main));
  lockedButton = EntryButton(main, L"Locked Room", Wide(locked), Disconnects);
  ASSERT_NE(lockedButton, nullptr) << Narrow(DescribeEntries(main));
  ClickAsUser(lockedButton);
  ASSERT_TRUE(WaitUntil([&] { return Stat(lockedSim, "connected") == 0; }, 20000));
  HWND typed = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (typed = PaneWith(main, {kAddressEdit, kAddressConnect})) != nullptr; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return !ListSearching(main) && IsWindowVisible(GetDlgItem(typed, kAddressConnect)); }, 20000));
  Type(GetDlgItem(typed, kAddressEdit), Wide(open));
  ClickAsUser(GetDlgItem(typed, kAddressConnect));
  EXPECT_TRUE(WaitUntil([&] { return Stat(openSim, "connected") == 1; }, 30000)) << Narrow(DescribeEntries(main));
  EXPECT_EQ(Stat(lockedSim, "connected"), 0);

  // The tray's Exit and OK on its question end the program.
  EXPECT_TRUE(program.ExitThroughTray(main));
}

// Clicks a button no sooner than the double-click time after its last click,
// as a person would: within it the button reports a double click instead.
void ClickAgain(HWND button, ULONGLONG* lastClick) {
  while (GetTickCount64() - *lastClick <= GetDoubleClickTime()) Sleep(20);
  ClickAsUser(button);
  *lastClick = GetTickCount64();
}

// Every way a link ends leaves the entry that had it offering to connect
// again, and its click then connects once: the user's disconnect, the unit's
// request to disconnect, and a link that never came up.
TEST(DeviceListInRoom, EntryOffersToConnectAgainWhenItsLinkEnds) {
  const std::string open = Env("QV_OPEN_UNIT"), silent = Env("QV_SILENT_UNIT"), exe = Env("QV_MAIN_EXE");
  if (open.empty() || silent.empty() || exe.empty()) GTEST_SKIP() << "run through main_list_netns.sh";
  const auto port = static_cast<std::uint16_t>(std::atoi(Env("QV_CONTROL").c_str()));
  SimControlChannel openSim;
  ASSERT_TRUE(openSim.Open(open, port));

  Program program;
  ASSERT_TRUE(program.Start(exe));
  HWND main = nullptr;
  ASSERT_TRUE(FirstList(program.pi.dwProcessId, &main));

  ULONGLONG lastClick = 0;
  HWND button = EntryButton(main, L"Open Room", Wide(open), Idle);
  ASSERT_NE(button, nullptr) << Narrow(DescribeEntries(main)) << "; " << SearchState(main);
  ClickAgain(button, &lastClick);
  ASSERT_TRUE(WaitUntil([&] { return Stat(openSim, "connected") == 1; }, 20000));
  for (const char* end : {"the user's disconnect", "the unit's disconnect request"}) {
    SCOPED_TRACE(end);
    // The link-up closed the list: the user opens it again, and clicks once
    // the window stands still (a click into a half-done layout misses).
    ASSERT_TRUE(ReopenDeviceList(main)) << "list shown: " << IsWindowVisible(DeviceListPaneOf(main));
    button = EntryButton(main, L"Open Room", Wide(open), Disconnects);
    ASSERT_NE(button, nullptr) << Narrow(DescribeEntries(main));
    if (std::string(end) == "the user's disconnect") {
      ClickAgain(button, &lastClick);
    } else {
      ASSERT_EQ(openSim.Call("request 8").rfind("ack", 0), 0u);
    }
    ASSERT_TRUE(WaitUntil([&] { return Stat(openSim, "connected") == 0; }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return TextOf(button) == L"Connect"; }, 10000)) << Narrow(TextOf(button));
    // One click, one new link.
    const long long links = Stat(openSim, "connections");
    button = EntryButton(main, L"Open Room", Wide(open), Idle);
    ASSERT_NE(button, nullptr) << Narrow(DescribeEntries(main));
    ClickAgain(button, &lastClick);
    ASSERT_TRUE(WaitUntil([&] { return Stat(openSim, "connected") == 1; }, 20000));
    EXPECT_EQ(Stat(openSim, "connections"), links + 1);
  }

  // A unit whose link never answers: the user gives up on "Connecting ...",
  // or the program does when the link's time-out passes (30 s).
  for (const bool userGivesUp : {true, false}) {
    SCOPED_TRACE(userGivesUp ? "the user gives up" : "the link times out");
    // The first comes after the other unit's link-up, which closed the list.
    if (userGivesUp) {
      ASSERT_TRUE(ReopenDeviceList(main)) << "list shown: " << IsWindowVisible(DeviceListPaneOf(main));
    }
    button = EntryButton(main, L"Silent Room", Wide(silent), Idle);
    ASSERT_NE(button, nullptr) << Narrow(DescribeEntries(main));
    ClickAgain(button, &lastClick);
    ASSERT_TRUE(WaitUntil([&] { return TextOf(button).rfind(L"Connecting", 0) == 0; }, 20000))
        << Narrow(TextOf(button));
    EXPECT_TRUE(WaitUntil([&] { return Stat(openSim, "connected") == 0; }, 10000));  // the other unit was left
    if (userGivesUp) ClickAgain(button, &lastClick);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(button) == L"Connect"; }, userGivesUp ? 10000 : 60000))
        << Narrow(TextOf(button));
  }

  EXPECT_TRUE(program.ExitThroughTray(main));
}

}  // namespace
