// The main program's test build with the real device manager, network client
// and media workers against the simulated base unit (main_share_sim.sh starts
// it on a loopback address of its own): the unit's share button starts a
// share of the GDI-captured screen, its touch moves the cursor, its stop
// request ends the share and the pipeline goes. The script then decodes the
// saved H.264 with ffprobe against the numbers printed here.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "main_program_driver.h"
#include "support/sim_control.h"

namespace {

using namespace quorvex::test;

// A number of the simulator's summary: section "video" or "audio", then the field.
long long Summary(SimControlChannel& sim, const std::string& section, const std::string& field) {
  const std::string json = sim.Call("summary");
  const std::size_t at = json.find("\"" + section + "\":{");
  if (at == std::string::npos) return -1;
  const std::size_t key = json.find("\"" + field + "\":", at);
  if (key == std::string::npos) return -1;
  return std::atoll(json.c_str() + key + field.size() + 3);
}

// The share event's record bytes 8 and 9: a short press of the room's button.
constexpr char kShareButton[] = "query-bytes 12 0000";
constexpr char kStopShare[] = "request 3";
constexpr int kLinked = 5;
constexpr int kStreaming = 6;
constexpr int kShareStopped = 222;

TEST(MainProgramWithSimulator, SharesTheScreenStartedTouchedAndStoppedByTheUnit) {
  const char* address = Env("QV_SIM_ADDR");
  const char* control = Env("QV_SIM_CONTROL");
  if (!address || !control) GTEST_SKIP() << "run through main_share_sim.sh";
  SimControlChannel sim;
  ASSERT_TRUE(sim.Open(address, static_cast<std::uint16_t>(std::atoi(control))));
  ASSERT_EQ(sim.Call("encrypt 2"), "ok");
  ASSERT_EQ(sim.Call("model TCR2"), "ok");

  Program p("sim_share", L"", {{"QV_TEST_LINK_UNIT", address}});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kLinked), 30000)) << sim.Call("stats");
  const int threadsLinked = ThreadCount(p.Pid());

  // The room's button: the program starts the share itself.
  ASSERT_EQ(sim.Call(kShareButton).rfind("answer ", 0), 0u);
  LogLine started;
  ASSERT_TRUE(p.WaitFor("share start", 20000, &started));
  EXPECT_EQ(started.text, "share start 0");
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kStreaming), 20000)) << sim.Call("stats");
  // Two seconds' worth at the capture rate, however slowly they come.
  ASSERT_TRUE(WaitUntil([&] { return Summary(sim, "video", "frames") >= 50; }, 60000)) << sim.Call("summary");

  // A touch from the unit lands where it points on the shared (virtual) screen.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  ASSERT_TRUE(PlaceCursor({left + width - 1, top + height - 1}));
  ASSERT_EQ(sim.Call("touch 1 2048 6144"), "ok");
  ASSERT_EQ(sim.Call("touch 0 2048 6144"), "ok");
  const POINT want{left + width / 4, top + height * 3 / 4};
  POINT at{};
  EXPECT_TRUE(WaitUntil(
      [&] { return GetCursorPos(&at) && std::abs(at.x - want.x) <= 2 && std::abs(at.y - want.y) <= 2; }, 5000))
      << at.x << "," << at.y << " want " << want.x << "," << want.y;

  // The unit's stop: the share ends, once, and its threads go.
  const int threadsSharing = ThreadCount(p.Pid());
  ASSERT_EQ(sim.Call(kStopShare).rfind("ack ", 0), 0u);
  LogLine ended;
  ASSERT_TRUE(p.WaitFor("share ended", 20000, &ended));
  EXPECT_EQ(ended.text, "share ended 0");
  ASSERT_TRUE(p.WaitFor("hub " + std::to_string(kShareStopped) + " 0", 5000));
  ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange " + std::to_string(kLinked), 10000, nullptr, 2));
  int threadsAfter = 0;
  EXPECT_TRUE(WaitUntil([&] { return (threadsAfter = ThreadCount(p.Pid())) <= threadsLinked; }, 10000))
      << "threads linked " << threadsLinked << ", sharing " << threadsSharing << ", after " << threadsAfter;
  EXPECT_EQ(p.Count("hub " + std::to_string(kShareStopped) + " "), 1);

  // Everything the program sent is in; the stream is still.
  long long frames = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const long long before = Summary(sim, "video", "frames");
        Sleep(300);
        frames = Summary(sim, "video", "frames");
        return frames == before;
      },
      10000));
  const double seconds = static_cast<double>(ended.tick - started.tick) / 1000.0;
  EXPECT_GE(frames, 50);
  // The simulator counts records: a picture's, and with a key frame its
  // parameter sets. Pictures: no more than the capture rate allows.
  const long long maxPictures = std::min(frames, static_cast<long long>(seconds * 25.0) + 25);
  const long long minPictures = frames * 3 / 4;
  EXPECT_LE(minPictures, maxPictures) << seconds << " s";
  const std::string summary = sim.Call("summary");
  std::printf("share %.1f s, threads linked %d sharing %d after %d\nsimulator summary %s\nsimulator stats %s\n",
              seconds, threadsLinked, threadsSharing, threadsAfter, summary.c_str(), sim.Call("stats").c_str());
  std::printf("e2e-expect width=%d height=%d min-pictures=%lld max-pictures=%lld audio-frames=%lld\n", width, height,
              minPictures, maxPictures, Summary(sim, "audio", "frames"));
  EXPECT_NE(summary.find("\"encryption\":true"), std::string::npos);

  EXPECT_EQ(ExitThroughTray(p), 0);
  EXPECT_EQ(p.Count("dm stopped"), 1);
}

}  // namespace
