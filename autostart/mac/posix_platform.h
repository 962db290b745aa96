// POSIX implementations of the watcher's seams that need no desktop: the
// main loop (Linux; macOS runs the application's own), files and the lock probe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "autostart/mac/platform.h"

namespace quorvex::macwatch {

// A task queue with timers, run by whichever thread calls Run. A Quit ends
// the Run in progress, or the next one when none is running.
class PosixMainLoop : public IMainLoop {
 public:
  void Post(std::function<void()> task) override;
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
  void Run() override;
  void Quit() override;

 private:
  using Clock = std::chrono::steady_clock;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  // Keyed by due time, then by posting order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t timerSeq_ = 0;
  bool quit_ = false;
};

class PosixFiles : public IFiles {
 public:
  bool Exists(const std::string& path) override;
  std::optional<std::vector<std::uint8_t>> Read(const std::string& path, std::size_t maxBytes) override;
  std::optional<std::string> RealPath(const std::string& path) override;
  bool CreateDirectories(const std::string& path) override;
  bool RemoveAll(const std::string& path) override;
  bool CopyAll(const std::string& from, const std::string& to) override;
};

// The main application keeps an flock on its lock file while it runs.
class PosixLockProbe : public ILockProbe {
 public:
  bool IsLocked(const std::string& path) override;
};

}  // namespace quorvex::macwatch
