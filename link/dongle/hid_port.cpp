/*
 * Provides the process's HID clock and its HID port factory. The clock reads the system tick count
 * and sleeps on the thread. Its stoppable sleep waits on a condition variable that WakeSleepers
 * signals, so a thread in SleepUnless returns as soon as its stop flag is set and it is woken.
 * CreateProcessHidPort calls the source stored by SetProcessHidPortSource, or makes the platform
 * port when none is stored.
 */
#include "link/dongle/hid_port.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "link/shared/tcp_io.h"

namespace quorvex {
namespace {

class SteadyHidClock final : public HidClock {
 public:
  std::uint32_t NowMs() override { return TickCountMs(); }
  void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void SleepUnless(std::uint32_t ms, const std::atomic<bool>& stop) override {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load(); });
  }
  void WakeSleepers() override {
    // Under the lock: a sleeper between its flag check and its wait still
    // sees the flag.
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_wake.notify_all();
  }

 private:
  std::mutex m_wakeLock;
  std::condition_variable m_wake;
};

// A function-local static, so the stored source exists on first use whatever the order of static
// initialisation.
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
