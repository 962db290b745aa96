#include "link/dongle/hid_port.h"

#include <chrono>
#include <thread>
#include <utility>

#include "link/shared/tcp_io.h"

namespace quorvex {
namespace {

class SteadyHidClock final : public HidClock {
 public:
  std::uint32_t NowMs() override { return TickCountMs(); }
  void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::function<std::unique_ptr<HidPort>()>& PortSource() {
  static std::function<std::unique_ptr<HidPort>()> source;
  return source;
}

}  // namespace

HidClock& SystemHidClock() {
  static SteadyHidClock clock;
  return clock;
}

std::unique_ptr<HidPort> CreateProcessHidPort() {
  const auto& source = PortSource();
  return source ? source() : CreateSystemHidPort();
}

void SetProcessHidPortSource(std::function<std::unique_ptr<HidPort>()> source) {
  PortSource() = std::move(source);
}

}  // namespace quorvex
