// The connect pane and the share status pane of the main program's test
// build, driven as a user would: keys typed into the address edit, clicks on
// the buttons. The connect pane, on the device list's top row, reports what
// it hands the main dialog; the share button starts and
// stops a real share to the simulated base unit (run through
// main_panes_sim.sh, which starts the simulator on a loopback address).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "support/sim_control.h"

namespace {

using namespace quorvex::test;

constexpr int kAddressEdit = 1042, kConnect = 1011, kSearch = 1012, kClear = 1013;
constexpr int kShareButton = 1007, kNotice = 1071, kStatusUnused = 1037;

struct PaneSearch {
  std::vector<int> ids;
  HWND found = nullptr;
};

BOOL CALLBACK MatchPane(HWND child, LPARAM param) {
  auto* s = reinterpret_cast<PaneSearch*>(param);
  // Only the main window's own panes.
  if (GetParent(child) != MainWindow()) return TRUE;
  for (int id : s->ids) {
    if (GetDlgItem(child, id) == nullptr) return TRUE;
  }
  s->found = child;
  return FALSE;
}

// The main window's child dialog that holds all the given control ids.
HWND PaneWith(std::vector<int> ids) {
  PaneSearch search{std::move(ids)};
  EnumChildWindows(MainWindow(), MatchPane, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Asked of the control itself: an edit of another process keeps its text
// where GetWindowText does not look.
std::wstring TextOf(HWND wnd) {
  wchar_t text[256] = {};
  SendMessageW(wnd, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

// Waits until the program's window thread has handled everything posted to
// it so far: a hub code without an action, marked with a number of its own,
// is logged when its turn comes.
void Settle(const Program& p) {
  static int mark = 1000;
  ++mark;
  PostMessageW(MainWindow(), WM_USER + 230, static_cast<WPARAM>(mark), 299);
  EXPECT_TRUE(p.WaitFor("hub 299 " + std::to_string(mark), 10000));
}

void Type(const Program& p, HWND edit, const std::wstring& text) {
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
  Settle(p);
}

void Key(const Program& p, HWND wnd, WPARAM key) {
  PostMessageW(wnd, WM_KEYDOWN, key, 1);
  PostMessageW(wnd, WM_KEYUP, key, 0xC0000001);
  Settle(p);
}

// A click on a button of another process: BM_CLICK, handled by the button's
// own thread like a mouse press and release.
void Click(HWND pane, int id) { SendMessageW(GetDlgItem(pane, id), BM_CLICK, 0, 0); }

// What the log gained since `before` lines, as text.
std::vector<std::string> LinesSince(const Program& p, std::size_t before) {
  std::vector<std::string> out;
  const std::vector<LogLine> lines = p.Lines();
  for (std::size_t i = before; i < lines.size(); ++i) out.push_back(lines[i].text);
  return out;
}

// The program's password prompts on the screen (template 842: both password
// edits, the show box and the message line).
struct PromptSearch {
  DWORD pid = 0;
  std::vector<HWND> found;
};

BOOL CALLBACK MatchPrompt(HWND wnd, LPARAM param) {
  auto* s = reinterpret_cast<PromptSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid != s->pid || !IsWindowVisible(wnd)) return TRUE;
  for (int id : {1016, 1017, 1019, 1021}) {
    if (GetDlgItem(wnd, id) == nullptr) return TRUE;
  }
  s->found.push_back(wnd);
  return TRUE;
}

std::vector<HWND> Prompts(const Program& p) {
  PromptSearch search{p.Pid(), {}};
  EnumWindows(MatchPrompt, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(ConnectPane, HandsOnlyCheckedAddressesToTheMainDialog) {
  Program p("connect_pane", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));  // the start-up search is behind us
  // The device list's top row, shown with the list at a normal start.
  HWND pane = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        HWND address = FindControl(MainWindow(), kAddressEdit);
        pane = address != nullptr ? GetParent(address) : nullptr;
        return pane != nullptr && IsWindowVisible(pane) && GetDlgItem(pane, kConnect) != nullptr &&
               GetDlgItem(pane, kSearch) != nullptr && GetDlgItem(pane, kClear) != nullptr;
      },
      20000));
  HWND edit = GetDlgItem(pane, kAddressEdit);
  ASSERT_TRUE(IsWindowVisible(pane));

  enum How { kClickConnect, kEnterInEdit, kEnterOnButton, kClickSearch };
  struct Case {
    const wchar_t* typed;
    How how;
    const char* sent;  // what reaches the main dialog; null: nothing
    bool rejected;     // the pane tells the user the text is no address
  } const cases[] = {
      {L"127.44.46.1", kClickConnect, "127.44.46.1", false},
      {L"  127.0.0.2 ", kClickConnect, "127.0.0.2", false},  // blanks of a paste go
      {L"127.0.0.3", kEnterInEdit, "127.0.0.3", false},
      {L"127.0.0.4", kEnterOnButton, nullptr, false},  // Enter elsewhere connects nothing
      {L"", kClickConnect, nullptr, false},             // empty: nothing at all
      {L"127.0.0.300", kClickConnect, nullptr, true},
      {L"127.0.0", kEnterInEdit, nullptr, true},
      {L"base-unit.local", kClickConnect, nullptr, true},
      {L"127.0.0.5:8000", kClickConnect, nullptr, true},
      {L"127.0.0.6", kClickSearch, "search", false},  // search ignores the edit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "typed '" << Narrow(c.typed) << "' how " << c.how);
    Click(pane, kClear);
    ASSERT_EQ(TextOf(edit), L"");
    Type(p, edit, c.typed);
    ASSERT_EQ(TextOf(edit), c.typed);
    const std::size_t before = p.Lines().size();
    switch (c.how) {
      case kClickConnect:
        Click(pane, kConnect);
        break;
      case kEnterInEdit:
        // A click in the edit gives it the focus, as the user's would.
        SetForegroundWindow(MainWindow());
        PostMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
        PostMessageW(edit, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        Key(p, edit, VK_RETURN);
        break;
      case kEnterOnButton:
        Key(p, GetDlgItem(pane, kConnect), VK_RETURN);
        break;
      case kClickSearch:
        Click(pane, kSearch);
        break;
    }
    Settle(p);
    const std::vector<std::string> lines = LinesSince(p, before);
    if (c.sent != nullptr) {
      EXPECT_TRUE(Has(lines, std::string("connect pane sends ") + c.sent));
      EXPECT_TRUE(Has(lines, "search requested"));  // the main dialog's connect ran
    } else {
      EXPECT_FALSE(Has(lines, "connect pane sends"));
      EXPECT_FALSE(Has(lines, "search requested"));
    }
    EXPECT_EQ(Has(lines, "connect pane rejects typed text"), c.rejected);
    // The text stays for the user to correct, and the pane stays.
    EXPECT_EQ(TextOf(edit), c.typed);
    EXPECT_TRUE(IsWindowVisible(pane));
  }

  // Escape never closes the pane; the clear button only empties the edit.
  Key(p, edit, VK_ESCAPE);
  EXPECT_TRUE(IsWindowVisible(pane));
  const std::size_t before = p.Lines().size();
  Click(pane, kClear);
  EXPECT_EQ(TextOf(edit), L"");
  EXPECT_FALSE(Has(LinesSince(p, before), "search requested"));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// A failed check reported just behind the exit opens no prompt, which would
// keep the program from ending.
TEST(ShareStatusPane, NoPasswordPromptOnceTheExitBegan) {
  Program p("status_exit", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  // Both wait in the window's queue: the close from outside goes first.
  PostMessageW(main, WM_CLOSE, 0, 0);
  PostMessageW(main, WM_USER + 230, 0, 203);
  EXPECT_EQ(p.WaitExit(15000), 0);
  EXPECT_TRUE(p.WaitFor("hub 203 0", 1000));  // it did arrive, before the window went
  EXPECT_EQ(p.Count("share status password prompt"), 0);
}

TEST(ShareStatusPane, ButtonStartsAndStopsAShareToTheSimulator) {
  const char* address = Env("QV_SIM_ADDR");
  const char* control = Env("QV_SIM_CONTROL");
  if (!address || !control) GTEST_SKIP() << "run through main_panes_sim.sh";
  SimControlChannel sim;
  ASSERT_TRUE(sim.Open(address, static_cast<std::uint16_t>(std::atoi(control))));

  Program p("status_pane", L"", {{"QV_TEST_LINK_UNIT", address}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  HWND pane = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (pane = PaneWith({kShareButton, kNotice, kStatusUnused})) != nullptr; }, 5000));
  HWND button = GetDlgItem(pane, kShareButton);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(pane) && IsWindowVisible(button); }, 10000));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(pane, kNotice)));
  const std::wstring unconnected = TextOf(button);
  EXPECT_FALSE(unconnected.empty());
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 5", 30000)) << sim.Call("stats");

  // Start: the share reaches the simulator.
  std::size_t before = p.Lines().size();
  Click(pane, kShareButton);
  ASSERT_TRUE(p.WaitFor("share start", 20000));
  EXPECT_TRUE(Has(LinesSince(p, before), "share button starts"));
  EXPECT_TRUE(p.WaitFor("share start 0", 1000));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 6", 20000)) << sim.Call("stats");
  auto frames = [&] {
    const std::string json = sim.Call("summary");
    const std::size_t at = json.find("\"video\":{");
    const std::size_t key = at == std::string::npos ? at : json.find("\"frames\":", at);
    return key == std::string::npos ? -1LL : std::atoll(json.c_str() + key + 9);
  };
  ASSERT_TRUE(WaitUntil([&] { return frames() >= 5; }, 30000)) << sim.Call("summary");

  // Stop: the same button ends it, and nothing more arrives.
  before = p.Lines().size();
  Click(pane, kShareButton);
  ASSERT_TRUE(p.WaitFor("share ended", 20000));
  const std::vector<std::string> stopped = LinesSince(p, before);
  EXPECT_TRUE(Has(stopped, "share button stops"));
  EXPECT_FALSE(Has(stopped, "share button starts"));
  EXPECT_TRUE(p.WaitFor("share ended 0", 1000));
  long long still = -1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const long long a = frames();
        Sleep(300);
        return (still = frames()) == a;
      },
      10000));

  // A refused password during a share: the share stops and the pane opens
  // its password prompt with the wrong-password line. A second failure while
  // it is open opens no other; once cancelled, the next failure prompts again.
  before = p.Lines().size();
  Click(pane, kShareButton);
  ASSERT_TRUE(p.WaitFor("share start", 20000, nullptr, 2));
  PostMessageW(MainWindow(), WM_USER + 230, 0, 203);
  ASSERT_TRUE(p.WaitFor("share status password prompt", 10000));
  ASSERT_TRUE(p.WaitFor("share ended", 20000, nullptr, 2));
  EXPECT_FALSE(Has(LinesSince(p, before), "share button stops"));  // not the button's stop
  std::vector<HWND> prompts;
  ASSERT_TRUE(WaitUntil([&] { return !(prompts = Prompts(p)).empty(); }, 10000));
  EXPECT_EQ(TextOf(GetDlgItem(prompts[0], 1019)), L"Attention:Wrong password!");
  PostMessageW(MainWindow(), WM_USER + 230, 0, 203);
  Settle(p);
  EXPECT_EQ(p.Count("share status password prompt"), 1);
  EXPECT_EQ(Prompts(p).size(), 1u);
  Click(prompts[0], IDCANCEL);
  ASSERT_TRUE(WaitUntil([&] { return Prompts(p).empty(); }, 10000));
  PostMessageW(MainWindow(), WM_USER + 230, 0, 203);
  ASSERT_TRUE(p.WaitFor("share status password prompt", 10000, nullptr, 2));
  // It stays open: what follows runs beside it, and the exit closes it.
  ASSERT_TRUE(WaitUntil([&] { return Prompts(p).size() == 1; }, 10000));

  // The connect-failed timer writes its text on the button.
  before = p.Lines().size();
  PostMessageW(MainWindow(), WM_TIMER, 102, 0);
  Settle(p);
  EXPECT_TRUE(Has(LinesSince(p, before), "share button caption 151"));
  EXPECT_NE(TextOf(button), unconnected);

  // The dongle's present form puts the notice in the button's place, the
  // absent form brings the button back.
  HWND notice = GetDlgItem(pane, kNotice);
  PostMessageW(MainWindow(), WM_USER + 230, 7, 231);
  Settle(p);
  EXPECT_FALSE(IsWindowVisible(button));
  EXPECT_TRUE(IsWindowVisible(notice));
  PostMessageW(MainWindow(), WM_USER + 230, 0, 232);
  Settle(p);
  EXPECT_TRUE(IsWindowVisible(button));
  EXPECT_FALSE(IsWindowVisible(notice));

  // Dongle mode: the button waits for its link.
  before = p.Lines().size();
  PostMessageW(MainWindow(), WM_USER + 230, 0, 206);
  Settle(p);
  EXPECT_TRUE(Has(LinesSince(p, before), "share button caption 131"));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
