#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/leavable_thread.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A gate a thread waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> g(m_lock);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(g, [&] { return m_open; });
  }
  bool WaitForSomeoneWaiting() {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, 5s, [&] { return m_waiting > 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_waiting = 0;
};

// Proving that a stop does not return needs a bounded wait.
constexpr auto kStillWaiting = 200ms;

// The owner frees what a step uses once the stop returns: a step under way
// holds the stop off; a call that never returns does not; a step after the
// stop does not run.
TEST(LeavableThread, AStopWaitsOutAStepButNotAStuckCall) {
  struct Case {
    const char* what;
    bool stuckInStep;  // the thread waits at the gate inside RunUnlessStopped, else outside it
    bool stopWaits;
  } const cases[] = {
      {"inside a step: the stop waits for it", true, true},
      {"in a call outside a step: left behind", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto gate = std::make_shared<Gate>();
    auto stepsAfterGate = std::make_shared<std::atomic<int>>(0);
    auto stepRan = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> threadEnd = finished->get_future();
    LeavableThread thread;
    thread.Start([gate, stepsAfterGate, stepRan, finished,
                  stuckInStep = c.stuckInStep](LeavableThread::Control& control) {
      if (stuckInStep) {
        control.RunUnlessStopped([&] {
          gate->Pass();
          stepRan->store(true);
        });
      } else {
        gate->Pass();
        if (control.RunUnlessStopped([] {})) stepsAfterGate->fetch_add(1);
      }
      finished->set_value();
    });
    ASSERT_TRUE(gate->WaitForSomeoneWaiting());
    auto stop = std::async(std::launch::async, [&] { return thread.Stop(50ms); });
    const bool returnedAtOnce = stop.wait_for(c.stopWaits ? kStillWaiting : 5s) == std::future_status::ready;
    EXPECT_EQ(returnedAtOnce, !c.stopWaits);
    gate->Open();
    const bool ended = stop.get();
    if (c.stopWaits) {
      EXPECT_TRUE(ended);
      EXPECT_TRUE(stepRan->load());  // the whole step, before the stop returned
    } else {
      EXPECT_FALSE(ended);
    }
    ASSERT_EQ(threadEnd.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(stepsAfterGate->load(), 0);  // a thread left behind runs no step
  }
}

// The owner may ask the stop well before it waits for it (an exit that first
// does other work): from then on no step runs, and a start asked after it
// runs nothing.
TEST(LeavableThread, AStopAskedAheadOfItsWaitEndsTheSteps) {
  for (const bool startedFirst : {true, false}) {
    SCOPED_TRACE(startedFirst ? "asked while the thread waits in a call" : "asked before the start");
    auto gate = std::make_shared<Gate>();
    auto bodies = std::make_shared<std::atomic<int>>(0);
    auto steps = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> bodyEnd = finished->get_future();
    auto body = [gate, bodies, steps, finished](LeavableThread::Control& control) {
      bodies->fetch_add(1);
      gate->Pass();
      if (control.RunUnlessStopped([] {})) steps->fetch_add(1);
      finished->set_value();
    };
    LeavableThread thread;
    if (startedFirst) {
      thread.Start(body);
      ASSERT_TRUE(gate->WaitForSomeoneWaiting());
      thread.AskStop();
    } else {
      thread.AskStop();
      thread.Start(body);
    }
    gate->Open();
    // The body's end, not the stop's wait, decides whether the step ran.
    if (startedFirst) {
      EXPECT_EQ(bodyEnd.wait_for(5s), std::future_status::ready);
    }
    EXPECT_TRUE(thread.Stop(5s));
    EXPECT_EQ(bodies->load(), startedFirst ? 1 : 0);
    EXPECT_EQ(steps->load(), 0);
  }
}

}  // namespace
}  // namespace quorvex
