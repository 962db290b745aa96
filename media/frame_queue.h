// The ring of reusable frame records between one producer thread and one
// consumer thread of a share. Records are filled and read in place and go
// back into the ring; nothing is copied or allocated once every slot has
// been used.
//
// Producer: GetWriteFrame, fill, then CommitWriteFrame or CancelWriteFrame.
// Consumer: (HasFrame), GetReadFrame, read, then ReleaseReadFrame or
// CancelReadFrame. Stop may come from any thread and is final.
//
// Every operation returns 1 or 0 (misuse). A wait that Stop ends returns 1
// with a null frame: callers treat that as "no frame for now" and re-check
// their own stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/frame_data.h"

namespace quorvex {

template <typename T>
class IFrameQueue {
 public:
  virtual ~IFrameQueue() = default;
  virtual int GetWriteFrame(T** ppFrame) = 0;
  // As GetWriteFrame, but gives up after about nTimeout: 1 with a null frame
  // then, as for a stop. A producer that must also serve its own windows'
  // messages waits with this. Queues without a timed wait block.
  virtual int GetWriteFrameFor(T** ppFrame, std::chrono::milliseconds nTimeout) {
    (void)nTimeout;
    return GetWriteFrame(ppFrame);
  }
  virtual int CommitWriteFrame() = 0;
  virtual int CancelWriteFrame() = 0;
  virtual int GetReadFrame(T** ppFrame) = 0;
  virtual int HasFrame() = 0;
  virtual int ReleaseReadFrame() = 0;
  virtual int CancelReadFrame() = 0;
  virtual int Stop() = 0;
};

namespace detail {

// The queue's two bounded counting semaphores (free and filled slots) and
// its stop event, waitable together. When a count and the stop are both
// ready the count wins, so a slot is still handed out after a stop.
class CQueueSignals {
 public:
  enum Wake { kWakeCount, kWakeStop, kWakeTimeout };

  explicit CQueueSignals(unsigned slots) : m_nFree(slots), m_nMax(slots) {}

  Wake WaitFree() { return Wait(m_nFree, m_cvFree); }
  Wake WaitFreeFor(std::chrono::milliseconds nTimeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cvFree.wait_for(lock, nTimeout, [&] { return m_nFree > 0 || m_bStop; })) return kWakeTimeout;
    if (m_nFree > 0) {
      --m_nFree;
      return kWakeCount;
    }
    return kWakeStop;
  }
  Wake WaitFilled() { return Wait(m_nFilled, m_cvFilled); }
  void PostFree() { Post(m_nFree, m_cvFree); }
  void PostFilled() { Post(m_nFilled, m_cvFilled); }

  void SetStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cvFree.notify_all();
    m_cvFilled.notify_all();
  }

 private:
  Wake Wait(unsigned& count, std::condition_variable& cv) {
    std::unique_lock<std::mutex> lock(m_mutex);
    cv.wait(lock, [&] { return count > 0 || m_bStop; });
    if (count > 0) {
      --count;
      return kWakeCount;
    }
    return kWakeStop;
  }

  void Post(unsigned& count, std::condition_variable& cv) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count < m_nMax) ++count;
    cv.notify_one();
  }

  std::mutex m_mutex;
  std::condition_variable m_cvFree;
  std::condition_variable m_cvFilled;
  unsigned m_nFree;
  unsigned m_nFilled = 0;
  const unsigned m_nMax;
  bool m_bStop = false;
};

}  // namespace detail

template <typename T>
class CCycleFrameQueue final : public IFrameQueue<T> {
 public:
  explicit CCycleFrameQueue(unsigned nSlots) : m_slots(nSlots), m_nSlots(nSlots), m_signals(nSlots) {}
  ~CCycleFrameQueue() override = default;
  CCycleFrameQueue(const CCycleFrameQueue&) = delete;
  CCycleFrameQueue& operator=(const CCycleFrameQueue&) = delete;

  // Blocks until a slot is free or the queue is stopped. Returns 0 only
  // while a write slot is already held.
  int GetWriteFrame(T** ppFrame) override { return TakeWriteFrame(ppFrame, nullptr); }

  int GetWriteFrameFor(T** ppFrame, std::chrono::milliseconds nTimeout) override {
    return TakeWriteFrame(ppFrame, &nTimeout);
  }

 private:
  int TakeWriteFrame(T** ppFrame, const std::chrono::milliseconds* pTimeout) {
    if (ppFrame == nullptr) return 0;
    std::lock_guard<std::mutex> lock(m_producerLock);
    *ppFrame = nullptr;
    if (m_bWriteHeld) return 0;
    const auto wake = pTimeout == nullptr ? m_signals.WaitFree() : m_signals.WaitFreeFor(*pTimeout);
    if (wake != detail::CQueueSignals::kWakeCount) return 1;
    std::unique_ptr<T>& slot = m_slots[m_nWriteIndex];
    if (!slot) {
      slot.reset(new (std::nothrow) T());
      if (!slot) {
        m_signals.PostFree();
        return 0;
      }
    }
    m_bWriteHeld = 1;
    *ppFrame = slot.get();
    return 1;
  }

 public:
  int CommitWriteFrame() override {
    std::lock_guard<std::mutex> lock(m_producerLock);
    if (!m_bWriteHeld) return 0;
    m_nWriteIndex = (m_nWriteIndex + 1) % m_nSlots;
    m_bWriteHeld = 0;
    // Counted before the consumer can be woken, so that its decrement never
    // takes the count below zero.
    m_nFilled.fetch_add(1);
    m_signals.PostFilled();
    return 1;
  }

  // The write index stays: the next GetWriteFrame returns the same record.
  int CancelWriteFrame() override {
    std::lock_guard<std::mutex> lock(m_producerLock);
    if (!m_bWriteHeld) return 0;
    m_bWriteHeld = 0;
    m_signals.PostFree();
    return 1;
  }

  // Blocks until a frame is committed or the queue is stopped. Returns 0 at
  // once while a read slot is held or after Stop.
  int GetReadFrame(T** ppFrame) override {
    if (ppFrame == nullptr) return 0;
    *ppFrame = nullptr;
    if (m_bReadHeld || m_bStopped.load()) return 0;
    std::lock_guard<std::mutex> lock(m_consumerLock);
    if (m_signals.WaitFilled() == detail::CQueueSignals::kWakeStop) return 1;
    m_bReadHeld = 1;
    m_nFilled.fetch_sub(1);
    *ppFrame = m_slots[m_nReadIndex].get();
    return 1;
  }

  // Never blocks and takes no lock; the share thread polls with it.
  int HasFrame() override { return m_nFilled.load() != 0 ? 1 : 0; }

  int ReleaseReadFrame() override {
    if (!m_bReadHeld) return 0;
    std::lock_guard<std::mutex> lock(m_consumerLock);
    m_bReadHeld = 0;
    m_nReadIndex = (m_nReadIndex + 1) % m_nSlots;
    m_signals.PostFree();
    return 1;
  }

  // The read index stays: the next GetReadFrame returns the same record.
  int CancelReadFrame() override {
    if (!m_bReadHeld) return 0;
    std::lock_guard<std::mutex> lock(m_consumerLock);
    m_nFilled.fetch_add(1);
    m_signals.PostFilled();
    m_bReadHeld = 0;
    return 1;
  }

  int Stop() override {
    // Marked before the waiters wake: one woken by the stop must find the
    // queue stopped on its next call, not wait again and spin until then.
    m_bStopped.store(1);
    m_signals.SetStop();
    return 1;
  }

 private:
  std::vector<std::unique_ptr<T>> m_slots;
  std::mutex m_producerLock;
  std::mutex m_consumerLock;
  std::atomic<int> m_bStopped{0};
  const unsigned m_nSlots;
  unsigned m_nWriteIndex = 0;
  int m_bWriteHeld = 0;
  unsigned m_nReadIndex = 0;
  std::atomic<std::int32_t> m_nFilled{0};
  int m_bReadHeld = 0;
  detail::CQueueSignals m_signals;
};

extern template class CCycleFrameQueue<CFrameData>;

}  // namespace quorvex
