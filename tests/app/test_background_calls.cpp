// Calls run off the GUI thread: the shutdown's wait ends only after every
// call started before it has returned, and no call starts after it.
#include "app/logic/background_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quorvex {
namespace {

TEST(BackgroundCalls, WaitAllOutlastsRunningCallsAndRefusesNewOnes) {
  BackgroundCalls calls;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  calls.Run([&] {
    started.set_value();
    released.wait();
    ended.store(true);
  });
  // Two short calls that end before the wait: their threads are reaped.
  std::atomic<int> quick{0};
  calls.Run([&] { quick.fetch_add(1); });
  calls.Run([&] { quick.fetch_add(1); });
  started.get_future().wait();

  // Released only once the waiter is under way; the wait must see it end.
  std::thread releaser([&] { release.set_value(); });
  calls.WaitAll();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(quick.load(), 2);
  releaser.join();

  std::atomic<bool> late{false};
  calls.Run([&] { late.store(true); });
  calls.WaitAll();
  EXPECT_FALSE(late.load());
}

}  // namespace
}  // namespace quorvex
