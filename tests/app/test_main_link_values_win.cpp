// What the base unit tells the program reaches what the program shows and
// sends: the test build with the real device manager and network client,
// linked to the simulated base unit (run through with-basesim.sh on a
// loopback address of its own). The unit's requests go through the program's
// own dispatch; the results are read from its windows and from the unit.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "support/sim_control.h"

namespace {

using namespace quorvex::test;

constexpr int kLinked = 5;
constexpr int kVideoHdmiBox = 1030;
constexpr int kVideoUsbcBox = 1031;
constexpr int kSetNameCode = 7;      // the basic info's first command
constexpr int kUsbHubCode = 47;      // the USB-hub switch the box's OK sends

constexpr int kExtendedScreenBox = 1022;  // only the settings pane has it

BOOL CALLBACK MatchSettingsPane(HWND w, LPARAM param) {
  if (GetDlgItem(w, kExtendedScreenBox) == nullptr || GetDlgItem(w, kVideoUsbcBox) == nullptr) return TRUE;
  *reinterpret_cast<HWND*>(param) = w;
  return FALSE;
}

// A box of the settings pane (the device list reuses some of its ids).
int Check(int id) {
  HWND pane = nullptr;
  EnumChildWindows(MainWindow(), MatchSettingsPane, reinterpret_cast<LPARAM>(&pane));
  HWND box = pane != nullptr ? GetDlgItem(pane, id) : nullptr;
  DWORD_PTR r = 0;
  if (box == nullptr || !SendMessageTimeoutW(box, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &r)) return -1;
  return static_cast<int>(r);
}

struct Linked {
  SimControlChannel sim;
  std::string address;
  std::uint16_t control = 0;
  // False when the test does not run beside a simulator (with-basesim.sh).
  bool Found() {
    const char* a = Env("QV_SIM_ADDR");
    const char* c = Env("QV_SIM_CONTROL");
    if (!a || !c) return false;
    address = a;
    control = static_cast<std::uint16_t>(std::atoi(c));
    return true;
  }
  bool Open() { return sim.Open(address, control); }
};

// Milliseconds since the unit started of each command `code` it received.
std::vector<long long> CommandTimes(SimControlChannel& sim, int code) {
  std::istringstream in(sim.Call("command-times " + std::to_string(code)));
  std::string word;
  std::size_t n = 0;
  in >> word >> n;
  std::vector<long long> times;
  long long t = 0;
  while (times.size() < n && in >> t) times.push_back(t);
  return times;
}

// The unit's requests, one table: each value lands in the program's one
// field for it, and what shows or is sent follows that field.
TEST(MainLinkValues, UnitRequestsReachTheBoxesAndTheCommands) {
  Linked unit;
  if (!unit.Found()) GTEST_SKIP() << "run through with-basesim.sh";
  ASSERT_TRUE(unit.Open());
  Program p("link_values", L"", {{"QV_TEST_LINK_UNIT", unit.address}, {"QV_TEST_BOX_ANSWER", "ok"}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kLinked), 30000)) << unit.sim.Call("stats");
  struct Case {
    const char* request;   // to the simulator's control channel
    const char* event;     // what the program's log then shows
    int hdmi, usbc;        // the settings pane's video-source boxes afterwards
    const char* hubBytes;  // the USB-hub command's payload (bytes 8..), or null
  } const cases[] = {
      {"request 18 1", "SettingSetVideoSourceCheck 1030", 1, 0, nullptr},
      {"request 18 2", "SettingSetVideoSourceCheck 1031", 0, 1, nullptr},
      {"request 18 0", "SettingSetVideoSourceCheck 0", 0, 0, nullptr},
      {"request 26 7", "hub 246 0", 0, 0, "07"},
      {"request 26 2", "hub 246 0", 0, 0, "02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const int before = p.Count(c.event);
    const int hubs = p.Count("hub done 246");
    const std::size_t hubCommands = CommandTimes(unit.sim, kUsbHubCode).size();
    ASSERT_EQ(unit.sim.Call(c.request).rfind("ack ", 0), 0u);
    ASSERT_TRUE(p.WaitFor(c.event, 10000, nullptr, before + 1));
    if (c.hubBytes != nullptr) {
      // The box answers OK by itself; its OK sends the unit's own value back.
      // The program logs the send; the unit has it a moment later.
      ASSERT_TRUE(p.WaitFor("hub done 246", 15000, nullptr, hubs + 1));
      ASSERT_TRUE(WaitUntil([&] { return CommandTimes(unit.sim, kUsbHubCode).size() > hubCommands; }, 15000));
      const std::string sent = unit.sim.Call("last-command " + std::to_string(kUsbHubCode));
      ASSERT_EQ(sent.rfind("got ", 0), 0u) << sent;
      EXPECT_EQ(sent.substr(4 + 2 * 8, 2), c.hubBytes) << sent;
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Check(kVideoHdmiBox) == c.hdmi && Check(kVideoUsbcBox) == c.usbc; }, 5000))
          << Check(kVideoHdmiBox) << " " << Check(kVideoUsbcBox);
    }
  }
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The unit refuses the link-up's first basic info: it comes again at once,
// and once more from the program's one-second timer.
TEST(MainLinkValues, RefusedBasicInfoIsSentAgainAfterASecond) {
  Linked unit;
  if (!unit.Found()) GTEST_SKIP() << "run through with-basesim.sh";
  ASSERT_TRUE(unit.Open());
  ASSERT_EQ(unit.sim.Call("reply " + std::to_string(kSetNameCode) + " 0 once"), "ok");
  const std::size_t earlier = CommandTimes(unit.sim, kSetNameCode).size();
  Program p("link_basic_info", L"", {{"QV_TEST_LINK_UNIT", unit.address}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kLinked), 30000)) << unit.sim.Call("stats");
  ASSERT_TRUE(p.WaitFor("timer 2103 basic info", 30000));
  std::vector<long long> times;
  ASSERT_TRUE(WaitUntil([&] { return (times = CommandTimes(unit.sim, kSetNameCode)).size() >= earlier + 3; }, 30000))
      << times.size();
  // The third is the timer's: armed once the refusal came, a second before
  // it fires. No bound on the second try's delay: a loaded machine sets it.
  EXPECT_GE(times[earlier + 2] - times[earlier], 1000);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

}  // namespace
