// A thread that its owner may stop waiting for. A drive that never answers
// holds a thread inside a call nothing can interrupt; a stop that waited for
// it would hold the program's exit. Such a thread is left behind instead: it
// owns what it still uses (shared with its owner), and once the stop is asked
// it reaches its owner's objects only through RunUnlessStopped, which the
// stop waits out, so that it drops what it found and touches nothing freed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvex {

class LeavableThread {
 public:
  // Shared by the thread and its owner; outlives both.
  class Control {
   public:
    bool StopAsked() const { return m_stop.load(); }
    const std::atomic<bool>& StopFlag() const { return m_stop; }
    // Waits up to `period`, or less when the stop is asked: true when asked.
    bool WaitForStop(std::chrono::milliseconds period);
    // Runs `step` unless the stop was asked: false when it was, and the step
    // did not run. A stop asked meanwhile waits until the step is done, so
    // the step may use the owner's objects. It must not stop this thread.
    bool RunUnlessStopped(const std::function<void()>& step);

   private:
    friend class LeavableThread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<bool> m_stop{false};
    bool m_ended = false;  // under m_lock
  };

  LeavableThread() = default;
  // Asks the stop; a thread that has not ended yet is left behind.
  ~LeavableThread() { Stop(std::chrono::milliseconds(0)); }
  LeavableThread(const LeavableThread&) = delete;
  LeavableThread& operator=(const LeavableThread&) = delete;

  // Starts `body` on a thread of its own; nothing when one was started
  // before. The body keeps by value (or shared) whatever it uses after a stop.
  void Start(std::function<void(Control&)> body);
  // Asks the stop without waiting for the thread; a step under way is
  // waited out. Asked before the start, no thread starts.
  void AskStop();
  // Asks the stop and waits up to `limit` for the thread (one caller at a
  // time). True when it ended (or never ran); false when it was left behind
  // still running.
  bool Stop(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<Control> m_control;
  std::thread m_thread;
};

}  // namespace quorvex
