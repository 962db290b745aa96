// The share toolbar in the main program's test build (fake device manager),
// driven through the event hub like the device manager drives it: buttons
// shown and hidden close their holes, the indicators take the right edge,
// the panel buttons switch the panels, and the dongle mode makes the toolbar
// compact.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "toolbar_test_util.h"
#include "window_look.h"

namespace {

using namespace quorvex::test;

constexpr UINT kMainEvent = WM_USER + 230;
constexpr UINT kImgButtonClicked = 6237;
constexpr int kDongleMode = 206;
constexpr int kMediaState = 226;
constexpr int kSplitVisible = 228;
constexpr int kToggleVisible = 240;
constexpr int kPeerScopeVisible = 241;

void PostHub(int code, WPARAM value) { PostMessageW(MainWindow(), kMainEvent, value, code); }

// A control's rectangle in the toolbar's client coordinates.
RECT At(HWND toolbar, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(toolbar, id), &r);
  MapWindowPoints(nullptr, toolbar, reinterpret_cast<POINT*>(&r), 2);
  return r;
}
bool Shown(HWND toolbar, int id) { return IsWindowVisible(GetDlgItem(toolbar, id)) != FALSE; }

TEST(MainProgramToolbar, HubDrivesButtonsIndicatorsPanelsAndCompactMode) {
  Program p("toolbar", L"", {});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  HWND toolbar = FindToolbar();
  ASSERT_NE(toolbar, nullptr);

  // At start: the two panel buttons, 10 pixels in per 100 % and 2 apart.
  LogLine dpi;
  ASSERT_TRUE(p.WaitFor("dpi layout percent=", 10000, &dpi));
  const int left = std::atoi(dpi.text.c_str() + std::strlen("dpi layout percent=")) / 10;
  // The window comes on screen after its first layout: visible needs its parents.
  ASSERT_TRUE(WaitUntil([&] { return Shown(toolbar, 1002) && Shown(toolbar, 1001); }, 10000));
  for (int id : {1000, 1005, 1006, 1007, 1008, 1038, 1039}) EXPECT_FALSE(Shown(toolbar, id)) << id;
  const RECT settings = At(toolbar, 1002);
  const int w = settings.right - settings.left;
  EXPECT_EQ(settings.bottom - settings.top, w);  // square images
  ASSERT_GT(w, 0);
  EXPECT_EQ(settings.left, left);
  EXPECT_EQ(settings.top, 0);
  EXPECT_EQ(At(toolbar, 1001).left, left + w + 2);

  // Split, pause and viewer shown: the viewer right of the pause button.
  PostHub(kSplitVisible, 1);
  PostHub(kToggleVisible, 1);
  PostHub(kPeerScopeVisible, SW_SHOWNORMAL);
  ASSERT_TRUE(p.WaitFor("ToolbarShowPeerScopeButton 1", 10000));
  EXPECT_TRUE(Shown(toolbar, 1007));
  EXPECT_TRUE(Shown(toolbar, 1008));
  EXPECT_TRUE(Shown(toolbar, 1038));
  const RECT split = At(toolbar, 1007), pause = At(toolbar, 1008);
  EXPECT_EQ(split.left, left + 2 * (w + 2));
  EXPECT_EQ(pause.left, left + 3 * (w + 2));
  EXPECT_EQ(At(toolbar, 1038).left, pause.left + w + 2);
  // The share-source button stays hidden, but its place follows the viewer's.
  EXPECT_FALSE(Shown(toolbar, 1039));
  EXPECT_EQ(At(toolbar, 1039).left, pause.left + 2 * (w + 2));

  PostHub(kMediaState, 2);
  PostHub(kMediaState, 5);
  ASSERT_TRUE(p.WaitFor("ToolbarSetMicState 5", 10000));
  ShotPoint("buttons");

  // The split button hidden: the viewer takes its hole.
  PostHub(kSplitVisible, 0);
  ASSERT_TRUE(p.WaitFor("ToolbarShowSplitScreenButton 0", 10000));
  EXPECT_FALSE(Shown(toolbar, 1007));
  EXPECT_EQ(At(toolbar, 1038).left, split.left);
  EXPECT_EQ(At(toolbar, 1038).top, split.top);

  // Indicators: a camera state shows its label; microphone state 3 hides the
  // microphone and gives the camera the right edge.
  RECT client{};
  GetClientRect(toolbar, &client);
  PostHub(kMediaState, 1);
  PostHub(kMediaState, 4);
  ASSERT_TRUE(p.WaitFor("ToolbarSetMicState 4", 10000));
  EXPECT_TRUE(Shown(toolbar, 1067));
  EXPECT_TRUE(Shown(toolbar, 1068));
  EXPECT_EQ(At(toolbar, 1068).right, client.right);
  EXPECT_EQ(At(toolbar, 1067).right, client.right - w);
  PostHub(kMediaState, 3);
  ASSERT_TRUE(p.WaitFor("ToolbarSetMicState 3", 10000));
  EXPECT_FALSE(Shown(toolbar, 1068));
  EXPECT_EQ(At(toolbar, 1067).right, client.right);
  // A click on an indicator with no list from the base unit: no menu.
  PostMessageW(toolbar, WM_COMMAND, MAKEWPARAM(1068, STN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(toolbar, 1068)));
  PostMessageW(toolbar, WM_COMMAND, MAKEWPARAM(1067, STN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(toolbar, 1067)));
  ASSERT_TRUE(p.WaitFor("toolbar mic menu 0", 10000));
  ASSERT_TRUE(p.WaitFor("toolbar camera menu 0", 10000));
  const HWND menu = FindWindowW(L"#32768", nullptr);
  EXPECT_TRUE(menu == nullptr || !IsWindowVisible(menu));
  PostHub(kMediaState, 6);
  ASSERT_TRUE(p.WaitFor("ToolbarHideMediaState", 10000));
  EXPECT_FALSE(Shown(toolbar, 1067));

  // Panel buttons: the open device list switches to the settings, a second
  // press closes the panel.
  PostMessageW(toolbar, kImgButtonClicked, 0, 1002);
  ASSERT_TRUE(p.WaitFor("toolbar panel 1002 open=1", 10000));
  PostMessageW(toolbar, kImgButtonClicked, 0, 1002);
  ASSERT_TRUE(p.WaitFor("toolbar panel 1002 open=0", 10000));

  // Dongle mode (the probe found no dongle): compact, without the device list.
  PostHub(kDongleMode, 0);
  ASSERT_TRUE(p.WaitFor("toolbar mode 1", 10000));
  EXPECT_FALSE(Shown(toolbar, 1001));
  EXPECT_EQ(At(toolbar, 1002).left, left);
  EXPECT_EQ(At(toolbar, 1008).left, left + 2 * (w + 2));
  ShotPoint("compact");

  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The toolbar is black right to the window's edge: the indicators, shown
// without an image until the unit reports a camera or microphone, leave the
// black under them, also after the window's background changes.
TEST(MainProgramToolbar, BlackUnderTheIndicatorsWithoutImages) {
  Program p("repaint", L"", {});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  HWND main = MainWindow();
  HWND toolbar = FindToolbar();
  ASSERT_NE(toolbar, nullptr);
  PostHub(202, 5);  // linked: the background changes
  // The whole event handled (the background, then the panel closed and the
  // window laid out anew) before the paints are waited for: after the first
  // background line the window was still to shrink.
  ASSERT_TRUE(p.WaitFor("hub done 202", 10000));
  // No paint pending, and the window's thread past the paints it began.
  ASSERT_TRUE(WaitPainted(main));
  ASSERT_TRUE(WaitHandled(p));
  RECT main_rect{}, label{};
  GetWindowRect(main, &main_rect);
  GetWindowRect(GetDlgItem(toolbar, 1068), &label);
  const int x = (label.left + label.right) / 2 - main_rect.left, y = (label.top + label.bottom) / 2 - main_rect.top;
  const Picture fresh = GrabWhen(main, [&](const Picture& now) { return !now.Empty() && now.At(x, y) == 0u; });
  ASSERT_FALSE(fresh.Empty());
  EXPECT_EQ(fresh.At(x, y), 0u) << "the toolbar is not black under its indicator";
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
