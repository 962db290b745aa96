// Calls that must not run on the GUI thread because they wait for the base
// unit's answer. Each runs on a thread of its own; the shutdown waits for the
// ones still running, so that none outlives what it calls.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quorvex {

class BackgroundCalls {
 public:
  BackgroundCalls() = default;
  // Waits for the calls still running.
  ~BackgroundCalls();
  BackgroundCalls(const BackgroundCalls&) = delete;
  BackgroundCalls& operator=(const BackgroundCalls&) = delete;

  // Starts `call` on a thread of its own; nothing once WaitAll has begun.
  void Run(std::function<void()> call);
  // Refuses new calls and returns when every started call has returned.
  void WaitAll();

 private:
  struct Call {
    std::thread thread;
    bool done = false;
  };
  // Takes the entries whose call has returned (or all), to be joined
  // without the lock.
  std::list<Call> Take(bool all);

  std::mutex m_mutex;
  std::list<Call> m_calls;
  bool m_closed = false;
};

}  // namespace quorvex
