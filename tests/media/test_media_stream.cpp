#include "media/media_stream.h"
#include "media/stream_config.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvex {
namespace {

// ---------------------------------------------------------------- worker base

// Copies every frame of its input queue to its output queue, as the
// encoders do, stamping it with the shared clock.
class CopyWorker : public CMediaStream {
 public:
  ~CopyWorker() override { Stop(); }
  std::atomic<int> runs{0};
  std::atomic<int> copied{0};

 protected:
  unsigned Run() override {
    runs.fetch_add(1);
    while (!m_bStop.load()) {
      CFrameData* in = nullptr;
      if (m_pInQueue == nullptr || m_pOutQueue == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (m_pInQueue->GetReadFrame(&in) != 1 || in == nullptr) continue;
      CFrameData* out = nullptr;
      if (m_pOutQueue->GetWriteFrame(&out) != 1 || out == nullptr) {
        m_pInQueue->CancelReadFrame();
        continue;
      }
      out->m_nWidth = in->m_nWidth;
      out->m_nTimeStamp = GetElapsedMs();
      m_pInQueue->ReleaseReadFrame();
      m_pOutQueue->CommitWriteFrame();
      copied.fetch_add(1);
    }
    return 7;
  }
};

// The share lets go of its queues in whatever order its clean-up takes:
// before the workers are stopped, or between Stop and the destructor. The
// workers' stops (the destructor's included) never reach a freed queue
// (the address sanitizer would tell).
TEST(MediaStream, QueuesOutliveEveryWorkerThatHoldsThem) {
  for (bool stopFirst : {false, true}) {
    auto worker = std::make_unique<CopyWorker>();
    {
      auto in = std::make_shared<CCycleFrameQueue<CFrameData>>(2);
      auto out = std::make_shared<CCycleFrameQueue<CFrameData>>(2);
      worker->SetQueues(in, out);
      ASSERT_EQ(worker->Start(), 1);
      CFrameData* frame = nullptr;
      ASSERT_EQ(in->GetWriteFrame(&frame), 1);
      frame->m_nWidth = 8;
      in->CommitWriteFrame();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (worker->copied.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(worker->copied.load(), 1);
      if (stopFirst) worker->Stop();
      // The share's own pointers go here.
    }
    worker.reset();  // stops (again) and joins: the queues are still there
  }
}

TEST(MediaStream, StopWakesAWorkerBlockedOnItsQueues) {
  auto inOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(2);
  auto& in = *inOwner;
  auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(2);
  auto& out = *outOwner;
  CopyWorker worker;
  worker.SetQueues(inOwner, outOwner);
  worker.SetClock(CMediaStream::ClockFrequency(), CMediaStream::ClockNow());
  ASSERT_EQ(worker.Start(), 1);

  CFrameData* frame = nullptr;
  ASSERT_EQ(in.GetWriteFrame(&frame), 1);
  frame->m_nWidth = 1280;
  ASSERT_EQ(in.CommitWriteFrame(), 1);
  CFrameData* copy = nullptr;
  ASSERT_EQ(out.GetReadFrame(&copy), 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_nWidth, 1280);
  EXPECT_LT(copy->m_nTimeStamp, 60000u);
  out.ReleaseReadFrame();

  // The worker now waits on an empty input queue without a time limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(worker.Stop(), 1);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.copied.load(), 1);
  // Both queues are stopped for good.
  EXPECT_EQ(in.GetReadFrame(&frame), 0);
  EXPECT_EQ(out.GetReadFrame(&frame), 0);
}

TEST(MediaStream, StopWithoutQueuesOnlyEndsTheThread) {
  CopyWorker worker;
  ASSERT_EQ(worker.Start(), 1);
  ASSERT_EQ(worker.Start(), 1);  // already running: no second thread
  while (worker.runs.load() == 0) std::this_thread::yield();
  EXPECT_EQ(worker.Stop(), 1);
  EXPECT_EQ(worker.runs.load(), 1);
  EXPECT_EQ(worker.Stop(), 1);  // and again, with nothing left to stop
}

TEST(MediaStream, WorkerCanBeStartedAgainAfterAStop) {
  CopyWorker worker;
  worker.Start();
  worker.Stop();
  worker.Start();
  while (worker.runs.load() < 2) std::this_thread::yield();
  worker.Stop();
  EXPECT_EQ(worker.runs.load(), 2);
}

TEST(MediaStream, ThreadProcWithoutAnObjectReturnsZero) { EXPECT_EQ(CMediaStream::ThreadProc(nullptr), 0u); }

struct ClockCase {
  std::int64_t now, start, frequency;
  std::uint32_t ms;
};

TEST(MediaStream, ElapsedMillisecondsTable) {
  const ClockCase cases[] = {
      {1290, 1000, 1000, 290},
      {29, 0, 100, 290},                  // 0.29 s: a float quotient gives 289
      {10'000'000 + 1, 1, 10'000'000, 1000},
      {72'000'000'000LL, 0, 10'000'000, 7'200'000},        // two hours at 10 MHz
      {86'400'000'000'001LL, 1, 1'000'000'000, 86'400'000}, // a day in nanoseconds
      {5, 5, 1000, 0},
      {4, 5, 1000, 0},                    // before the start
      {500, 0, 0, 0},                     // no frequency
      {4'294'967'296LL + 5, 0, 1000, 5},  // wraps like a 32-bit count
  };
  for (const ClockCase& c : cases) {
    EXPECT_EQ(CMediaStream::ElapsedMs(c.now, c.start, c.frequency), c.ms) << c.now << " " << c.start << " " << c.frequency;
  }
}

TEST(MediaStream, ElapsedTimeFollowsTheSharedClock) {
  CopyWorker a;
  CopyWorker b;
  const std::int64_t start = CMediaStream::ClockNow() - CMediaStream::ClockFrequency();  // one second ago
  a.SetClock(CMediaStream::ClockFrequency(), start);
  b.SetClock(CMediaStream::ClockFrequency(), start);
  const std::uint32_t ta = a.GetElapsedMs();
  const std::uint32_t tb = b.GetElapsedMs();
  EXPECT_GE(ta, 1000u);
  EXPECT_LT(ta, 1000u + 5000u);
  EXPECT_GE(tb, ta);
  EXPECT_LT(tb - ta, 1000u);
}

// ---------------------------------------------------------------- stream settings

int g_screens = 1;
int CountTestScreens() { return g_screens; }

class StreamConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CStreamConfig::SetScreenCountSource(&CountTestScreens);
    g_screens = 1;
  }
  void TearDown() override {
    // The table is process-wide: put the defaults back for the next test.
    CStreamConfig& config = CStreamConfig::Instance();
    const int defaults[STREAM_CFG_COUNT] = {0, 1, 0, 0, 1, 1, 1, 25, 0, 0, 0};
    for (int i = 0; i < STREAM_CFG_COUNT; ++i) config.SetValue(defaults[i], i);
    CStreamConfig::SetScreenCountSource(nullptr);
  }
};

TEST_F(StreamConfigTest, DefaultsOfAllElevenSettings) {
  const CStreamConfig& config = CStreamConfig::Instance();
  const int expected[STREAM_CFG_COUNT] = {0, 1, 0, 0, 1, 1, 1, 25, 0, 0, 0};
  for (int i = 0; i < STREAM_CFG_COUNT; ++i) EXPECT_EQ(config.GetValue(i), expected[i]) << i;
}

TEST_F(StreamConfigTest, StoresAndReadsEveryIndex) {
  CStreamConfig& config = CStreamConfig::Instance();
  for (int i = 0; i < STREAM_CFG_COUNT; ++i) {
    if (i == STREAM_CFG_TOUCH_ENABLE || i == STREAM_CFG_EXTEND_SCREEN) continue;  // the touch rule, below
    config.SetValue(100 + i, i);
    EXPECT_EQ(config.GetValue(i), 100 + i) << i;
  }
}

TEST_F(StreamConfigTest, FrameRateIsAlwaysPositive) {
  CStreamConfig& config = CStreamConfig::Instance();
  const struct {
    int stored, read;
  } cases[] = {{-5, 25}, {0, 25}, {20, 20}, {1, 1}, {60, 60}};
  for (const auto& c : cases) {
    config.SetValue(c.stored, STREAM_CFG_FRAME_RATE);
    EXPECT_EQ(config.GetValue(STREAM_CFG_FRAME_RATE), c.read) << c.stored;
  }
}

TEST_F(StreamConfigTest, IndexesOutsideTheTableReadZeroAndWriteNothing) {
  CStreamConfig& config = CStreamConfig::Instance();
  for (int index : {11, -1, 1000, -2147483647 - 1}) {
    config.SetValue(9, index);
    EXPECT_EQ(config.GetValue(index), 0) << index;
  }
  EXPECT_EQ(config.GetValue(STREAM_CFG_EXTEND_MODE), 0);
  EXPECT_EQ(config.GetValue(STREAM_CFG_EXTEND_SCREEN), 0);
}

TEST_F(StreamConfigTest, TouchOnlyWhileThePrimaryScreenOfASingleScreenDesktopIsShared) {
  CStreamConfig& config = CStreamConfig::Instance();
  const struct {
    int screens, sharedScreen, stored, read;
  } cases[] = {
      {1, 0, 1, 1}, {0, 0, 1, 1},   // no list at all counts as one screen
      {2, 0, 1, 0}, {1, 1, 1, 0},   // two screens, or the extended one shared
      {3, 1, 1, 0}, {1, -1, 1, 1},  // "not above 0"
      {1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    g_screens = c.screens;
    config.SetValue(c.sharedScreen, STREAM_CFG_EXTEND_SCREEN);
    config.SetValue(c.stored, STREAM_CFG_TOUCH_ENABLE);
    EXPECT_EQ(config.GetValue(STREAM_CFG_TOUCH_ENABLE), c.read)
        << c.screens << " screens, sharing " << c.sharedScreen << ", stored " << c.stored;
  }
}

TEST_F(StreamConfigTest, WithoutAScreenSourceTheDesktopIsOneScreen) {
  CStreamConfig::SetScreenCountSource(nullptr);
  EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_TOUCH_ENABLE), 1);
}

TEST_F(StreamConfigTest, ReadersAndWritersOnOtherThreads) {
  CStreamConfig& config = CStreamConfig::Instance();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const int rate = config.GetValue(STREAM_CFG_FRAME_RATE);
      ASSERT_GT(rate, 0);
      (void)config.GetValue(STREAM_CFG_TOUCH_ENABLE);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    config.SetValue(i % 3 == 0 ? 0 : 15 + i % 20, STREAM_CFG_FRAME_RATE);
    config.SetValue(i % 2, STREAM_CFG_EXTEND_SCREEN);
  }
  stop.store(true);
  reader.join();
}

}  // namespace
}  // namespace quorvex
