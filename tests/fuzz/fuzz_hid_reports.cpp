// The dongle thread and the HID link against a dongle whose every result
// report (and so every status, button, preview, request and response record
// in it) comes from the input: 64 bytes per read, in order. Writes always
// succeed. The thread runs on a clock that moves only when it sleeps or reads,
// and is stopped once the input is used up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/dongle/hid_device.h"
#include "link/dongle/hid_manage.h"
#include "link/dongle/hid_port.h"
#include "link/net/device_cmd.h"
#include "quorvex/build_settings.h"

namespace {

using namespace quorvex;

class StepClock final : public HidClock {
 public:
  std::uint32_t NowMs() override { return m_now; }
  void SleepMs(std::uint32_t ms) override {
    m_now += ms;
    if (onSleep) onSleep();
  }
  void Advance(std::uint32_t ms) { m_now += ms; }
  std::function<void()> onSleep;

 private:
  std::uint32_t m_now = 5000;
};

class InputPort final : public HidPort {
 public:
  explicit InputPort(StepClock& clock) : m_clock(clock) {}
  void Feed(const std::uint8_t* data, std::size_t size) {
    m_data = data;
    m_size = size;
    m_at = 0;
    m_read = m_write = false;
    for (bool& b : m_busy) b = false;
  }
  bool Exhausted() const { return m_at >= m_size; }

  std::vector<HidInterfaceInfo> Enumerate() override {
    HidInterfaceInfo info;
    const char* path = "\\\\?\\hid#vid_1209&pid_0051&mi_00&col01#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    info.path.assign(path, path + std::strlen(path));
    info.attributesRead = true;
    info.vendorId = settings::TRANSMITTER_VID;
    info.productId = 0x51;
    return {info};
  }
  bool Open(const std::u16string&) override {
    if (Exhausted()) return false;
    m_read = m_write = true;
    return true;
  }
  bool ReadOpen() const override { return m_read; }
  bool WriteOpen() const override { return m_write; }
  void CloseRead() override { m_read = false; }
  void CloseWrite() override { m_write = false; }
  bool StartWrite(int slot, const std::uint8_t* report, std::size_t size) override {
    if (!m_write || slot < 0 || slot >= kSlotCount || m_busy[slot] || size != kHidOutputReportSize) return false;
    (void)report[size - 1];  // the whole report must be readable
    m_busy[slot] = true;
    return true;
  }
  HidIo FinishWrite(int slot, std::uint32_t, std::size_t* written) override {
    *written = 0;
    if (slot < 0 || slot >= kSlotCount || !m_busy[slot]) return HidIo::kFailed;
    m_busy[slot] = false;
    *written = kHidOutputReportSize;
    return HidIo::kDone;
  }
  HidIo Read(std::uint8_t* buffer, std::size_t size, std::uint32_t, std::size_t* received) override {
    *received = 0;
    m_clock.Advance(1);
    if (!m_read) return HidIo::kClosed;
    if (Exhausted()) return HidIo::kFailed;
    const std::size_t n = std::min({size, kHidResultReportSize, m_size - m_at});
    std::memset(buffer, 0, size);
    std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    *received = n;
    return HidIo::kDone;
  }

 private:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_at = 0;
  StepClock& m_clock;
  bool m_read = false, m_write = false;
  bool m_busy[kSlotCount] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 256) return 0;  // a few hundred reports say all there is to say
  // The link object lives on between inputs: its 2 MiB package buffer is
  // made once. What it keeps from one input to the next is cleared here.
  static StepClock clock;
  static InputPort port(clock);
  static CHidDevice device(port, clock);
  port.Feed(data, size);
  (void)device.TakeButtons();
  (void)device.TakeKeyFrameRequest();
  CDeviceCmd cmd;
  cmd.SetMode(LINK_MODE_DONGLE);
  cmd.m_bShareOn.store(1);
  CHidManage manage(device, cmd, clock);
  clock.onSleep = [&] {
    if (port.Exhausted()) manage.Stop();
  };
  manage.OnHIDFunc();
  clock.onSleep = nullptr;
  manage.Stop();

  // A package after all that: the link must refuse or send it, never more.
  const std::uint8_t frame[3000] = {1, 2, 3};
  (void)manage.HidSendMediaPackage(frame, sizeof frame, HID_DATA_TYPE_VIDEO);
  (void)manage.LocalIpString();
  return 0;
}
