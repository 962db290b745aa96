// The main program in dongle mode, through its own wiring: the test build's
// dongle world puts a simulated transmitter dongle at the HID port and
// leaves everything else as the program builds it. Nothing here makes the
// HID manager or starts a thread of the program: when the program does not
// make its dongle link, dongle mode never comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_program_driver.h"

namespace quorvex::test {
namespace {

constexpr int kEvtDongleMode = 206;
constexpr unsigned kShortPress = 0x02;
constexpr unsigned kCmdRequest = 1;   // a command to the base unit
constexpr unsigned kCmdSetName = 7;   // the link-up's basic info
constexpr unsigned kCmdShare = 0;     // the share request
constexpr unsigned kCmdStopShare = 2;
constexpr UINT kTrayAbout = 452;
constexpr int kAboutProgramNote = 1029;

void PostToMain(const wchar_t* message, WPARAM wparam = 0) {
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, RegisterWindowMessageW(message), wparam, 0);
}

std::string Command(unsigned kind, unsigned code) {
  return "dongle command " + std::to_string(kind) + " " + std::to_string(code);
}

// A transmitter in from the start or plugged in while the program runs in
// network mode, of either kind: the program takes the dongle as its link,
// shares through it at a press of its button, stops at the next and ends
// when the dongle is pulled.
TEST(MainDongle, DongleModeSharesThroughTheDongleAndEndsWhenPulled) {
  struct Case {
    const char* world;       // plugged at the start, or later
    const char* pid;         // the dongle's product id
    const char* background;  // at the link: the panel closed, by kind
    const char* shareImage;  // the status pane's share button, by kind
  } const cases[] = {
      {"plugged", "51", "background 153 4", "share button image 8706"},
      {"plugged", "50", "background 155 4", "share button image 8707"},
      {"later", "51", "background 153 4", "share button image 8706"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.world) + " " + c.pid);
    Program p(std::string("dongle_") + c.world + c.pid, L"",
              {{"QV_TEST_DONGLE_WORLD", c.world}, {"QV_TEST_DONGLE_PID", c.pid}, {"QV_TEST_UNITS", "Room 1@127.0.0.41"}});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
    const bool later = std::string(c.world) == "later";
    if (later) {
      // Network mode first: no dongle at the probe, the list searched.
      EXPECT_EQ(p.Count("probe link=0 context=0"), 1);
      ASSERT_TRUE(p.WaitFor("list add Room 1", 30000));
      EXPECT_EQ(p.Count("hub 206"), 0);
      PostToMain(L"QuorvexTest.DonglePlug");
    } else {
      // Found at the start: the window opens closed and searches nothing.
      EXPECT_EQ(p.Count("probe link=1"), 1);
      EXPECT_EQ(p.Count("init done expanded=0"), 1);
    }
    ASSERT_TRUE(p.WaitFor("hub " + std::to_string(kEvtDongleMode) + " 0", 20000));
    if (later) {
      // The open panel closes and the toolbar goes compact.
      EXPECT_TRUE(p.WaitFor("ToolbarSetCompactMode 1 0", 10000));
    }
    EXPECT_TRUE(p.WaitFor("ShareStatusSetDeviceStatus 4", 10000));
    // The dongle's link is up: the link-up runs through it.
    ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 5", 20000));
    EXPECT_TRUE(p.WaitFor(c.background, 10000));
    EXPECT_TRUE(p.WaitFor(c.shareImage, 10000));
    EXPECT_TRUE(p.WaitFor(Command(kCmdRequest, kCmdSetName), 20000));
    if (!later) {
      EXPECT_EQ(p.Count("timer 2105"), 0);
    }

    // Its button shares; the pictures go through the dongle.
    PostToMain(L"QuorvexTest.DongleButton", kShortPress);
    ASSERT_TRUE(p.WaitFor("share start 0", 20000));
    EXPECT_TRUE(p.WaitFor(Command(kCmdRequest, kCmdShare), 20000));
    ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 6", 20000));
    EXPECT_TRUE(p.WaitFor("dongle video 25", 30000));
    // Sharing through the dongle, the window goes to the tray.
    EXPECT_TRUE(WaitUntil([&] { return MainWindow() != nullptr && !IsWindowVisible(MainWindow()); }, 10000));

    // The next press stops it.
    PostToMain(L"QuorvexTest.DongleButton", kShortPress);
    ASSERT_TRUE(p.WaitFor("share ended 0", 20000));
    EXPECT_TRUE(p.WaitFor(Command(kCmdRequest, kCmdStopShare), 20000));
    EXPECT_TRUE(p.WaitFor("OnDeviceStatusChange 5", 20000, nullptr, 2));

    // Pulled out: the program ends by itself.
    PostToMain(L"QuorvexTest.DongleUnplug");
    EXPECT_TRUE(p.WaitFor("lost link ends the program", 20000));
    EXPECT_EQ(p.WaitExit(30000), 0);
    EXPECT_EQ(p.Count("watchdog ends the process"), 0);
  }
}

std::wstring AboutProgramNote(const Program& p) {
  HWND about = VisiblePopup(p, kAboutProgramNote);
  wchar_t text[128] = {};
  if (about != nullptr) GetDlgItemTextW(about, kAboutProgramNote, text, 128);
  return text;
}

// The base unit behind the dongle expects a newer program: the version
// notice opens and the About pane says the versions differ. The dongle
// links again to a unit that expects nothing newer: the About pane says
// they match, rather than what the first link said.
TEST(MainDongle, AboutPaneFollowsEachLinksVersionCheck) {
  Program p("dongle_versions", L"", {{"QV_TEST_DONGLE_WORLD", "plugged"}, {"QV_TEST_DONGLE_EXPECTS", "3.3.2.999"}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 5", 30000));
  ASSERT_TRUE(p.WaitFor("version notice open kind=1", 20000));
  PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
  ASSERT_TRUE(p.WaitFor("about shown kind=1 dongle=1", 10000));
  EXPECT_TRUE(WaitUntil([&] { return AboutProgramNote(p) == L"(mismatch with base unit)"; }, 10000))
      << std::string(AboutProgramNote(p).begin(), AboutProgramNote(p).end());

  PostToMain(L"QuorvexTest.DongleStatus", 4);
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 4", 20000));
  PostToMain(L"QuorvexTest.DongleExpects");
  PostToMain(L"QuorvexTest.DongleStatus", 5);
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 5", 30000, nullptr, 2));
  EXPECT_TRUE(p.WaitFor("about refreshed kind=0 dongle=1", 20000));
  EXPECT_TRUE(WaitUntil([&] { return AboutProgramNote(p) == L"(match with base unit)"; }, 10000))
      << std::string(AboutProgramNote(p).begin(), AboutProgramNote(p).end());
  EXPECT_EQ(p.Count("version notice open"), 1);  // once per run in dongle mode
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
}  // namespace quorvex::test
