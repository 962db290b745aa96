/*
 * A clock built on the system tick count and thread sleeps. It keeps HidClock's default stoppable
 * sleep, which always waits out the full time.
 */
#include "link/hid_port.h"

#include <chrono>
#include <thread>

#include "link/tcp_io.h"

namespace quorvex {
namespace {

class SteadyHidClock final : public HidClock {
 public:
  std::uint32_t NowMs() override { return TickCountMs(); }
  void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

HidClock& SystemHidClock() {
  static SteadyHidClock clock;
  return clock;
}

}  // namespace quorvex
