// The share toolbar's share-source menu in the main program's test build with
// the real device manager against the simulated base unit (with-basesim.sh
// starts it on a loopback address of its own): the menu lists a window of
// this test, choosing it starts a share of that window, and choosing the
// desktop during the share switches back without a second share; the pause
// button stops and resumes the pictures; a microphone with id 0 can be
// chosen; and a unit that does not answer the pause or the split button
// leaves the toolbar responsive.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "main_program_driver.h"
#include "toolbar_test_util.h"
#include "support/sim_control.h"

namespace {

using namespace quorvex::test;

long long VideoFrames(SimControlChannel& sim) {
  const std::string json = sim.Call("summary");
  const std::size_t at = json.find("\"video\":{");
  if (at == std::string::npos) return -1;
  const std::size_t key = json.find("\"frames\":", at);
  return key == std::string::npos ? -1 : std::atoll(json.c_str() + key + 9);
}

// A name as the unit sends it: 30 bytes, zero-padded, in hex.
std::string HexText(const std::string& text) {
  std::string hex;
  char byte[3];
  for (std::size_t i = 0; i < 30; ++i) {
    std::snprintf(byte, sizeof byte, "%02X", i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    hex += byte;
  }
  return hex;
}

constexpr wchar_t kTargetTitle[] = L"Toolbar share target";
constexpr char kTargetTitleUtf8[] = "Toolbar share target";
constexpr int kLinked = 5;
constexpr int kStreaming = 6;

// Opens the share-source menu through its (hidden) button's command, reads
// its items from the event log and chooses with the keyboard, as a user
// would: the desktop (the popup's first item), or the window titled `title`
// in the "Window" submenu. Returns the chosen item's id (0: the title is not
// listed, the menu is dismissed; negative: the menu did not open or close).
int ChooseFromMenu(const Program& p, HWND toolbar, int round, const std::string& title, bool desktop) {
  // The menu opens at the cursor: over the toolbar, or as near to it as the
  // screen allows (the window may still be below the screen's edge).
  RECT bar{};
  GetWindowRect(toolbar, &bar);
  const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const LONG right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1, bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1;
  const POINT at{std::clamp(bar.left + 40, left, right), std::clamp(bar.top + (bar.bottom - bar.top) / 2, top, bottom)};
  EXPECT_TRUE(PlaceCursor(at)) << "the cursor over the toolbar";
  PostMessageW(toolbar, WM_COMMAND, MAKEWPARAM(1039, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(toolbar, 1039)));
  if (!p.WaitFor("toolbar source menu open", 10000, nullptr, round)) return -1;
  HWND menu = nullptr;
  if (!WaitUntil([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr; }, 5000)) return -1;

  // This round's items: the desktop first, then the submenu in order.
  int desktopId = 0, wantId = 0, windowIndex = 0, wantIndex = -1, seenOpen = 0;
  for (const LogLine& l : p.Lines()) {
    if (l.text.rfind("toolbar source menu open", 0) == 0) ++seenOpen;
    if (seenOpen != round - 1 || l.text.rfind("toolbar source item ", 0) != 0) continue;
    int itemId = 0, isDesktop = 0, used = 0;
    if (std::sscanf(l.text.c_str(), "toolbar source item %d desktop=%d %n", &itemId, &isDesktop, &used) < 2) continue;
    if (isDesktop) {
      desktopId = itemId;
    } else {
      if (l.text.substr(used) == title && wantIndex < 0) wantId = itemId, wantIndex = windowIndex;
      ++windowIndex;
    }
  }
  EXPECT_EQ(desktopId, 1) << "the desktop comes first in the list";

  int chosen = 0;
  if (desktop) {
    for (WPARAM key : {VK_DOWN, VK_RETURN}) PostMessageW(menu, WM_KEYDOWN, key, 0);
    chosen = desktopId;
  } else if (wantIndex >= 0) {
    // Down to "Window" and into its submenu.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RIGHT}) PostMessageW(menu, WM_KEYDOWN, key, 0);
    if (round == 1 && std::getenv("QV_SHOT_DIR") != nullptr) {
      Sleep(500);  // screenshot only: the submenu has no event to wait for
      ShotPoint("menu");
    }
    for (int i = 0; i < wantIndex; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    chosen = wantId;
  }
  // Escape ends what is left of the menu.
  const bool closed = WaitUntil(
      [&] {
        if (p.WaitFor("toolbar source menu closed", 300, nullptr, round)) return true;
        if (HWND open = FindWindowW(L"#32768", nullptr)) PostMessageW(open, WM_KEYDOWN, VK_ESCAPE, 0);
        return false;
      },
      10000);
  return closed ? chosen : -2;
}

TEST(MainProgramToolbarWithSimulator, ShareSourceMenuStartsAWindowShareAndSwitchesToTheDesktop) {
  const char* address = Env("QV_SIM_ADDR");
  const char* control = Env("QV_SIM_CONTROL");
  if (!address || !control) GTEST_SKIP() << "run through with-basesim.sh";
  SimControlChannel sim;
  ASSERT_TRUE(sim.Open(address, static_cast<std::uint16_t>(std::atoi(control))));
  ASSERT_EQ(sim.Call("encrypt 2"), "ok");
  ASSERT_EQ(sim.Call("model TCR2"), "ok");

  TargetWindow target(kTargetTitle);
  ASSERT_NE(target.Hwnd(), nullptr);

  Program p("toolbar_sim", L"", {{"QV_TEST_LINK_UNIT", address}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kLinked), 30000)) << sim.Call("stats");
  HWND toolbar = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (toolbar = FindToolbar()) != nullptr; }, 5000));
  // The share-source button stays hidden: nothing in the program shows it.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(toolbar, 1039)));
  ShotPoint("linked");

  // Choosing the window: the program shares it.
  const int windowId = ChooseFromMenu(p, toolbar, 1, kTargetTitleUtf8, false);
  ASSERT_GT(windowId, 0) << "the test window is not in the menu";
  LogLine closed;
  ASSERT_TRUE(p.WaitFor("toolbar source menu closed", 1000, &closed));
  EXPECT_EQ(closed.text, "toolbar source menu closed " + std::to_string(windowId));
  ASSERT_TRUE(p.WaitFor("toolbar share source " + std::to_string(windowId) + " window=1 sharing=0", 10000));
  LogLine started;
  ASSERT_TRUE(p.WaitFor("share start", 20000, &started));
  EXPECT_EQ(started.text, "share start 0");
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kStreaming), 20000)) << sim.Call("stats");
  ASSERT_TRUE(WaitUntil([&] { return VideoFrames(sim) >= 20; }, 60000)) << sim.Call("summary");
  ShotPoint("sharing");

  // The desktop during the window share: back to the screen, no second share.
  ASSERT_EQ(ChooseFromMenu(p, toolbar, 2, kTargetTitleUtf8, true), 1);
  ASSERT_TRUE(p.WaitFor("toolbar share source 1 window=0 sharing=1", 10000));
  const long long before = VideoFrames(sim);
  EXPECT_TRUE(WaitUntil([&] { return VideoFrames(sim) >= before + 10; }, 30000)) << sim.Call("summary");
  EXPECT_EQ(p.Count("share start"), 1);

  // The pause button: the unit accepts the pause, the pictures stop; a second
  // press resumes them.
  PostMessageW(MainWindow(), WM_USER + 230, 1, 240);  // the pause button shown
  ASSERT_TRUE(p.WaitFor("ToolbarShowToggleButton 1", 10000));
  PostMessageW(toolbar, 6237, 0, 1008);
  ASSERT_TRUE(p.WaitFor("toolbar pause 1 result 0", 10000));
  long long still = -1;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const long long was = VideoFrames(sim);
        Sleep(1000);  // no event marks a picture that does not come
        still = VideoFrames(sim);
        return still == was;
      },
      20000))
      << sim.Call("summary");
  PostMessageW(toolbar, 6237, 0, 1008);
  ASSERT_TRUE(p.WaitFor("toolbar pause 0 result 0", 10000));
  EXPECT_TRUE(WaitUntil([&] { return VideoFrames(sim) >= still + 10; }, 30000)) << sim.Call("summary");

  // The unit lists a microphone with id 0 and one with id 4: the menu shows
  // both, and choosing the first switches to id 0.
  ASSERT_EQ(sim.Call("request-bytes 23 0100" + HexText("Room mic")).rfind("ack ", 0), 0u);
  ASSERT_EQ(sim.Call("request-bytes 23 0104" + HexText("Desk mic")).rfind("ack ", 0), 0u);
  HWND micMenu = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The entries reach the list on the unit's dispatch thread, a little later.
        const int asked = p.Count("toolbar mic menu");
        PostMessageW(toolbar, WM_COMMAND, MAKEWPARAM(1068, STN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(toolbar, 1068)));
        LogLine shown;
        if (!p.WaitFor("toolbar mic menu", 5000, &shown, asked + 1)) return false;
        if (shown.text != "toolbar mic menu 2") return false;
        return WaitUntil([&] { return (micMenu = FindWindowW(L"#32768", nullptr)) != nullptr; }, 5000);
      },
      20000));
  for (WPARAM key : {VK_DOWN, VK_RETURN}) PostMessageW(micMenu, WM_KEYDOWN, key, 0);
  LogLine switched;
  ASSERT_TRUE(p.WaitFor("toolbar mic key", 10000, &switched));
  EXPECT_EQ(switched.text, "toolbar mic key 0");

  // A unit that does not answer: the pause command and the split button's
  // share request wait out their time-outs while the toolbar keeps
  // answering, second presses meanwhile send nothing, and the failed pause
  // leaves the share running.
  ASSERT_EQ(sim.Call("fault silent"), "ok");
  PostMessageW(toolbar, 6237, 0, 1008);
  PostMessageW(toolbar, 6237, 0, 1007);
  ASSERT_TRUE(p.WaitFor("toolbar pause 1 asked", 10000, nullptr, 2));
  ASSERT_TRUE(p.WaitFor("toolbar split asked", 10000));
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(toolbar, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer), 0u)
      << "the toolbar waits for the unit on its own thread";
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(toolbar, 1008)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(toolbar, 1007)));
  PostMessageW(toolbar, 6237, 0, 1008);
  PostMessageW(toolbar, 6237, 0, 1007);
  LogLine failed;
  ASSERT_TRUE(p.WaitFor("toolbar pause 1 result", 10000, &failed, 2));
  EXPECT_NE(failed.text, "toolbar pause 1 result 0");
  ASSERT_TRUE(p.WaitFor("toolbar split result", 15000));
  EXPECT_EQ(p.Count("toolbar pause 1 asked"), 2);  // the first from the accepted pause above
  EXPECT_EQ(p.Count("toolbar split asked"), 1);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(toolbar, 1008)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(toolbar, 1007)));
  ASSERT_EQ(sim.Call("fault none"), "ok");

  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
