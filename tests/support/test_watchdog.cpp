/*
 * Ends a test program when one test runs past a fixed limit, using a gtest listener with its own
 * thread. OnTestStart records the test's name and deadline and wakes the thread, and OnTestEnd
 * clears m_running. Run sleeps until the deadline and, if that same test is still running, prints
 * its name and ends the process. Every shared field is read and written under m_lock.
 */
#include "test_watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorvex::test {
namespace {

constexpr int kWatchdogExitCode = 86;

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Run(); }) {}
  // Setting m_quit under the lock before notifying means Run cannot miss the wake, and the join
  // finishes before the fields it reads are destroyed.
  ~Watchdog() override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_name = std::string(info.test_suite_name()) + "." + info.name();
    m_deadline = std::chrono::steady_clock::now() + m_limit;
    m_running = true;
    m_wake.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
    m_wake.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
      if (!m_running) {
        m_wake.wait(lock);
        continue;
      }
      // The copy lets the check after the wait tell whether a later test has replaced this one.
      const auto deadline = m_deadline;
      // A notify or a spurious wake before the deadline only loops back to read the state again.
      if (m_wake.wait_until(lock, deadline) != std::cv_status::timeout) continue;
      // Drops a timeout that belongs to a finished or replaced test: if test A (deadline t=2) ends
      // and B starts (deadline t=3.9) just as the wait times out, m_deadline no longer equals the
      // copy.
      if (!m_running || m_deadline != deadline || m_quit) continue;
      std::fprintf(stderr, "\nwatchdog: %s still running after %d s: a wait without a bound; ending the program\n",
                   m_name.c_str(), static_cast<int>(m_limit.count()));
      std::fflush(stderr);
      std::fflush(stdout);
      // Nothing else runs at exit: a thread stuck in a socket call must not
      // hold the process up.
#ifdef _WIN32
      ::TerminateProcess(::GetCurrentProcess(), kWatchdogExitCode);
#else
      ::_exit(kWatchdogExitCode);
#endif
    }
  }

  const std::chrono::seconds m_limit;
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::string m_name;
  std::chrono::steady_clock::time_point m_deadline{};
  bool m_running = false;
  bool m_quit = false;
  std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace

void InstallTestWatchdog(std::chrono::seconds perTest) {
  // gtest owns and deletes appended listeners.
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(perTest));
}

}  // namespace quorvex::test
