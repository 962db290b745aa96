// Base of the four media workers of a share (screen capturer, video
// encoder, audio recorder, MP3 encoder): one thread each, an input and an
// output queue, a stop flag and a clock whose origin all four share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "media/frame_queue.h"

namespace quorvex {

class CMediaStream {
 public:
  CMediaStream() = default;
  // A derived worker stops its thread in its own destructor: once this one
  // runs, Run would be running on a half-destroyed object.
  virtual ~CMediaStream() = default;
  CMediaStream(const CMediaStream&) = delete;
  CMediaStream& operator=(const CMediaStream&) = delete;

  // Clears the stop flag and starts the thread at ThreadProc. Returns 1
  // even when the thread could not be created (Stop then only stops the
  // queues); a second Start while the thread runs starts nothing.
  virtual int Start();
  // Sets the stop flag, stops the input and output queues (waking their
  // waits), waits for the thread to end. Overrides end with this.
  virtual int Stop();

  // Thread entry of every worker: the object's Run, or 0 for no object.
  static unsigned ThreadProc(CMediaStream* pStream);

  // Set by the share start before Start. The worker holds a share of each
  // queue: a queue lives until the share and every worker that uses it
  // have let go, so stopping a worker (also from its destructor) can never
  // reach a queue that was already freed, whatever the order of the share's
  // clean-up.
  using QueuePtr = std::shared_ptr<IFrameQueue<CFrameData>>;
  void SetQueues(QueuePtr pInQueue, QueuePtr pOutQueue) {
    m_pInQueue = std::move(pInQueue);
    m_pOutQueue = std::move(pOutQueue);
  }
  // One frequency and start value copied into all workers of a share, so
  // audio and video time stamps share one origin.
  void SetClock(std::int64_t liFrequency, std::int64_t liStartTime) {
    m_liFrequency = liFrequency;
    m_liStartTime = liStartTime;
  }

  // The monotonic counter the clock runs on, and its ticks per second.
  static std::int64_t ClockNow();
  static std::int64_t ClockFrequency();

  // Milliseconds since the share's start value, for CFrameData::m_nTimeStamp;
  // wraps like any 32-bit millisecond count.
  std::uint32_t GetElapsedMs() const;
  // The same for given counter values; 0 before the start or without a
  // frequency.
  static std::uint32_t ElapsedMs(std::int64_t liNow, std::int64_t liStart, std::int64_t liFrequency);

  bool IsRunning() const { return m_hThread.joinable(); }

 protected:
  // The worker's loop; polls m_bStop between frames and waits.
  virtual unsigned Run() = 0;

  std::thread m_hThread;
  std::atomic<int> m_bStop{0};
  std::int64_t m_liFrequency = 1;
  std::int64_t m_liStartTime = 0;
  QueuePtr m_pInQueue;
  QueuePtr m_pOutQueue;
};

}  // namespace quorvex
