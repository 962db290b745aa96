// A program whose second test waits on a condition nobody signals: the
// watchdog must end it soon, naming that test. Registered as a test that
// passes on the watchdog's message.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/test_watchdog.h"

namespace {

[[maybe_unused]] const bool kWatchdogSet = (quorvex::test::InstallTestWatchdog(std::chrono::seconds(2)), true);

TEST(WatchdogDemo, QuickTestPasses) { SUCCEED(); }

TEST(WatchdogDemo, WaitsForNothing) {
  std::mutex lock;
  std::condition_variable never;
  std::unique_lock<std::mutex> hold(lock);
  // Bounded, so that a broken watchdog fails this run instead of hanging it.
  never.wait_for(hold, std::chrono::seconds(60));
  ADD_FAILURE() << "the watchdog did not end the program";
}

}  // namespace
