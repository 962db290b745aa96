// The settings pane of the main program's test build against the simulated
// base unit (run through with-basesim.sh on a loopback address of its own):
// a box the unit accepts stays as clicked, one it refuses or never answers
// goes back, and the window keeps answering while the unit is silent.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "support/sim_control.h"

namespace {

using namespace quorvex::test;

constexpr int kLinked = 5;
constexpr int kHdmiInputBox = 1024;
constexpr int kRemoteLockBox = 1025;
constexpr int kHdmiInputCode = 14;
constexpr int kRemoteLockCode = 15;
// How long the pane waits for the unit's answer to a box: a window that waited
// for it on its own thread would not answer for all of that after the click.
constexpr ULONGLONG kCommandTimeoutMs = 2500;

// The pane's box by its id and its text (other panes may reuse the id).
HWND SettingsBox(int id, const wchar_t* text) { return FindControl(MainWindow(), id, text); }

int Check(HWND box) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutW(box, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &r)) return -1;
  return static_cast<int>(r);
}

// The pane's lines of the program's log, for a failure's message.
std::string SettingLines(const Program& p) {
  std::string out;
  for (const LogLine& l : p.Lines())
    if (l.text.rfind("setting", 0) == 0 || l.text.rfind("cursor", 0) == 0) out += l.text + "\n";
  return out;
}

std::string Result(int id, int clicked, int result) {
  return "setting result " + std::to_string(id) + " " + std::to_string(clicked) + " " + std::to_string(result);
}

TEST(SettingsPaneWithSimulator, BoxesKeepOnlyWhatTheUnitAccepts) {
  const char* address = Env("QV_SIM_ADDR");
  const char* control = Env("QV_SIM_CONTROL");
  if (!address || !control) GTEST_SKIP() << "run through with-basesim.sh";
  SimControlChannel sim;
  ASSERT_TRUE(sim.Open(address, static_cast<std::uint16_t>(std::atoi(control))));
  // The first model shows the HDMI input and lock boxes.
  ASSERT_EQ(sim.Call("model TCR1"), "ok");

  Program p("settings_sim", L"", {{"QV_TEST_LINK_UNIT", address}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kLinked), 30000)) << sim.Call("stats");
  const HWND hdmi = SettingsBox(kHdmiInputBox, L"HDMI Input");
  const HWND lock = SettingsBox(kRemoteLockBox, L"Remote Control Lock");
  ASSERT_NE(hdmi, nullptr);
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(Check(hdmi), BST_UNCHECKED);

  // Accepted (the unit's result byte 1): the box stays checked and the unit got the value.
  ASSERT_EQ(sim.Call("reply " + std::to_string(kHdmiInputCode) + " 1"), "ok");
  PostMessageW(hdmi, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor(Result(kHdmiInputBox, 1, 0), 10000)) << SettingLines(p) << sim.Call("stats");
  EXPECT_EQ(Check(hdmi), BST_CHECKED);
  const std::string sent = sim.Call("last-command");
  ASSERT_EQ(sent.rfind("got ", 0), 0u) << sent;
  // Record byte 3 is the code, byte 8 the value.
  EXPECT_EQ(sent.substr(4 + 3 * 2, 2), "0e") << sent;
  EXPECT_EQ(sent.substr(4 + 8 * 2, 2), "01") << sent;

  // Refused (result byte 0): the clear goes back to checked.
  ASSERT_EQ(sim.Call("reply " + std::to_string(kHdmiInputCode) + " 0"), "ok");
  PostMessageW(hdmi, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor(Result(kHdmiInputBox, 0, -1), 10000)) << SettingLines(p);
  EXPECT_EQ(Check(hdmi), BST_CHECKED);

  // No answer at all: the box goes back after the time-out, and meanwhile it
  // is disabled and the window answers at once.
  ASSERT_EQ(sim.Call("reply " + std::to_string(kRemoteLockCode) + " 1"), "ok");
  ASSERT_EQ(sim.Call("fault silent"), "ok");
  // What the link state asks of the box (greyed below sharing): the answer
  // must hand that back, whatever greying the pending command added.
  const BOOL linkWants = IsWindowEnabled(lock);
  const ULONGLONG clicked = GetTickCount64();
  PostMessageW(lock, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor("setting clicked " + std::to_string(kRemoteLockBox) + " 1", 10000));
  DWORD_PTR ignored = 0;
  EXPECT_NE(SendMessageTimeoutW(MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored), 0);
  EXPECT_LT(GetTickCount64() - clicked, kCommandTimeoutMs) << "the window waited for the unit";
  if (p.Count("setting result " + std::to_string(kRemoteLockBox)) == 0) {
    EXPECT_FALSE(IsWindowEnabled(lock));
  }
  ASSERT_TRUE(p.WaitFor(Result(kRemoteLockBox, 1, 2), 10000)) << SettingLines(p);
  EXPECT_EQ(Check(lock), BST_UNCHECKED);
  EXPECT_EQ(IsWindowEnabled(lock), linkWants);
  ASSERT_EQ(sim.Call("fault none"), "ok");
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The extended screen box without the virtual-display driver (Wine has
// none): the box goes back and the program asks for the driver.
TEST(SettingsPaneWithSimulator, ExtendedScreenWithoutDriverGoesBack) {
  if (!Env("QV_SIM_ADDR")) GTEST_SKIP() << "run through with-basesim.sh";
  Program p("settings_extend", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("settings layout", 30000));
  const HWND box = SettingsBox(1022, L"Extended Screen");
  ASSERT_NE(box, nullptr);
  PostMessageW(box, BM_CLICK, 0, 0);
  ASSERT_TRUE(p.WaitFor("setting clicked 1022 1", 10000)) << SettingLines(p);
  ASSERT_TRUE(p.WaitFor("need display driver", 10000)) << SettingLines(p);
  // Applied off the window's thread: the box follows when the outcome is back.
  EXPECT_TRUE(WaitUntil([&] { return Check(box) == BST_UNCHECKED; }, 10000));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The volume buttons at and away from their limits, and the stream mode's
// stored value (2 for quality, never 1).
TEST(SettingsPaneWithSimulator, VolumeButtonsAndStreamMode) {
  const char* address = Env("QV_SIM_ADDR");
  if (!address) GTEST_SKIP() << "run through with-basesim.sh";
  Program p("settings_volume", L"", {});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("volume 100", 30000));
  const HWND box = SettingsBox(1022, L"Extended Screen");
  ASSERT_NE(box, nullptr);
  const HWND pane = GetParent(box);
  const HWND down = GetDlgItem(pane, 1043), up = GetDlgItem(pane, 1045), mode = GetDlgItem(pane, 1065);
  ASSERT_TRUE(down && up && mode);
  DWORD_PTR ignored = 0;
  auto click = [&](HWND button) {
    SendMessageTimeoutW(pane, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                        reinterpret_cast<LPARAM>(button), SMTO_NORMAL, 5000, &ignored);
  };
  click(up);  // at 100 already: nothing
  click(down);
  ASSERT_TRUE(p.WaitFor("volume 0", 5000));
  click(down);  // at 0 already: nothing
  click(up);
  ASSERT_TRUE(p.WaitFor("volume 100", 5000, nullptr, 2));
  EXPECT_EQ(p.Count("volume "), 3);

  for (int item : {1, 0}) {
    SendMessageTimeoutW(mode, CB_SETCURSEL, static_cast<WPARAM>(item), 0, SMTO_NORMAL, 5000, &ignored);
    SendMessageTimeoutW(pane, WM_COMMAND, MAKEWPARAM(1065, CBN_SELCHANGE), reinterpret_cast<LPARAM>(mode),
                        SMTO_NORMAL, 5000, &ignored);
  }
  ASSERT_TRUE(p.WaitFor("stream mode 0", 5000));
  std::vector<std::string> modes;
  for (const LogLine& l : p.Lines())
    if (l.text.rfind("stream mode ", 0) == 0) modes.push_back(l.text);
  EXPECT_EQ(modes, (std::vector<std::string>{"stream mode 2", "stream mode 0"}));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
