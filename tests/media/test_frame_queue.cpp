#include "media/frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

using Queue = CCycleFrameQueue<CFrameData>;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- record

TEST(FrameData, NewRecordHasNoBufferAndFullHeadroom) {
  CFrameData frame;
  EXPECT_EQ(frame.m_pBuffer, nullptr);
  EXPECT_EQ(frame.m_pData, nullptr);
  EXPECT_EQ(frame.m_nCapacity, 0);
  EXPECT_EQ(frame.m_nDataLen, 0);
  EXPECT_EQ(frame.m_nHeadRoom, 512);
  EXPECT_EQ(frame.m_bOwnBuffer, 0);
  EXPECT_EQ(frame.m_byFrameType, FRAME_TYPE_PLAIN);
  EXPECT_EQ(frame.m_byNalType, 0);
}

TEST(FrameData, GrowKeepsContentsAndHeadroomAndNeverShrinks) {
  CFrameData frame;
  ASSERT_EQ(frame.Grow(100), 1);
  EXPECT_EQ(frame.m_nCapacity, 100);
  EXPECT_EQ(frame.m_pData, frame.m_pBuffer + 512);
  EXPECT_EQ(frame.m_bOwnBuffer, 1);
  // The whole headroom and payload are writable (ASan checks the extent).
  std::memset(frame.m_pBuffer, 0xA5, 512 + 100);
  for (int i = 0; i < 100; ++i) frame.m_pData[i] = static_cast<std::uint8_t>(i);

  const std::uint8_t* before = frame.m_pBuffer;
  EXPECT_EQ(frame.Grow(100), 1);
  EXPECT_EQ(frame.Grow(-1), 1);
  EXPECT_EQ(frame.m_pBuffer, before);
  EXPECT_EQ(frame.m_nCapacity, 100);

  ASSERT_EQ(frame.Grow(1 << 20), 1);
  EXPECT_EQ(frame.m_nCapacity, 1 << 20);
  EXPECT_EQ(frame.m_pData, frame.m_pBuffer + 512);
  EXPECT_EQ(frame.m_pBuffer[0], 0xA5);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(frame.m_pData[i], i);
  frame.m_pData[(1 << 20) - 1] = 1;
}

TEST(FrameData, GrowOfABorrowedBufferCopiesInsteadOfReallocating) {
  std::vector<std::uint8_t> borrowed(512 + 16, 0x11);
  {
    CFrameData frame;
    frame.m_pBuffer = borrowed.data();
    frame.m_pData = borrowed.data() + 512;
    frame.m_nCapacity = 16;
    ASSERT_EQ(frame.Grow(64), 1);
    EXPECT_NE(frame.m_pBuffer, borrowed.data());
    EXPECT_EQ(frame.m_bOwnBuffer, 1);
    EXPECT_EQ(frame.m_pData[15], 0x11);
  }
  EXPECT_EQ(borrowed[0], 0x11);
}

// Storage adopted by a record (a capture path's bitmap): the payload lives
// in it and goes with the record; a payload that outgrows it moves to the
// heap with its contents and the usual headroom, and the storage goes then.
TEST(FrameData, AdoptedStorageIsOwnedByTheRecordUntilThePayloadOutgrowsIt) {
  struct Storage : CFrameStorage {
    explicit Storage(int* pFreed) : freed(pFreed), pixels(64, 0x3C) {}
    ~Storage() override { ++*freed; }
    int* freed;
    std::vector<std::uint8_t> pixels;
  };
  enum class End { kRecordGoes, kGrowsPastIt, kAnotherAdopted, kGrowsWithinIt };
  for (End end : {End::kRecordGoes, End::kGrowsPastIt, End::kAnotherAdopted, End::kGrowsWithinIt}) {
    SCOPED_TRACE(static_cast<int>(end));
    int freed = 0;
    {
      CFrameData frame;
      ASSERT_EQ(frame.Grow(1000), 1);  // an own buffer first: freed on adoption (ASan's leak check)
      auto storage = std::make_unique<Storage>(&freed);
      std::uint8_t* pixels = storage->pixels.data();
      Storage* raw = storage.get();
      frame.AdoptStorage(std::move(storage), pixels, 64);
      EXPECT_EQ(frame.Storage(), raw);
      EXPECT_EQ(frame.m_pData, pixels);
      EXPECT_EQ(frame.m_nCapacity, 64);
      EXPECT_EQ(frame.m_bOwnBuffer, 0);
      pixels[63] = 0x77;
      switch (end) {
        case End::kRecordGoes:
          break;
        case End::kGrowsPastIt:
          ASSERT_EQ(frame.Grow(65), 1);
          EXPECT_EQ(freed, 1);
          EXPECT_EQ(frame.Storage(), nullptr);
          EXPECT_EQ(frame.m_bOwnBuffer, 1);
          EXPECT_EQ(frame.m_nHeadRoom, 512);
          EXPECT_EQ(frame.m_pData, frame.m_pBuffer + 512);
          EXPECT_EQ(frame.m_pData[0], 0x3C);
          EXPECT_EQ(frame.m_pData[63], 0x77);
          std::memset(frame.m_pBuffer, 0, 512 + 65);
          break;
        case End::kAnotherAdopted: {
          auto next = std::make_unique<Storage>(&freed);
          std::uint8_t* p = next->pixels.data();
          frame.AdoptStorage(std::move(next), p, 64);
          EXPECT_EQ(freed, 1);
          EXPECT_EQ(frame.m_pData, p);
          break;
        }
        case End::kGrowsWithinIt:
          ASSERT_EQ(frame.Grow(64), 1);
          EXPECT_EQ(frame.Storage(), raw);
          EXPECT_EQ(frame.m_pData, pixels);
          break;
      }
      EXPECT_EQ(freed, end == End::kRecordGoes || end == End::kGrowsWithinIt ? 0 : 1);
    }
    EXPECT_EQ(freed, end == End::kGrowsPastIt ? 1 : end == End::kAnotherAdopted ? 2 : 1);
  }
}

TEST(FrameData, LocalTimeOfDayIsWithinOneDay) {
  const std::uint32_t first = LocalTimeOfDayMs();
  std::this_thread::sleep_for(20ms);
  const std::uint32_t second = LocalTimeOfDayMs();
  EXPECT_LT(first, 86400000u);
  EXPECT_LT(second, 86400000u);
  // Unless midnight passed in between, the clock moved forward by about 20 ms.
  if (second > first) {
    EXPECT_GE(second - first, 15u);
    EXPECT_LT(second - first, 5000u);
  }
}

// ---------------------------------------------------------------- queue, one thread

enum class Op { kWrite, kCommit, kCancelWrite, kRead, kRelease, kCancelRead, kHas, kStop };

// One call and what it must give. For kWrite and kRead, `stamp` < 0 expects
// a null frame; otherwise kWrite checks that the record carries `before`
// (when >= 0) and stamps it, and kRead checks the stamp it finds.
struct Step {
  Op op;
  int ret;
  int stamp = -1;
  int before = -1;
};

struct QueueCase {
  const char* name;
  unsigned slots;
  std::vector<Step> steps;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class QueueScript : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueScript, Runs) {
  const QueueCase& c = GetParam();
  Queue queue(c.slots);
  CFrameData sentinel;
  int index = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    CFrameData* frame = &sentinel;  // must be overwritten
    switch (step.op) {
      case Op::kWrite:
        ASSERT_EQ(queue.GetWriteFrame(&frame), step.ret);
        if (step.stamp < 0) {
          EXPECT_EQ(frame, nullptr);
        } else {
          ASSERT_NE(frame, nullptr);
          if (step.before >= 0) {
            EXPECT_EQ(frame->m_nTimeStamp, static_cast<std::uint32_t>(step.before));
          }
          frame->m_nTimeStamp = static_cast<std::uint32_t>(step.stamp);
        }
        break;
      case Op::kRead:
        ASSERT_EQ(queue.GetReadFrame(&frame), step.ret);
        if (step.stamp < 0) {
          EXPECT_EQ(frame, nullptr);
        } else {
          ASSERT_NE(frame, nullptr);
          EXPECT_EQ(frame->m_nTimeStamp, static_cast<std::uint32_t>(step.stamp));
        }
        break;
      case Op::kCommit: EXPECT_EQ(queue.CommitWriteFrame(), step.ret); break;
      case Op::kCancelWrite: EXPECT_EQ(queue.CancelWriteFrame(), step.ret); break;
      case Op::kRelease: EXPECT_EQ(queue.ReleaseReadFrame(), step.ret); break;
      case Op::kCancelRead: EXPECT_EQ(queue.CancelReadFrame(), step.ret); break;
      case Op::kHas: EXPECT_EQ(queue.HasFrame(), step.ret); break;
      case Op::kStop: EXPECT_EQ(queue.Stop(), step.ret); break;
    }
  }
}

constexpr Op W = Op::kWrite, C = Op::kCommit, XW = Op::kCancelWrite, R = Op::kRead, L = Op::kRelease,
             XR = Op::kCancelRead, H = Op::kHas, S = Op::kStop;

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueScript,
    ::testing::Values(
        QueueCase{"NewQueueHasNoFrame", 4, {{H, 0}}},
        QueueCase{"TakesExactlySlotCommitsThenReadsInOrder",
                  3,
                  {{W, 1, 1}, {C, 1}, {W, 1, 2}, {C, 1}, {W, 1, 3}, {C, 1}, {H, 1},
                   {R, 1, 1}, {L, 1}, {R, 1, 2}, {L, 1}, {R, 1, 3}, {L, 1}, {H, 0}}},
        QueueCase{"OrderKeptAcrossWrapAround",
                  2,
                  {{W, 1, 1}, {C, 1}, {R, 1, 1}, {L, 1}, {W, 1, 2}, {C, 1}, {W, 1, 3}, {C, 1},
                   {R, 1, 2}, {L, 1}, {W, 1, 4, 2}, {C, 1}, {R, 1, 3}, {L, 1}, {R, 1, 4}, {L, 1}}},
        QueueCase{"CancelledWriteGivesTheSameRecordBack",
                  4,
                  {{W, 1, 5}, {XW, 1}, {H, 0}, {W, 1, 6, 5}, {C, 1}, {R, 1, 6}, {L, 1}}},
        QueueCase{"CancelledReadGivesTheSameFrameAgain",
                  4,
                  {{W, 1, 7}, {C, 1}, {W, 1, 8}, {C, 1}, {R, 1, 7}, {XR, 1}, {H, 1},
                   {R, 1, 7}, {L, 1}, {R, 1, 8}, {XR, 1}, {H, 1}, {R, 1, 8}, {L, 1}, {H, 0}}},
        QueueCase{"MisuseIsRefused",
                  2,
                  {{C, 0}, {XW, 0}, {L, 0}, {XR, 0}, {W, 1, 1}, {W, 0}, {C, 1}, {C, 0},
                   {R, 1, 1}, {R, 0}, {L, 1}, {L, 0}, {XR, 0}}},
        QueueCase{"AfterStopReadsEndButFreeSlotsAreStillHandedOut",
                  2,
                  {{W, 1, 1}, {C, 1}, {S, 1}, {R, 0}, {H, 1}, {W, 1, 2}, {C, 1}, {W, 1}, {H, 1}}},
        QueueCase{"StopWhileHoldingLetsTheHolderFinish",
                  2,
                  {{W, 1, 1}, {C, 1}, {R, 1, 1}, {W, 1, 2}, {S, 1}, {C, 1}, {L, 1}, {R, 0}}}),
    [](const ::testing::TestParamInfo<QueueCase>& param_info) { return std::string(param_info.param.name); });

TEST(FrameQueue, CancelledWriteKeepsTheRecordsBuffer) {
  Queue queue(2);
  CFrameData* frame = nullptr;
  ASSERT_EQ(queue.GetWriteFrame(&frame), 1);
  ASSERT_EQ(frame->Grow(4000), 1);
  std::uint8_t* data = frame->m_pData;
  ASSERT_EQ(queue.CancelWriteFrame(), 1);
  CFrameData* again = nullptr;
  ASSERT_EQ(queue.GetWriteFrame(&again), 1);
  EXPECT_EQ(again, frame);
  EXPECT_EQ(again->m_nCapacity, 4000);
  EXPECT_EQ(again->m_pData, data);
}

TEST(FrameQueue, NullOutPointerIsRefused) {
  Queue queue(1);
  EXPECT_EQ(queue.GetWriteFrame(nullptr), 0);
  EXPECT_EQ(queue.GetReadFrame(nullptr), 0);
  CFrameData* frame = nullptr;
  EXPECT_EQ(queue.GetWriteFrame(&frame), 1);  // the refused calls took no slot
  EXPECT_NE(frame, nullptr);
}

// ---------------------------------------------------------------- blocking

template <typename F>
bool FinishesWithin(std::future<F>& result, std::chrono::milliseconds within) {
  return result.wait_for(within) == std::future_status::ready;
}

TEST(FrameQueue, FullQueueBlocksTheProducerUntilARelease) {
  Queue queue(2);
  CFrameData* frame = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(queue.GetWriteFrame(&frame), 1);
    frame->m_nTimeStamp = static_cast<std::uint32_t>(i);
    ASSERT_EQ(queue.CommitWriteFrame(), 1);
  }
  auto writer = std::async(std::launch::async, [&] {
    CFrameData* slot = nullptr;
    const int ret = queue.GetWriteFrame(&slot);
    return std::make_pair(ret, slot);
  });
  EXPECT_FALSE(FinishesWithin(writer, 100ms));
  CFrameData* read = nullptr;
  ASSERT_EQ(queue.GetReadFrame(&read), 1);
  ASSERT_EQ(queue.ReleaseReadFrame(), 1);
  ASSERT_TRUE(FinishesWithin(writer, 5s));
  const auto got = writer.get();
  EXPECT_EQ(got.first, 1);
  EXPECT_EQ(got.second, read);  // the slot just released is the next write slot
}

// The timed wait gives up on a full queue with no slot taken, hands out the
// slot a release frees, and a held slot still refuses a second one.
TEST(FrameQueue, TimedWriteWaitGivesUpOnAFullQueue) {
  Queue queue(1);
  CFrameData* frame = nullptr;
  ASSERT_EQ(queue.GetWriteFrameFor(&frame, 1ms), 1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(queue.GetWriteFrameFor(&frame, 1ms), 0);  // a slot is held
  ASSERT_EQ(queue.CommitWriteFrame(), 1);

  CFrameData* slot = frame;  // must be overwritten
  EXPECT_EQ(queue.GetWriteFrameFor(&slot, 20ms), 1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(queue.CommitWriteFrame(), 0);  // the timed-out wait took nothing

  CFrameData* read = nullptr;
  ASSERT_EQ(queue.GetReadFrame(&read), 1);
  ASSERT_EQ(queue.ReleaseReadFrame(), 1);
  ASSERT_EQ(queue.GetWriteFrameFor(&slot, 5000ms), 1);
  EXPECT_EQ(slot, read);
  ASSERT_EQ(queue.CancelWriteFrame(), 1);

  queue.Stop();
  // A free slot still wins over the stop, as for the untimed wait.
  ASSERT_EQ(queue.GetWriteFrameFor(&slot, 5000ms), 1);
  EXPECT_EQ(slot, read);
}

TEST(FrameQueue, StopWakesABlockedProducerAndABlockedConsumer) {
  Queue full(1);
  Queue empty(1);
  CFrameData* frame = nullptr;
  ASSERT_EQ(full.GetWriteFrame(&frame), 1);
  ASSERT_EQ(full.CommitWriteFrame(), 1);

  auto writer = std::async(std::launch::async, [&] {
    CFrameData* slot = frame;  // must be overwritten
    const int ret = full.GetWriteFrame(&slot);
    return std::make_pair(ret, slot);
  });
  auto reader = std::async(std::launch::async, [&] {
    CFrameData* slot = frame;  // must be overwritten
    const int ret = empty.GetReadFrame(&slot);
    return std::make_pair(ret, slot);
  });
  EXPECT_FALSE(FinishesWithin(writer, 100ms));
  EXPECT_FALSE(FinishesWithin(reader, 1ms));
  full.Stop();
  empty.Stop();
  ASSERT_TRUE(FinishesWithin(writer, 5s));
  ASSERT_TRUE(FinishesWithin(reader, 5s));
  EXPECT_EQ(writer.get(), std::make_pair(1, static_cast<CFrameData*>(nullptr)));
  // No frame either way: a consumer woken by the stop gets 1, one whose call
  // came only after the stop (a thread slow to start) is refused with 0.
  EXPECT_EQ(reader.get().second, nullptr);
  EXPECT_EQ(full.HasFrame(), 1);
}

// ---------------------------------------------------------------- two threads

// The payload of frame `seq`: a length and bytes that depend on it, so a
// record handed over before it was filled, or filled twice, shows.
int PayloadLength(std::uint32_t seq) { return static_cast<int>(1 + (seq * 7919u) % 3000u); }
std::uint8_t PayloadByte(std::uint32_t seq, int i) { return static_cast<std::uint8_t>(seq * 31u + static_cast<unsigned>(i)); }

struct StressResult {
  std::uint32_t committed = 0;
  std::vector<std::uint32_t> received;
  bool payloadOk = true;
};

// Producer and consumer with random cancels on both sides; a third party
// may stop the queue after `stopAfter` frames were received (0: never).
StressResult RunStress(unsigned slots, std::uint32_t frames, std::uint32_t stopAfter, unsigned seed) {
  Queue queue(slots);
  StressResult result;
  std::atomic<std::uint32_t> receivedCount{0};

  std::thread producer([&] {
    std::mt19937 rng(seed);
    for (std::uint32_t seq = 0; seq < frames;) {
      CFrameData* frame = nullptr;
      if (queue.GetWriteFrame(&frame) != 1 || frame == nullptr) return;  // stopped
      const int length = PayloadLength(seq);
      if (!frame->Grow(length)) return;
      if (rng() % 8 == 0) {
        // Half-filled and given back: the consumer must never see this.
        frame->m_nTimeStamp = 0xFFFFFFFFu;
        frame->m_nDataLen = 0;
        queue.CancelWriteFrame();
        continue;
      }
      for (int i = 0; i < length; ++i) frame->m_pData[i] = PayloadByte(seq, i);
      frame->m_nDataLen = length;
      frame->m_nTimeStamp = seq;
      queue.CommitWriteFrame();
      result.committed = ++seq;
    }
  });

  std::thread consumer([&] {
    std::mt19937 rng(seed + 1);
    while (result.received.size() < frames) {
      CFrameData* frame = nullptr;
      if (queue.GetReadFrame(&frame) != 1 || frame == nullptr) return;  // stopped
      const std::uint32_t seq = frame->m_nTimeStamp;
      bool ok = frame->m_nDataLen == PayloadLength(seq);
      for (int i = 0; ok && i < frame->m_nDataLen; ++i) ok = frame->m_pData[i] == PayloadByte(seq, i);
      if (!ok) result.payloadOk = false;
      if (rng() % 8 == 0) {
        queue.CancelReadFrame();
        if (queue.HasFrame() != 1) result.payloadOk = false;
        continue;
      }
      result.received.push_back(seq);
      queue.ReleaseReadFrame();
      receivedCount.store(static_cast<std::uint32_t>(result.received.size()));
    }
  });

  if (stopAfter > 0) {
    while (receivedCount.load() < stopAfter) std::this_thread::yield();
    queue.Stop();
  }
  producer.join();
  consumer.join();
  return result;
}

void ExpectInOrderWithoutGaps(const StressResult& r) {
  EXPECT_TRUE(r.payloadOk);
  for (std::size_t i = 0; i < r.received.size(); ++i) {
    ASSERT_EQ(r.received[i], i) << "frame lost, repeated or out of order";
  }
  EXPECT_LE(r.received.size(), r.committed);
}

TEST(FrameQueueThreads, EveryFrameArrivesOnceInOrder) {
  for (unsigned slots : {1u, 4u, 8u}) {
    SCOPED_TRACE(slots);
    const StressResult r = RunStress(slots, 20000, 0, 42 + slots);
    ExpectInOrderWithoutGaps(r);
    EXPECT_EQ(r.received.size(), 20000u);
  }
}

TEST(FrameQueueThreads, StopInTheMiddleEndsBothSidesWithAGaplessPrefix) {
  for (unsigned round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // More frames than will ever pass: both sides end only through Stop.
    const StressResult r = RunStress(4, 1000000, 100 + round * 37, round);
    ExpectInOrderWithoutGaps(r);
    EXPECT_GE(r.received.size(), 100 + round * 37);
    EXPECT_LT(r.committed, 1000000u);
  }
}

TEST(FrameQueueThreads, HasFrameShowsNoFrameThatIsNotThere) {
  // The share thread polls HasFrame and then waits in GetReadFrame without a
  // time limit: a count that runs behind a hand-over would make it wait for
  // a frame that is not there. One frame at a time, acknowledged before the
  // next, so right after a release the queue is empty.
  Queue queue(4);
  std::atomic<int> acked{0};
  constexpr int kFrames = 20000;
  int phantoms = 0;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      CFrameData* frame = nullptr;
      if (queue.GetWriteFrame(&frame) != 1 || frame == nullptr) return;
      queue.CommitWriteFrame();
      // Yield while waiting: a bare spin starves the consumer on a loaded
      // machine with fewer cores than busy threads.
      while (acked.load() <= i) std::this_thread::yield();
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    CFrameData* frame = nullptr;
    ASSERT_EQ(queue.GetReadFrame(&frame), 1);
    ASSERT_NE(frame, nullptr);
    queue.ReleaseReadFrame();
    if (queue.HasFrame()) ++phantoms;
    acked.store(i + 1);
  }
  producer.join();
  EXPECT_EQ(phantoms, 0);
}

}  // namespace
}  // namespace quorvex
