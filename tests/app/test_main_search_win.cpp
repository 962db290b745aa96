// The main program's search and connect, driven from outside: the test build
// finds the units of QV_TEST_UNITS without sending anything, and reports what
// it asks of the device list, the Wi-Fi join and the device manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "main_program_driver.h"

namespace quorvex::test {
namespace {

constexpr UINT kMainEvent = WM_USER + 230;
constexpr int kEvtDeviceStatus = 202;
constexpr int kEvtAutoConnect = 218;
constexpr int kEvtRefreshDeviceList = 236;
constexpr UINT kDpiChanged = 0x02E0;

// Index of the first line starting with prefix at or after `from`, or -1.
int IndexOf(const std::vector<LogLine>& lines, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].text.rfind(prefix, 0) == 0) return i;
  }
  return -1;
}

void Post(int code, INT_PTR wparam) {
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, kMainEvent, static_cast<WPARAM>(wparam), static_cast<LPARAM>(code));
}

// The first search at start lists the named units in the shell's order.
TEST(MainSearch, SearchListsNamedUnitsInNameOrder) {
  Program p("search_order", L"", {{"QV_TEST_UNITS", "Room 10@127.0.0.10;Room 9@127.0.0.9;@127.0.0.11"}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("list refresh", 30000));
  const std::vector<LogLine> lines = p.Lines();
  const int finished = IndexOf(lines, "OnSearchFinished");
  ASSERT_GE(finished, 0);
  const int nine = IndexOf(lines, "list add Room 9 127.0.0.9", finished);
  const int ten = IndexOf(lines, "list add Room 10 127.0.0.10", finished);
  EXPECT_GE(nine, 0);
  EXPECT_GT(ten, nine);
  EXPECT_EQ(p.Count("list add  "), 0);  // the unnamed unit
  EXPECT_EQ(p.Count("list connect"), 0);  // nothing to connect to by itself
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// A search that ends while an entry is still connecting disconnects that
// entry and removes it before the list is rebuilt.
TEST(MainSearch, SearchEndingWhileConnectingDropsThePendingEntry) {
  Program p("search_connecting", L"", {{"QV_TEST_UNITS", "Room 1@127.0.0.21"}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("list refresh", 30000));  // the first search's list
  EXPECT_EQ(p.Count("list disconnect"), 0);
  Post(kEvtDeviceStatus, 4);
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 4", 5000));
  Post(kEvtRefreshDeviceList, 1);
  ASSERT_TRUE(p.WaitFor("list refresh", 30000, nullptr, 2));
  const std::vector<LogLine> lines = p.Lines();
  const int second = IndexOf(lines, "OnSearchFinished", IndexOf(lines, "OnDeviceStatusChange 4"));
  ASSERT_GE(second, 0);
  const int disconnect = IndexOf(lines, "list disconnect", second);
  const int removed = IndexOf(lines, "list delete ", second);
  const int added = IndexOf(lines, "list add Room 1 127.0.0.21", second);
  EXPECT_GE(disconnect, 0);
  EXPECT_GT(removed, disconnect);
  EXPECT_GT(added, removed);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// An address typed into the connect pane becomes an entry of its own and is
// connected; a typed text that is no address changes nothing.
TEST(MainSearch, TypedAddressBecomesAnEntryAndConnects) {
  Program p("search_typed", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnSearchFinished", 30000));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  HWND edit = FindControl(main, 1042);
  ASSERT_NE(edit, nullptr);
  HWND pane = GetParent(edit);
  HWND connect = FindControl(pane, 1011);
  ASSERT_NE(connect, nullptr);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"127.0.0.9"));
  PostMessageW(pane, WM_COMMAND, MAKEWPARAM(1011, BN_CLICKED), reinterpret_cast<LPARAM>(connect));
  ASSERT_TRUE(p.WaitFor("list connect 0900007f", 10000, nullptr, 2));
  const std::vector<LogLine> lines = p.Lines();
  const int typed = IndexOf(lines, "ConnectTypedAddress");
  ASSERT_GE(typed, 0);
  EXPECT_GE(IndexOf(lines, "list add  127.0.0.9", typed), 0);
  EXPECT_GE(IndexOf(lines, "connect pane 1", typed), 0);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

struct OwnedFind {
  HWND owner;
  HWND found;
};

BOOL CALLBACK MatchOwned(HWND w, LPARAM l) {
  auto* f = reinterpret_cast<OwnedFind*>(l);
  if (GetWindow(w, GW_OWNER) != f->owner || !IsWindowVisible(w)) return TRUE;
  f->found = w;
  return FALSE;
}

// The entry's password prompt, a visible window owned by the main window;
// null when none opened within the time.
HWND WaitForPrompt(HWND main, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    OwnedFind find{main, nullptr};
    EnumWindows(MatchOwned, reinterpret_cast<LPARAM>(&find));
    if (find.found != nullptr || GetTickCount64() >= deadline) return find.found;
    Sleep(20);
  }
}

bool WaitForPromptGone(HWND prompt, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (IsWindow(prompt) && IsWindowVisible(prompt)) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
  return true;
}

// A search asked for while a typed connect waits in an entry's password
// prompt is kept and runs once the prompt is answered, whether the address
// was already listed or becomes a new entry.
TEST(MainSearch, SearchAskedDuringATypedConnectsPromptRunsAfterIt) {
  Program p("search_kept", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnSearchFinished", 30000));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  HWND edit = FindControl(main, 1042);
  ASSERT_NE(edit, nullptr);
  HWND pane = GetParent(edit);
  HWND connect = FindControl(pane, 1011);
  HWND search = FindControl(pane, 1012);
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(search, nullptr);
  // Types the address, clicks connect and returns the entry's prompt (no
  // password is stored for the address, so the entry asks for one).
  const auto typeAndConnect = [&]() -> HWND {
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"127.0.0.9"));
    PostMessageW(pane, WM_COMMAND, MAKEWPARAM(1011, BN_CLICKED), reinterpret_cast<LPARAM>(connect));
    return WaitForPrompt(main, 10000);
  };
  // The entry is made and its prompt cancelled: the address stays listed.
  HWND first = typeAndConnect();
  ASSERT_NE(first, nullptr);
  PostMessageW(first, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitForPromptGone(first, 10000));

  // Listed: the kept search's delete-all then removes the unconnected entry,
  // so the second round makes it anew.
  for (const char* round : {"listed entry", "new entry"}) {
    SCOPED_TRACE(round);
    const int kept = p.Count("search start kept 1");
    const int searches = p.Count("search thread");
    const int finished = p.Count("OnSearchFinished");
    HWND prompt = typeAndConnect();
    ASSERT_NE(prompt, nullptr);
    PostMessageW(pane, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), reinterpret_cast<LPARAM>(search));
    ASSERT_TRUE(p.WaitFor("search start kept 1", 10000, nullptr, kept + 1));
    EXPECT_EQ(p.Count("search thread"), searches);
    PostMessageW(prompt, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitForPromptGone(prompt, 10000));
    EXPECT_TRUE(p.WaitFor("search thread", 10000, nullptr, searches + 1));
    ASSERT_TRUE(p.WaitFor("OnSearchFinished", 30000, nullptr, finished + 1));
  }
  EXPECT_EQ(p.Count("connect unit 0900007f"), 0);  // every prompt was cancelled
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The dongle's automatic connection ends the running search, keeps its own
// start until that search has ended, finds the record's unit and connects it.
TEST(MainSearch, AutoConnectFindsAndConnectsTheRecordsUnit) {
  Program p("search_auto", L"",
            {{"QV_TEST_UNITS", "Room 10@127.0.0.10;Room 9@127.0.0.9"},
             {"QV_TEST_RECORD_UNIT", "Room 9"},
             {"QV_TEST_RECORD_ADMIN", "adm"}});
  ASSERT_TRUE(p.Started());
  // The first search has found the units (before the automatic connection
  // is asked for) and runs on.
  ASSERT_TRUE(p.WaitFor("discovery found", 30000));
  Post(kEvtAutoConnect, 0);
  ASSERT_TRUE(p.WaitFor("list connect 0900007f", 20000));
  const std::vector<LogLine> lines = p.Lines();
  const int autoStart = IndexOf(lines, "StartAutoConnect");
  ASSERT_GE(autoStart, 0);
  // A second search ran after the automatic start, and none was lost.
  EXPECT_GE(IndexOf(lines, "search thread", autoStart), 0);
  EXPECT_EQ(p.Count("connect wifi"), 0);  // the unit was in reach: no join
  // No password on the unit: its entry hands it to the device manager unasked.
  EXPECT_TRUE(p.WaitFor("connect unit 0900007f 127.0.0.9", 10000));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The record's unit asks for a password, and the record's is not taken (no
// unit answers the check): the automatic connection opens the prompt, as
// every connection the main window asks for does.
TEST(MainSearch, AutoConnectPromptsWhenTheRecordsPasswordIsNotTaken) {
  Program p("search_auto_prompt", L"",
            {{"QV_TEST_UNITS", "Room 9*@127.0.0.9"}, {"QV_TEST_RECORD_UNIT", "Room 9"}, {"QV_TEST_RECORD_ADMIN", "adm"}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("search thread", 30000));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  Post(kEvtAutoConnect, 0);
  ASSERT_TRUE(p.WaitFor("list connect 0900007f", 20000));
  HWND prompt = WaitForPrompt(main, 15000);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(p.Count("connect unit 0900007f"), 0);  // nothing connects behind the prompt
  PostMessageW(prompt, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(WaitForPromptGone(prompt, 10000));
  EXPECT_EQ(p.Count("connect unit 0900007f"), 0);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The record's unit is not in reach: one join with the record's key; a
// failed join ends the round without a new search.
TEST(MainSearch, AutoConnectJoinsWifiWhenTheUnitIsAbsent) {
  Program p("search_wifi", L"",
            {{"QV_TEST_UNITS", "Room 10@127.0.0.10"}, {"QV_TEST_RECORD_UNIT", "Room 7"}, {"QV_TEST_WIFI_JOIN", "0"}});
  ASSERT_TRUE(p.Started());
  // The first search has found the units (before the automatic connection
  // is asked for) and runs on.
  ASSERT_TRUE(p.WaitFor("discovery found", 30000));
  Post(kEvtAutoConnect, 0);
  ASSERT_TRUE(p.WaitFor("wifi join 0 result 0 new search 0", 30000));
  EXPECT_EQ(p.Count("connect wifi 0 -> 0"), 1);
  EXPECT_EQ(p.Count("list connect"), 0);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The link status picks the window's background from the panel and status.
// The link-up closes the open panel; the user opens it again.
TEST(MainSearch, StatusChoosesTheBackground) {
  Program p("search_status", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  constexpr int kOpenPanel = -100;
  struct Case {
    int status;  // or kOpenPanel: the toolbar's device list button clicked
    const char* background;
  } const cases[] = {{5, "background 153 4"},
                     {kOpenPanel, "background 152 1"},
                     {6, "background 156 2"},
                     {2, "background 150 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const int before = p.Count(c.background);
    if (c.status == kOpenPanel) {
      HWND toolbar = FindControl(MainWindow(), 1039) != nullptr ? GetParent(FindControl(MainWindow(), 1039)) : nullptr;
      ASSERT_NE(toolbar, nullptr);
      PostMessageW(toolbar, 6237, 0, 1001);
    } else {
      Post(kEvtDeviceStatus, c.status);
    }
    ASSERT_TRUE(p.WaitFor(c.background, 5000, nullptr, before + 1));
  }
  // The link lost for good after it was up: the program ends.
  Post(kEvtDeviceStatus, -1);
  EXPECT_TRUE(p.WaitFor("lost link ends the program", 5000));
  EXPECT_NE(p.WaitExit(20000), -1);
}

// One "fonts WHEN a b c" line: each of the window's three fonts as
// handle:type:height.
struct FontLine {
  std::string when;
  std::vector<std::string> handles;
  std::vector<int> types, heights;
};

FontLine ParseFonts(const std::string& text) {
  FontLine f;
  std::istringstream in(text);
  std::string word, item;
  in >> word >> f.when;
  while (in >> item) {
    const std::size_t a = item.find(':'), b = item.rfind(':');
    f.handles.push_back(item.substr(0, a));
    f.types.push_back(std::atoi(item.c_str() + a + 1));
    f.heights.push_back(std::atoi(item.c_str() + b + 1));
  }
  return f;
}

// The fonts the window makes are lent to its labels, the list entries'
// among them. Entries rebuilt by 20 searches and every label laid out again
// by 4 DPI changes leave each font alive: the same handle, still a font of
// its height, until the window itself replaces it at a DPI change.
TEST(MainSearch, WindowFontsOutliveTheLabelsThatBorrowThem) {
  Program p("search_fonts", L"",
            {{"QV_TEST_UNITS", "Room 1@127.0.0.31;Room 2@127.0.0.32"}, {"QV_TEST_DPI_STEPS", "1"}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("fonts search", 30000));  // the first search's entries
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  ULONGLONG lastDpi = 0;
  int dpiChanges = 0;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    Post(kEvtRefreshDeviceList, 1);
    ASSERT_TRUE(p.WaitFor("search thread", 10000, nullptr, round + 1));
    Post(kEvtRefreshDeviceList, 0);
    ASSERT_TRUE(p.WaitFor("fonts search", 10000, nullptr, round + 1));
    if (round % 5 == 0) {
      // Changes closer than 200 ms apart count as one: the window's rule.
      while (GetTickCount64() - lastDpi <= 250) Sleep(20);
      SendMessageW(main, kDpiChanged, MAKEWPARAM(144, 144), 0);
      lastDpi = GetTickCount64();
      ++dpiChanges;
      ASSERT_TRUE(p.WaitFor("fonts dpi", 5000, nullptr, dpiChanges + 1));
    }
  }
  std::vector<std::string> handles;
  int lines = 0;
  for (const LogLine& l : p.Lines()) {
    if (l.text.rfind("fonts ", 0) != 0) continue;
    SCOPED_TRACE(l.text);
    const FontLine f = ParseFonts(l.text);
    ASSERT_EQ(f.types.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f.types[i], 6);  // OBJ_FONT
      EXPECT_GT(f.heights[i], 0);
    }
    // New handles only where the window made new fonts.
    if (f.when == "search" && !handles.empty()) {
      EXPECT_EQ(f.handles, handles);
    }
    handles = f.handles;
    ++lines;
  }
  EXPECT_EQ(lines, 21 + 1 + dpiChanges);  // the searches, the start's layout and the changes
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// Status -1 before any link status does not end the program.
TEST(MainSearch, LostLinkBeforeAnyStatusKeepsRunning) {
  Program p("search_lost", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  const int before = p.Count("background 150 0");
  Post(kEvtDeviceStatus, -1);
  ASSERT_TRUE(p.WaitFor("background 150 0", 5000, nullptr, before + 1));
  EXPECT_EQ(p.Count("lost link ends the program"), 0);
  EXPECT_EQ(p.WaitExit(0), -1);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
}  // namespace quorvex::test
