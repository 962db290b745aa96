// The dongle thread against the simulated dongle: on a fake clock, pass by
// pass (no dongle, announcements, status changes, buttons, requests,
// previews, streaming values, lost links); and once end to end on real time
// through the command interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "dongle_sim.h"
#include "link/dongle/hid_manage.h"
#include "link/net/device_cmd.h"

namespace quorvex {
namespace {

using test::FakeClock;
using test::SimDongle;

struct Notice {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

class Recorder {
 public:
  static int Callback(std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user) {
    auto* self = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_got.push_back(Notice{type, std::vector<std::uint8_t>(data, data + size)});
    return 0;
  }
  std::vector<Notice> Got() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_got;
  }

 private:
  std::mutex m_mutex;
  std::vector<Notice> m_got;
};

std::vector<Notice> OfType(const std::vector<Notice>& all, std::uint32_t type) {
  std::vector<Notice> out;
  for (const Notice& n : all)
    if (n.type == type) out.push_back(n);
  return out;
}

// Waits until the dispatch thread has taken every notification (a generous
// deadline, never waited out when the code works: a stop drops what is left).
void WaitDispatched(const CDeviceCmd& cmd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cmd.PendingNotifications() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Runs the dongle thread's body on the test thread with a fake clock; `at`
// is called after every sleep with the virtual time since the start.
class DongleThread : public ::testing::Test {
 protected:
  void SetUp() override {
    cmd.SetNotifyCallback(&Recorder::Callback, &recorder);
    cmd.Start();  // dispatch only: no dongle link is attached
  }
  void TearDown() override { EXPECT_EQ(sim.Violations(), 0) << sim.FirstViolation(); }

  std::vector<Notice> Run(std::uint32_t forMs, std::function<void(std::uint32_t)> at = nullptr) {
    const std::uint32_t start = clock.NowMs();
    clock.SetSleepHook([&, start, forMs](std::uint32_t now) {
      const std::uint32_t elapsed = now - start;
      if (at) at(elapsed);
      if (elapsed >= forMs) manage.Stop();
    });
    manage.OnHIDFunc();
    clock.SetSleepHook(nullptr);
    return Drain();
  }
  std::vector<Notice> Drain() {
    WaitDispatched(cmd);
    cmd.Stop();  // whatever the dispatch took has been delivered
    return recorder.Got();
  }
  void Streaming() {
    sim.AddDongle();
    cmd.SetMode(LINK_MODE_DONGLE);
  }

  FakeClock clock;
  SimDongle sim{&clock};
  CHidDevice dev{sim, clock};
  Recorder recorder;
  CDeviceCmd cmd;
  CHidManage manage{dev, cmd, clock};
};

TEST_F(DongleThread, WithoutADongleOnlyRetriesTheOpen) {
  const auto got = Run(2000);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(sim.Opens(), 0);
  EXPECT_GE(sim.Enumerations(), 10);
  EXPECT_LE(sim.Enumerations(), 11);  // one try every 200 ms
  EXPECT_EQ(cmd.m_bConnected.load(), 0);
}

TEST_F(DongleThread, AnnouncesUntilTheTransportSwitches) {
  sim.AddDongle(0x50);
  const auto got = Run(5000, [&](std::uint32_t t) {
    if (t >= 3500 && cmd.Mode() != LINK_MODE_DONGLE) {
      // The switch clears the request list: let the dispatch catch up first,
      // as it would have on real time.
      WaitDispatched(cmd);
      cmd.SetMode(LINK_MODE_DONGLE);
    }
  });
  const auto modes = OfType(got, NOTIFY_DONGLE_MODE);
  // At the open, then each second the announcement and the reopen's.
  EXPECT_GE(modes.size(), 5u);
  EXPECT_LE(modes.size(), 8u);
  for (const Notice& n : modes) EXPECT_EQ(n.data[3], 1);  // product 0x50
  EXPECT_GE(sim.Opens(), 3);
  // Polls only began once in dongle mode: 1500 ms at 30 ms or slower.
  EXPECT_GE(sim.StatusPolls(), 35);
  EXPECT_LE(sim.StatusPolls(), 50);
}

TEST_F(DongleThread, StatusChanges) {
  Streaming();
  sim.SetNetwork(4, {192, 168, 49, 23});
  struct Step {
    std::uint32_t at;
    int status;
  } steps[] = {{0, 0}, {300, 2}, {600, 5}, {1200, 6}, {1500, 5}, {1800, 4}};
  const auto got = Run(2100, [&](std::uint32_t t) {
    for (const Step& s : steps)
      if (t >= s.at) sim.SetStatus(s.status);
  });
  std::vector<int> statuses;
  for (const Notice& n : OfType(got, NOTIFY_DEVICE_STATUS)) statuses.push_back(static_cast<std::int8_t>(n.data[3]));
  EXPECT_EQ(statuses, (std::vector<int>{2, 5, 6, 5, 4}));  // the first 0 equals the start value
  EXPECT_EQ(OfType(got, NOTIFY_DONGLE_ACTIVITY).size(), 5u);
  EXPECT_EQ(manage.LastStatus(), 4);
  // The address was asked once: at 5 from 2, not at 5 from 6.
  int queries = 0;
  for (const auto& p : sim.Packages()) queries += p.head.type == HID_DATA_TYPE_COMMAND ? 1 : 0;
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(manage.DongleAddressOctet(), 23);
  EXPECT_EQ(cmd.m_lLocalIPLastSegment.load(), 23);
  EXPECT_EQ(manage.LocalIpString(), "192.168.49.23");
  // Changes to 4 or below tell the dongle to drop its buffer.
  int clears = 0;
  for (std::uint32_t c : sim.Commands()) clears += c == HID_DATA_TYPE_CLEAR_BUF ? 1 : 0;
  EXPECT_EQ(clears, 2);
}

TEST_F(DongleThread, FailedAddressQueryKeepsRequestsBack) {
  Streaming();
  sim.SetNoNetworkAnswer(true);
  sim.SetStatus(5);
  Run(500);
  EXPECT_EQ(manage.DongleAddressOctet(), 0);
  EXPECT_EQ(cmd.m_lLocalIPLastSegment.load(), 0);
  const CmdBytes toReceiver = SerializeCmdRecord(BuildCommand(CMD_PC2TCR_GET_VERSION, CMD_KIND_REQUEST, 0, nullptr, 0));
  EXPECT_EQ(manage.RequestAndQueueReply(toReceiver), -1);
}

TEST_F(DongleThread, LostLinkBeforeAndAfterLinking) {
  struct Case {
    const char* name;
    int status;
    bool pollFails;  // else another transfer fails and closes the write handle
    bool ends;
  } cases[] = {
      {"handle lost at status 0: reopen", 0, false, false},
      {"handle lost at status 2: the dongle is gone", 2, false, true},
      {"failed poll before linking", 0, true, true},
      {"failed poll after linking", 5, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clk;
    SimDongle sd{&clk};
    CHidDevice device{sd, clk};
    Recorder rec;
    CDeviceCmd command;
    command.SetNotifyCallback(&Recorder::Callback, &rec);
    command.Start();
    command.SetMode(LINK_MODE_DONGLE);
    CHidManage m{device, command, clk};
    sd.AddDongle();
    sd.SetStatus(c.status);
    const std::uint32_t start = clk.NowMs();
    bool failed = false;
    clk.SetSleepHook([&](std::uint32_t now) {
      if (!failed && now - start >= 300) {
        failed = true;
        if (c.pollFails) {
          sd.FailRead(SimDongle::ReadFault::kFails);
        } else {
          sd.FailWrite(SimDongle::WriteFault::kShort);
          const std::uint8_t one = 1;
          device.SendDataPackage(&one, 1, HID_DATA_TYPE_CONTROL, 1000);  // the link wait's poll fails
        }
      }
      if (now - start >= 2000) m.Stop();
    });
    m.OnHIDFunc();
    const std::uint32_t ran = clk.NowMs() - start;
    WaitDispatched(command);
    command.Stop();
    const auto statuses = OfType(rec.Got(), NOTIFY_DEVICE_STATUS);
    if (c.ends) {
      EXPECT_LT(ran, 2000u);
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.back().data[3], 0xFF);  // -1
      EXPECT_EQ(command.m_bConnected.load(), 0);
      EXPECT_EQ(sd.Opens(), 1);
    } else {
      EXPECT_GE(ran, 2000u);
      EXPECT_TRUE(statuses.empty());
      EXPECT_EQ(sd.Opens(), 2);  // reopened
    }
    EXPECT_EQ(sd.Violations(), 0) << sd.FirstViolation();
  }
}

TEST_F(DongleThread, ButtonsRequestsAndPreviews) {
  Streaming();
  sim.SetStatus(5);
  sim.SetNetwork(4, {10, 1, 1, 9});
  CmdBytes request{};
  request[2] = CMD_KIND_TCR_REQUEST;
  request[3] = REQ_TCR2PC_PAGE_KEY;
  request[8] = 1;
  CmdBytes notARequest{};
  notARequest[2] = CMD_KIND_QUERY;
  bool done[5] = {};
  const auto got = Run(1500, [&](std::uint32_t t) {
    auto once = [&](int i, std::uint32_t when, std::function<void()> f) {
      if (!done[i] && t >= when) {
        done[i] = true;
        f();
      }
    };
    once(0, 400, [&] { sim.PressButtons(0x02 | 0x10); });  // both between two polls
    once(1, 600, [&] { sim.PressButtons(0x10); });
    once(2, 800, [&] {
      sim.QueueReceiverRequest(notARequest);
      sim.QueueReceiverRequest(request);
    });
    once(3, 1000, [&] { sim.SetPreview(REQ_TCR2PC_PREVIEW_ON, 0x13, 0x14, 0x15); });
    once(4, 1100, [&] { sim.SetPreview(0, 0, 0, 0); });
  });
  const auto events = OfType(got, NOTIFY_RECEIVER_EVENT);
  ASSERT_EQ(events.size(), 2u);
  for (const Notice& e : events) EXPECT_EQ(e.data[3], QRY_TCR2PC_SHARE_EVENT);
  EXPECT_EQ(events[0].data[6], 12);  // the short press wins
  EXPECT_EQ(events[0].data[9], 2);
  EXPECT_EQ(events[1].data[6], 13);  // a long press alone: forced share
  EXPECT_EQ(events[1].data[9], 16);

  const auto requests = OfType(got, NOTIFY_RECEIVER_REQUEST);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].data, std::vector<std::uint8_t>(request.begin(), request.end()));  // kind 3 not passed on
  // The preview request is queued after every poll while it stands.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].data[3], REQ_TCR2PC_PREVIEW_ON);
    EXPECT_EQ(requests[i].data[10], 0x14);
    EXPECT_EQ(requests[i].data[11], 0x13);
    EXPECT_EQ(requests[i].data[12], 0x15);
  }
  EXPECT_GE(requests.size(), 1u + 2u);
  EXPECT_LE(requests.size(), 1u + 4u);
}

TEST_F(DongleThread, TransmitterLimitAndStreamingValues) {
  Streaming();
  sim.SetStatus(4);
  sim.SetLimitReached(true);
  sim.SetAudioValue(-5);
  cmd.m_bShareOn.store(1);
  bool streaming = false, failed = false;
  const auto got = Run(1200, [&](std::uint32_t t) {
    if (!streaming && t >= 300) {
      streaming = true;
      sim.SetLimitReached(false);
      sim.SetStatus(6);
    }
    if (!failed && t >= 700) {
      failed = true;
      sim.SetAcceptMedia(false, 9);
      const std::uint8_t frame[100] = {};
      EXPECT_EQ(manage.HidSendMediaPackage(frame, sizeof frame, HID_DATA_TYPE_VIDEO), HID_SEND_WRITE_FAILED);
      sim.SetAcceptMedia(true);
    }
  });
  const auto tcd = OfType(got, NOTIFY_TCD_REQUEST);
  int limit = 0, keyFrames = 0, values = 0;
  for (const Notice& n : tcd) {
    if (n.data[3] == 0) ++limit;
    if (n.data[3] == 3) ++keyFrames;
    if (n.data[3] == 1) {
      ++values;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&n.data[8])), "-5");
      EXPECT_EQ(static_cast<std::int8_t>(n.data[6]), -5);
    }
  }
  EXPECT_GE(limit, 5);  // each poll at status 4 with the limit flag
  EXPECT_EQ(keyFrames, 1);  // from the failed video package, once
  EXPECT_GE(values, 20);
  EXPECT_EQ(dev.KeyFrameRequest(), 0);
}

TEST_F(DongleThread, PausedPollsAndSlowDongle) {
  Streaming();
  sim.SetStatus(2);
  bool paused = false, resumed = false;
  int pollsAtPause = 0;
  Run(1000, [&](std::uint32_t t) {
    if (!paused && t >= 300) {
      paused = true;
      cmd.m_bHidPollPause.store(1);
      pollsAtPause = sim.StatusPolls();
    }
    if (!resumed && t >= 700) {
      resumed = true;
      EXPECT_EQ(sim.StatusPolls(), pollsAtPause);
      cmd.m_bHidPollPause.store(0);
    }
  });
  EXPECT_GT(sim.StatusPolls(), pollsAtPause + 5);
}

TEST_F(DongleThread, PackageSendsAnswerTheDongleRestart) {
  Streaming();
  sim.SetStatus(6);
  ASSERT_TRUE(dev.Open());
  const std::uint8_t packet[48] = {1, 2, 3};
  EXPECT_EQ(manage.HidSendDataPackage(packet, sizeof packet, HID_DATA_TYPE_PACKET), 0);
  sim.RefuseNextPackage(HID_ERROR_DONGLE_RESTART);
  EXPECT_EQ(manage.HidSendDataPackage(packet, sizeof packet, HID_DATA_TYPE_CURSOR), -1);
  sim.RefuseNextPackage(HID_ERROR_DONGLE_RESTART);
  EXPECT_EQ(manage.HidSendMediaPackage(packet, sizeof packet, HID_DATA_TYPE_AUDIO), HID_SEND_WRITE_FAILED);
  EXPECT_EQ(dev.KeyFrameRequest(), 0);  // audio never asks for a key frame
  sim.SetStatus(5);
  EXPECT_EQ(manage.HidSendMediaPackage(packet, sizeof packet, HID_DATA_TYPE_VIDEO), HidWaitFailureCode(5, 246));
  EXPECT_EQ(dev.KeyFrameRequest(), 1);
  const auto p = sim.Packages();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[2].head.type, HID_DATA_TYPE_CONTROL);
  EXPECT_EQ(p[4].head.type, HID_DATA_TYPE_CONTROL);
  EXPECT_EQ(manage.HidSendDataPackage(nullptr, 0, HID_DATA_TYPE_PACKET), -1);
  EXPECT_EQ(CHidManage::IntToString(-128), "-128");
}

// A stop whose close lands between the thread's look at the handles and its
// open: the open then succeeds after the stop closed the handles. Nothing may
// be left open or marked connected once the stop has returned.
TEST(DongleStop, AStopInTheMiddleOfAnOpenLeavesNothingBehind) {
  SimDongle sim;
  CHidDevice dev{sim, SystemHidClock()};
  CDeviceCmd cmd;
  CHidManage manage{dev, cmd, SystemHidClock()};
  sim.AddDongle();

  std::mutex lock;
  std::condition_variable changed;
  bool inOpen = false;
  sim.SetEnumerateHook([&] {
    int closesAtOpen;
    {
      std::lock_guard<std::mutex> g(lock);
      if (inOpen) return;
      inOpen = true;
      closesAtOpen = sim.CloseCalls();
    }
    changed.notify_all();
    // Hold the open until the stop has closed the handles.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim.CloseCalls() == closesAtOpen && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(sim.CloseCalls(), closesAtOpen);
  });
  manage.Start();
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(5), [&] { return inOpen; }));
  }
  std::thread stopper([&] { manage.Stop(); });
  stopper.join();
  EXPECT_EQ(sim.Opens(), 1);  // the open did go through after the close
  EXPECT_FALSE(sim.ReadOpen());
  EXPECT_FALSE(sim.WriteOpen());
  EXPECT_EQ(cmd.m_bConnected.load(), 0);
  EXPECT_EQ(sim.Violations(), 0) << sim.FirstViolation();
}

// The thread's pauses (200 ms between tries while no dongle is there) end
// with the stop: a stop never waits out a pause. The clock here makes every
// pause a minute long, so a pause that the stop does not cut shows.
class MinutePauses final : public HidClock {
 public:
  std::uint32_t NowMs() override { return SystemHidClock().NowMs(); }
  void SleepMs(std::uint32_t) override {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_pauses;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::minutes(1), [] { return false; });
  }
  void SleepUnless(std::uint32_t, const std::atomic<bool>& stop) override {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_pauses;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return stop.load(); });
  }
  void WakeSleepers() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
  }
  bool WaitPausing(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, limit, [this] { return m_pauses > 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_pauses = 0;
};

TEST(DongleStop, AStopEndsThePauseItFindsAtOnce) {
  SimDongle sim;  // no dongle: the thread tries, then pauses
  MinutePauses clock;
  CHidDevice dev{sim, clock};
  CDeviceCmd cmd;
  CHidManage manage{dev, cmd, clock};
  manage.Start();
  ASSERT_TRUE(clock.WaitPausing(std::chrono::seconds(10)));
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  std::thread stopper([&] {
    manage.Stop();
    std::lock_guard<std::mutex> g(lock);
    stopped = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> g(lock);
    EXPECT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return stopped; }))
        << "the stop waited for the thread's pause";
  }
  stopper.join();
}

// The system clock's cut-short sleep: it ends once the flag is set and the
// sleepers are woken, not when its time is up.
TEST(DongleStop, TheSystemClocksSleepEndsWhenWoken) {
  HidClock& clock = SystemHidClock();
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  bool asleep = false, awake = false;
  std::thread sleeper([&] {
    {
      std::lock_guard<std::mutex> g(lock);
      asleep = true;
      changed.notify_all();
    }
    clock.SleepUnless(60000, stop);
    std::lock_guard<std::mutex> g(lock);
    awake = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return asleep; }));
  }
  stop.store(true);
  clock.WakeSleepers();
  {
    std::unique_lock<std::mutex> g(lock);
    EXPECT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return awake; }));
  }
  sleeper.join();
}

// Real threads and time: the command interface with the dongle as its
// transport, the dongle thread polling, media going out while buttons and
// replies come in.
TEST(DongleEndToEnd, LinkUpMediaOutButtonsIn) {
  SimDongle sim;
  CHidDevice dev{sim, SystemHidClock()};
  Recorder recorder;
  CDeviceCmd cmd;
  CHidManage manage{dev, cmd, SystemHidClock()};
  cmd.SetNotifyCallback(&Recorder::Callback, &recorder);
  cmd.SetDongleLink(&manage);
  sim.AddDongle();
  sim.SetNetwork(4, {192, 168, 49, 77});
  cmd.Start();

  auto waitFor = [&](std::function<bool()> done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return !OfType(recorder.Got(), NOTIFY_DONGLE_MODE).empty(); }));
  ASSERT_TRUE(waitFor([&] { return cmd.m_bConnected.load() == 1; }));
  cmd.SetMode(LINK_MODE_DONGLE);  // what the device manager does on the announcement
  sim.SetStatus(5);
  ASSERT_TRUE(waitFor([&] { return cmd.m_lLocalIPLastSegment.load() == 77; }));
  EXPECT_EQ(cmd.GetLocalIpString(), "192.168.49.77");

  // A command to the receiver through the dongle, answered on the reply list.
  CmdBytes reply{};
  EXPECT_EQ(cmd.WaitCmdResult(CMD_PC2TCR_GET_VERSION, CMD_KIND_REQUEST, nullptr, 0, &reply, 3000), kCmdAccepted);

  sim.SetStatus(6);
  ASSERT_TRUE(waitFor([&] { return manage.LastStatus() == 6; }));
  std::vector<std::uint8_t> frame(50000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(cmd.SendMediaPacket(frame.data(), frame.size(), HID_DATA_TYPE_VIDEO), 0);
    if (i == 10) sim.PressButtons(0x04);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(waitFor([&] { return !OfType(recorder.Got(), NOTIFY_RECEIVER_EVENT).empty(); }));
  int videos = 0;
  for (const auto& p : sim.Packages()) {
    if (p.head.type != HID_DATA_TYPE_VIDEO) continue;
    ++videos;
    EXPECT_EQ(p.data, frame);
  }
  EXPECT_EQ(videos, 20);

  cmd.Stop();  // stops the dongle thread too: the linked thread reports the loss
  const auto statuses = OfType(recorder.Got(), NOTIFY_DEVICE_STATUS);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().data[3], 6);
  EXPECT_EQ(cmd.m_bConnected.load(), 0);
  EXPECT_FALSE(sim.ReadOpen());
  EXPECT_FALSE(sim.WriteOpen());
  EXPECT_EQ(sim.Violations(), 0) << sim.FirstViolation();
}

}  // namespace
}  // namespace quorvex
