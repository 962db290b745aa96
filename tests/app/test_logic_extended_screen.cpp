// The extended screen: the control-code rule, the two monitor descriptors
// (checksums, identity, and edid-decode's verdict), and the state machine
// over OS class, screens, driver, plug-in and touch results, with a fake
// driver that checks what it is sent.
#include "app/logic/extended_screen_logic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/stream_config.h"

namespace quorvex::app {
namespace {

// The fixed date the fake driver's Today() returns, so the logic under test must derive exactly
// kPlugInToday and kPlugOutToday, the only codes FakeDriver::Control accepts for plugging in and
// out.
constexpr LocalDate kToday{2026, 12, 15};
// The codes for kToday, worked out by hand from the rule.
constexpr std::uint32_t kPlugInToday = 0x222B58;
// The plug-out code lies 4 above the plug-in code, the function number one higher, as the loop
// below checks for every date.
constexpr std::uint32_t kPlugOutToday = 0x222B5C;

// Three fixed dates pin the exact codes; the nested loop then checks the layout of the codes for
// every date from 2024 through 2030.
TEST(ExtendedScreenCodes, RuleByDate) {
  struct Case {
    LocalDate date;
    std::uint32_t plugIn, plugOut;
  } const cases[] = {
      {kToday, kPlugInToday, kPlugOutToday},
      {{2026, 12, 16}, 0x222B60, 0x222B64},
      {{2000, 1, 1}, 0x222200, 0x222204},
  };
  for (const Case& c : cases) {
    // The trace reads as yyyymmdd, so 2026-12-16 shows as 20261216.
    SCOPED_TRACE(c.date.year * 10000 + c.date.month * 100 + c.date.day);
    EXPECT_EQ(GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugIn, c.date), c.plugIn);
    EXPECT_EQ(GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugOut, c.date), c.plugOut);
  }
  // Every day of several years: unknown device type, buffered, any access,
  // a function in the vendor range, and the two requests apart.
  LocalDate previous{};
  std::uint32_t previousIn = 0;
  for (int year = 2024; year <= 2030; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // Days run to 31 in every month, so dates such as 30 February are fed in too, and the
      // assertions below must hold for them as well.
      for (int day = 1; day <= 31; ++day) {
        const LocalDate d{year, month, day};
        const std::uint32_t in = GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugIn, d);
        const std::uint32_t out = GetVMonitorIoctlTimeCode(VirtualDisplayRequest::kPlugOut, d);
        // The top 16 bits carry the device type, 0x22 for an unknown device in the Windows
        // control-code layout.
        ASSERT_EQ(in >> 16, 0x22u);
        // The mask 0xC003 covers the access bits 14–15 and the method bits 0–1; zero there means
        // any access and buffered transfer.
        ASSERT_EQ(in & 0xC003u, 0u);
        // The function number sits in bits 2–13; values from 0x800 up are the range left to
        // vendors.
        const std::uint32_t function = (in >> 2) & 0xFFF;
        ASSERT_GE(function, 0x800u);
        ASSERT_NE(in, out);
        // Adding 4 raises the function number by one, since it starts at bit 2.
        ASSERT_EQ(out, in + 4);
        // previous.year is zero only before the first date, so from the second date on each code
        // must differ from the previous day's; codes further apart are not compared.
        if (previous.year != 0) {
          ASSERT_NE(in, previousIn) << year << "-" << month << "-" << day;
        }
        previous = d;
        previousIn = in;
      }
    }
  }
}

// The plug-in's log line measures the request with the performance counter.
TEST(ExtendedScreenCodes, CounterTicksAsMicroseconds) {
  // A 10 MHz counter frequency.
  constexpr std::uint64_t k10MHz = 10000000;
  // Thirty days in seconds, 2,592,000.
  constexpr std::uint64_t kThirtyDays = 30ULL * 86400;
  struct Case {
    std::uint64_t ticks, frequency, micros;
  } const cases[] = {
      {0, k10MHz, 0},
      {15, k10MHz, 1},
      {k10MHz + 25, k10MHz, 1000002},
      // A month of uptime: ticks × 10^6 no longer fits in 64 bits.
      {kThirtyDays * k10MHz + 70, k10MHz, kThirtyDays * 1000000 + 7},
      {kThirtyDays * 3579545, 3579545, kThirtyDays * 1000000},
      {12345, 0, 0},
  };
  // Results are truncated: 15 ticks at 10 MHz are 1.5 µs and give 1. Thirty days at 10 MHz are
  // 2.592·10^13 ticks, and times 10^6 that exceeds 2^64 (about 1.8·10^19), so the product must not
  // be formed directly. A zero frequency gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(TicksToMicroseconds(c.ticks, c.frequency), c.micros);
  }
}

// ---- Descriptors ----

std::string TextAt(const MonitorDescriptor& e, int offset) {
  // Reads the text of an 18-byte display descriptor starting at offset.
  std::string s;
  // The text is bytes 5 to 17, at most 13 characters, and stops at the 0x0A line feed that ends a
  // shorter name.
  for (int i = 5; i < 18 && e[offset + i] != 0x0A; ++i) s += static_cast<char>(e[offset + i]);
  return s;
}

// Horizontal active pixels of each detailed timing in the extension.
std::vector<int> ExtensionWidths(const MonitorDescriptor& e) {
  // Collects the widths in the order of the descriptors.
  std::vector<int> widths;
  // Byte 2 of the extension block, file byte 130, gives the offset of its first detailed timing;
  // the walk goes in 18-byte steps while a descriptor fits before the checksum byte and its pixel
  // clock, the first two bytes, is not zero.
  for (int o = 128 + e[130]; o + 18 <= 255 && (e[o] | e[o + 1]) != 0; o += 18) {
    // The width's low eight bits are in byte 2 and its high four bits in the upper nibble of byte
    // 4: 1920 is 0x780, so byte 2 holds 0x80 and the nibble holds 7.
    widths.push_back(e[o + 2] | ((e[o + 4] >> 4) << 8));
  }
  return widths;
}

// Checks both 256-byte monitor descriptors against the EDID header fields, the two block
// checksums, the product name and the list of detailed timings in the extension.
TEST(ExtendedScreenDescriptors, IdentityAndChecksums) {
  struct Case {
    const char* name;
    const MonitorDescriptor& e;
    std::vector<int> extensionWidths;
  } const cases[] = {
      {"TCD001", NetworkMonitorDescriptor(), {1920, 1600, 1366, 1280}},
      {"TCD002", DongleMonitorDescriptor(), {1920, 1600, 1366}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MonitorDescriptor& e = c.e;
    // Each of the two 128-byte blocks must sum to 0 modulo 256, and its last byte must match what
    // EdidBlockChecksum computes for that block.
    for (int block = 0; block < 2; ++block) {
      unsigned sum = 0;
      for (int i = 0; i < 128; ++i) sum += e[block * 128 + i];
      EXPECT_EQ(sum % 256, 0u) << "block " << block;
      EXPECT_EQ(e[block * 128 + 127], EdidBlockChecksum(e.data() + block * 128));
    }
    EXPECT_EQ(e[8], 0x50);  // "TCD"
    EXPECT_EQ(e[9], 0x64);
    // The product code, little-endian, is 1.
    EXPECT_EQ(e[10] | (e[11] << 8), 1);
    // The serial number, four bytes little-endian, is 1.
    EXPECT_EQ(e[12] | (e[13] << 8) | (e[14] << 16) | (e[15] << 24), 1);
    // Week 1 of the manufacture year.
    EXPECT_EQ(e[16], 1);
    // The year is stored as an offset from 1990.
    EXPECT_EQ(e[17] + 1990, 2014);
    // EDID version 1, revision 3 on the next line.
    EXPECT_EQ(e[18], 1);
    EXPECT_EQ(e[19], 3);
    // Screen size in centimetres, 40 by 24.
    EXPECT_EQ(e[21], 40);
    EXPECT_EQ(e[22], 24);
    // The gamma byte is stored as (gamma × 100) − 100, so 120 stands for 2.2.
    EXPECT_EQ(e[23], 120);
    // One extension block follows.
    EXPECT_EQ(e[126], 1);
    // The extension's tag 0x02 marks a CEA-861 block.
    EXPECT_EQ(e[128], 0x02);
    // The fourth descriptor, at byte 108, must carry the case's product name.
    EXPECT_EQ(TextAt(e, 108), c.name);
    EXPECT_EQ(ExtensionWidths(e), c.extensionWidths);
  }
  // Apart from their names and timings, the two descriptors must also differ at byte 35.
  EXPECT_NE(NetworkMonitorDescriptor()[35], DongleMonitorDescriptor()[35]);
}

// edid-decode is a Linux tool: the native build asks it.
#ifndef _WIN32
TEST(ExtendedScreenDescriptors, EdidDecodeFindsNoFault) {
  const std::vector<std::pair<const char*, const MonitorDescriptor*>> cases = {
      {"TCD001", &NetworkMonitorDescriptor()}, {"TCD002", &DongleMonitorDescriptor()}};
  for (const auto& [name, e] : cases) {
    SCOPED_TRACE(name);
    const std::string bin = ::testing::TempDir() + "edid_" + name + ".bin";
    const std::string report = ::testing::TempDir() + "edid_" + name + ".txt";
    // Writes both blocks, 256 bytes, to a file in the test's temporary directory.
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(e->data()), 256);
    // --check makes edid-decode report conformance; standard output and errors both go to the
    // report so they can be printed on failure.
    const std::string command = "edid-decode --check " + bin + " > " + report + " 2>&1";
    // Any nonzero shell status fails the test, including the case where the tool is not installed.
    const int rc = std::system(command.c_str());
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rc, 0) << "edid-decode (Debian package edid-decode) said:\n" << text;
    // The report must name the product, list both resolutions and contain no "Failures:" section.
    EXPECT_NE(text.find(std::string("Display Product Name: '") + name + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("1920x1080"), std::string::npos) << text;
    EXPECT_NE(text.find("1280x720"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failures:"), std::string::npos) << text;
  }
}
#endif

// ---- The state machine ----

class FakeTopology final : public IDisplayTopology {
 public:
  // Defaults: one screen, clone topology, one path.
  int screens = 1;
  int topology = kTopoClone;
  int paths = 1;
  // When false, QueryTopology fails and leaves its outputs untouched.
  bool readable = true;
  // Every topology the logic sets, in order.
  std::vector<int> sets;
  int ScreenCount() override { return screens; }
  bool QueryTopology(int* t, int* p) override {
    if (!readable) return false;
    *t = topology;
    *p = paths;
    return true;
  }
  // Records the request and adopts it, so a later query reads it back.
  bool SetTopology(int t) override {
    sets.push_back(t);
    topology = t;
    return true;
  }
};

// Accepts only today's codes and a descriptor that is one of ours.
class FakeDriver final : public IVirtualDisplay {
 public:
  bool present = true;
  bool plugSucceeds = true;
  bool open = false;
  // Counts every Open call, successful or not.
  int opens = 0;
  std::vector<std::string> requests;  // "in TCD001", "out", "bad code"
  bool Open() override {
    ++opens;
    open = present;
    return open;
  }
  bool IsOpen() const override { return open; }
  void Close() override { open = false; }
  LocalDate Today() override { return kToday; }
  // Every control call must come after a successful Open.
  bool Control(std::uint32_t code, const void* input, std::size_t length, std::uint32_t* lastError) override {
    EXPECT_TRUE(open);
    // A plug-in is accepted only with today's code, a 256-byte buffer equal to one of the two
    // descriptors, and plugSucceeds set; a forced refusal reports error 31.
    if (code == kPlugInToday && length == 256) {
      const auto* b = static_cast<const std::uint8_t*>(input);
      const bool network = std::equal(b, b + 256, NetworkMonitorDescriptor().begin());
      const bool dongle = std::equal(b, b + 256, DongleMonitorDescriptor().begin());
      requests.push_back(network ? "in TCD001" : dongle ? "in TCD002" : "in unknown");
      *lastError = plugSucceeds ? 0 : 31;
      // An unknown descriptor is recorded and refused even though lastError stays 0.
      return plugSucceeds && (network || dongle);
    }
    // A plug-out must come with today's code and no input buffer.
    if (code == kPlugOutToday && input == nullptr && length == 0) {
      requests.push_back("out");
      return true;
    }
    requests.push_back("bad code");
    *lastError = 1;
    return false;
  }
};

// Answers the logic's host queries from plain fields and counts or records each call it makes
// back.
class FakeHost final : public IExtendedScreenHost {
 public:
  explicit FakeHost(FakeTopology& topology) : m_topology(topology) {}
  int os = 1;
  bool dongle = false;
  // In the poll test, statuses of 5 or above let the topology be read; 4 does not.
  int mainStatus = 6;
  int managerStatus = 6;
  bool touchAccepted = true;
  int storedTouch = 1;
  int values[STREAM_CFG_COUNT] = {};
  bool managerExtended = false;
  bool check = false;
  int remoteLock = -1;     // last shown state of box 1025
  int remoteEnabled = -1;  // last enable state of box 1025
  int needDriverPosts = 0;
  int polls = 0;
  int repaintTimers = 0;
  int resends = 0;
  std::vector<int> touchesSent;
  unsigned waited = 0;
  int OsVersionClass() override { return os; }
  bool DongleMode() override { return dongle; }
  int MainDeviceStatus() override { return mainStatus; }
  int ManagerDeviceStatus() override { return managerStatus; }
  void PostNeedDisplayDriver() override { ++needDriverPosts; }
  void Wait(unsigned ms) override { waited += ms; }
  // Always returns 0, so measured durations in the log come out as zero.
  std::uint64_t MicrosecondsNow() override { return 0; }
  void RestartTopologyPoll() override { ++polls; }
  void ArmRepaintTimer() override { ++repaintTimers; }
  void RepaintPane() override {}
  bool SendTouchEnable(int touch) override {
    touchesSent.push_back(touch);
    return touchAccepted;
  }
  // The stream settings' single-screen rule for touch.
  int StreamValue(int index) override {
    // Touch is reported as the stored value only with at most one screen and extend off, otherwise
    // 0; with two screens the switch-off therefore sends 0.
    if (index == STREAM_CFG_TOUCH_ENABLE) {
      return m_topology.screens <= 1 && values[STREAM_CFG_EXTEND_SCREEN] <= 0 ? storedTouch : 0;
    }
    return values[index];
  }
  // The value comes before the index.
  void SetStreamValue(int value, int index) override { values[index] = value; }
  bool ManagerExtended() override { return managerExtended; }
  void SetManagerExtended(bool on) override { managerExtended = on; }
  void ResendDisplaySize() override { ++resends; }
  int ReselectScreen() override { return 0; }
  bool ExtendCheck() override { return check; }
  void SetExtendCheck(bool on) override { check = on; }
  void SetRemoteLockCheck(bool on) override { remoteLock = on ? 1 : 0; }
  void SetRemoteLockEnabled(bool enabled) override { remoteEnabled = enabled ? 1 : 0; }

 private:
  FakeTopology& m_topology;
};

// The members are declared in dependency order, so the topology and driver exist before the host
// and the logic take references to them.
struct Rig {
  FakeTopology topology;
  FakeDriver driver;
  FakeHost host{topology};
  ExtendedScreenLogic logic{host, topology, driver};
};

// Joins with ", "; an empty vector gives "", which the expectations compare against.
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

TEST(ExtendedScreenLogic, SwitchingOnAndOff) {
  struct Case {
    const char* name;
    int os;           // 1 Windows 10 and later
    int screens;
    bool driver;      // the device opens
    bool plugOk;
    bool touchOk;
    // After switching on:
    bool check;       // box 1022 as left
    bool plugged;
    const char* requests;
    std::vector<int> topologySets;
    int touchSent;    // -1 none
    int extendStored;
    int remoteLock;   // box 1025 (-1 untouched)
    int needDriver;
  } const cases[] = {
      {"win10 plugs the network monitor", 1, 1, true, true, true, true, true, "in TCD001", {}, 0, 1, 1, 0},
      {"win10 without driver asks for it", 1, 1, false, true, true, false, false, "", {}, -1, 0, -1, 1},
      {"win10 plug refused keeps the box", 1, 1, true, false, true, true, false, "in TCD001", {}, 0, 1, 1, 0},
      {"win10 touch refused changes box 1025 only", 1, 1, true, true, false, true, false, "", {}, 0, 0, 0, 0},
      {"win10 two monitors only extend", 1, 2, true, true, true, true, false, "", {kTopoExtend}, 0, 1, 1, 0},
      {"win10 two monitors need no driver", 1, 2, false, true, true, true, false, "", {kTopoExtend}, 0, 1, 1, 0},
      {"older system extends", 2, 1, false, true, true, true, true, "", {kTopoExtend}, 0, 1, 1, 0},
      {"older system, touch refused", 2, 1, false, true, false, true, false, "", {}, 0, 0, 0, 0},
  };
  // Each case runs on a fresh Rig, with box 1022 ticked as the user would leave it before the
  // change arrives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.host.os = c.os;
    r.topology.screens = c.screens;
    r.driver.present = c.driver;
    r.driver.plugSucceeds = c.plugOk;
    r.host.touchAccepted = c.touchOk;
    r.host.check = true;
    r.logic.OnSettingChanged(kExtendCodeUser, true);
    EXPECT_EQ(r.host.check, c.check);
    EXPECT_EQ(r.logic.Plugged(), c.plugged);
    EXPECT_EQ(Joined(r.driver.requests), c.requests);
    EXPECT_EQ(r.topology.sets, c.topologySets);
    // The last touch value sent, or -1 when none was sent.
    EXPECT_EQ(r.host.touchesSent.empty() ? -1 : r.host.touchesSent.back(), c.touchSent);
    EXPECT_EQ(r.host.values[STREAM_CFG_EXTEND_SCREEN], c.extendStored);
    // Extend screen and extend mode are both stored with the same value, and the manager flag is
    // set only when that value is 1.
    EXPECT_EQ(r.host.values[STREAM_CFG_EXTEND_MODE], c.extendStored);
    EXPECT_EQ(r.host.managerExtended, c.extendStored == 1);
    EXPECT_EQ(r.host.remoteLock, c.remoteLock);
    EXPECT_EQ(r.host.needDriverPosts, c.needDriver);
    EXPECT_FALSE(r.logic.Busy());
    // The repaint timer is armed once, only on the older system class.
    EXPECT_EQ(r.host.repaintTimers, c.os == 1 ? 0 : 1);
    if (c.check && c.touchOk && c.os == 1 && c.screens == 1) {
      // While streaming, box 1025 is locked while extended.
      EXPECT_EQ(r.host.remoteEnabled, 0);
    }

    // Switching off again: the monitor goes, touch follows the rule with
    // the new state, box 1025 shows the stored lock and is enabled.
    r.driver.requests.clear();
    r.topology.sets.clear();
    r.host.touchesSent.clear();
    // Touch is accepted again so that a refusal from the case does not affect switching off.
    r.host.touchAccepted = true;
    // A stored remote-control lock of 1 is what box 1025 must show afterwards.
    r.host.values[STREAM_CFG_REMOTE_CONTROL_LOCK] = 1;
    const bool wasPlugged = r.logic.Plugged();
    r.host.check = false;
    r.logic.OnSettingChanged(kExtendCodeUser, false);
    EXPECT_FALSE(r.logic.Plugged());
    // Only a monitor that was plugged in is removed: by a plug-out request on class 1, or by
    // restoring the internal topology otherwise.
    EXPECT_EQ(Joined(r.driver.requests), wasPlugged && c.os == 1 ? "out" : "");
    EXPECT_EQ(r.topology.sets, wasPlugged && c.os != 1 ? std::vector<int>{kTopoInternal} : std::vector<int>{});
    // Exactly one touch value is sent, following StreamValue's rule with the new state.
    ASSERT_EQ(r.host.touchesSent.size(), 1u);
    EXPECT_EQ(r.host.touchesSent[0], c.screens <= 1 ? 1 : 0);
    EXPECT_EQ(r.host.values[STREAM_CFG_EXTEND_SCREEN], 0);
    EXPECT_EQ(r.host.remoteLock, 1);
    EXPECT_EQ(r.host.remoteEnabled, 1);
  }
}

TEST(ExtendedScreenLogic, DriverMissingUntilTheBoxWasHandled) {
  Rig r;
  r.driver.present = false;
  // With no driver the setup returns 0, posts the need-driver message once and has tried to open
  // once.
  EXPECT_EQ(r.logic.SetupExtendedScreen(0, 1), 0);
  EXPECT_EQ(r.host.needDriverPosts, 1);
  EXPECT_EQ(r.driver.opens, 1);
  // Until the main dialog handled its box, no new attempt to open.
  EXPECT_EQ(r.logic.SetupExtendedScreen(1, 1), 0);
  EXPECT_EQ(r.driver.opens, 1);
  EXPECT_EQ(r.host.needDriverPosts, 1);
  // Clearing the missing-driver flag lets the next setup open the device again, the second open.
  r.logic.ClearDriverMissing();
  r.driver.present = true;
  EXPECT_EQ(r.logic.SetupExtendedScreen(0, 1), 1);
  EXPECT_EQ(r.driver.opens, 2);
  EXPECT_TRUE(r.logic.Plugged());
}

TEST(ExtendedScreenLogic, KeepTopologyPutsTheOldOneBack) {
  Rig r;
  r.topology.topology = kTopoClone;
  // With the first argument 1 the monitor is plugged in, the earlier clone topology is set back,
  // and the topology poll is restarted once.
  EXPECT_EQ(r.logic.SetupExtendedScreen(1, 1), 1);
  EXPECT_EQ(Joined(r.driver.requests), "in TCD001");
  EXPECT_EQ(r.topology.sets, std::vector<int>{kTopoClone});
  EXPECT_EQ(r.host.polls, 1);
  // Plugged already: without keep the topology is made extend.
  EXPECT_EQ(r.logic.SetupExtendedScreen(0, 1), 1);
  EXPECT_EQ(r.topology.sets, (std::vector<int>{kTopoClone, kTopoExtend}));
  // No second plug-in request, because the monitor is already plugged.
  EXPECT_EQ(r.driver.requests.size(), 1u);
}

TEST(ExtendedScreenLogic, DongleModeAndRefresh) {
  Rig r;
  r.host.dongle = true;
  EXPECT_EQ(r.logic.SetupExtendedScreen(0, 1), 1);
  r.host.dongle = false;
  // The refresh re-plugs with the dongle descriptor even though dongle mode is now off.
  r.logic.RefreshVirtualMonitor();
  EXPECT_EQ(Joined(r.driver.requests), "in TCD002, in TCD002");
  // Nothing plugged: no request.
  r.logic.PlugOutVirtualMonitor();
  r.logic.RefreshVirtualMonitor();
  EXPECT_EQ(Joined(r.driver.requests), "in TCD002, in TCD002, out");
  r.logic.Shutdown();
  // Shutdown leaves the device closed.
  EXPECT_FALSE(r.driver.IsOpen());
}

TEST(ExtendedScreenLogic, TopologyPollMirrorsOutsideChanges) {
  struct Case {
    const char* name;
    bool plugged;
    int mainStatus;
    int force;
    bool managerExtended;
    int topology;
    int reapplied;  // -1 none, else the box's new state
  } const cases[] = {
      {"extend seen while plugged checks the box", true, 6, 0, false, kTopoExtend, 1},
      {"clone seen while extended clears it", true, 6, 0, true, kTopoClone, 0},
      {"agreeing state does nothing", true, 6, 0, true, kTopoExtend, -1},
      {"nothing plugged is not mirrored", false, 6, 0, false, kTopoExtend, -1},
      {"not connected: no poll", true, 4, 0, false, kTopoExtend, -1},
      {"forced only reads", true, 6, 1, false, kTopoExtend, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.plugged) {
      // Plugged with the first argument 1, so the topology stays clone until the query.
      ASSERT_EQ(r.logic.SetupExtendedScreen(1, 1), 1);
    }
    r.driver.requests.clear();
    r.host.mainStatus = c.mainStatus;
    r.host.managerExtended = c.managerExtended;
    // Box 1022 starts in agreement with the manager flag.
    r.host.check = c.managerExtended;
    r.topology.topology = c.topology;
    r.logic.QueryDisplayTopology(c.force);
    // A touch sent marks a re-apply; the box's state then gives 1 or 0, and with no touch the
    // result is -1.
    EXPECT_EQ(r.host.touchesSent.empty() ? -1 : (r.host.check ? 1 : 0), c.reapplied);
    // Each re-apply resends the display size exactly once.
    EXPECT_EQ(r.host.resends, c.reapplied < 0 ? 0 : 1);
    if (c.reapplied >= 0) {
      EXPECT_EQ(r.host.managerExtended, c.reapplied == 1);
      // A re-apply on Windows 10 neither plugs in nor out.
      EXPECT_TRUE(r.driver.requests.empty());
      EXPECT_TRUE(r.logic.Plugged());
    }
    // The stored topology follows the read one only when the main status is at least 5 or the
    // query was forced; otherwise it stays clone.
    EXPECT_EQ(r.logic.Topology(), c.mainStatus >= 5 || c.force ? c.topology : kTopoClone);
  }
}

}  // namespace
}  // namespace quorvex::app
