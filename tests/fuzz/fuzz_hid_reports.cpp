// The dongle thread and the HID link against a dongle whose every result
// report (and so every status, button, preview, request and response record
// in it) comes from the input, 64 bytes per read, in order. Writes always
// succeed. The thread runs on a clock that moves only when it sleeps or reads,
// and is stopped once the input is used up. Between two polls, where the
// command interface's send thread would take the send lock, the commands the
// input names go through the dongle as the send thread sends them; at the
// end, what the thread queued is dispatched to a device manager.
//
// Input: byte 0 the number of commands (low two bits, at most 3); bytes 1-6
// each command's code and kind (bit 0 set: a query to the dongle, else a
// request to the base unit); byte 7 how many pauses between polls pass
// before each command; then the result reports.
//
// A reply reaches only the command that asked for it: a command sent through
// the dongle queues at most one reply, and only one that names its code,
// holding the dongle's response record; a request while the dongle has no
// address sends nothing. What the thread hands to the dispatch is a status,
// request, event, mode, activity or transmitter request record of its size;
// a button event names the share event with a short or a long press; a
// request is the base unit's own or a preview request; the mode names the
// kind of the dongle offered and the activity is 1; a transmitter request is
// the limit or the key frame without text, or a value that carries its number
// both as text and as a byte; and the device manager ends at the last status
// dispatched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_dispatch.h"
#include "link/dongle/hid_device.h"
#include "link/dongle/hid_manage.h"
#include "link/dongle/hid_port.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "quorvex/build_settings.h"

namespace {

using namespace quorvex;

class StepClock final : public HidClock {
 public:
  std::uint32_t NowMs() override { return m_now; }
  void SleepMs(std::uint32_t ms) override {
    m_now += ms;
    if (onSleep) onSleep(ms);
  }
  void Advance(std::uint32_t ms) { m_now += ms; }
  std::function<void(std::uint32_t)> onSleep;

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
    ++m_writes;
    return true;
  }
  unsigned Writes() const { return m_writes; }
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
  unsigned m_writes = 0;
};

constexpr std::size_t kHeaderSize = 8;

struct Command {
  std::uint8_t code;
  std::uint8_t kind;
};

// One command as the send thread sends it in dongle mode, under the send lock.
void SendThroughDongle(CHidManage& manage, CHidDevice& device, const InputPort& port, CDeviceCmd& cmd,
                       const Command& c) {
  const std::uint8_t payload[4] = {c.code, 0x5A, 0xA5, 0x01};
  const auto segment = static_cast<std::uint8_t>(cmd.m_lLocalIPLastSegment.load());
  const CmdBytes record = SerializeCmdRecord(BuildCommand(c.code, c.kind, segment, payload, sizeof payload));
  if (cmd.PendingReplies() != 0) __builtin_trap();  // every earlier reply was taken
  const bool addressless = (manage.DongleAddressOctet() & 0xFF) == 0;
  const unsigned writes = port.Writes();
  int result;
  {
    std::lock_guard<std::mutex> send(cmd.m_csSend);
    result = manage.RequestAndQueueReply(record);
  }
  if (c.kind == CMD_KIND_REQUEST && addressless && (result == 0 || port.Writes() != writes)) __builtin_trap();
  const std::size_t queued = cmd.PendingReplies();
  if (result != 0) {
    if (queued != 0) __builtin_trap();
    return;
  }
  if (queued != 1) __builtin_trap();
  const std::optional<ResponseRecord> reply = cmd.TakeResponse(c.code);
  if (!reply) __builtin_trap();  // it names another command
  const auto& report = device.ResultReport();
  if (!std::equal(reply->record.begin(), reply->record.end(), report.begin() + 24)) __builtin_trap();
  if (cmd.PendingReplies() != 0) __builtin_trap();
}

void CheckDispatched(const std::vector<fuzz::DispatchRig::Notified>& records, const CDeviceManage& manage) {
  int lastStatus = DEVICE_STATUS_NONE;
  bool anyStatus = false;
  for (const auto& r : records) {
    const std::vector<std::uint8_t>& d = r.data;
    switch (r.type) {
      case NOTIFY_DEVICE_STATUS:
        if (d.size() != kNotifyRecordData) __builtin_trap();
        lastStatus = static_cast<std::int8_t>(d[3]);
        anyStatus = true;
        break;
      case NOTIFY_RECEIVER_REQUEST:
        if (d.size() != kNotifyRecordData || (d[2] != CMD_KIND_TCR_REQUEST && d[3] != 6 && d[3] != 7)) __builtin_trap();
        break;
      case NOTIFY_RECEIVER_EVENT:
        if (d.size() != kNotifyRecordData || d[3] != 12 || (d[9] != 2 && d[9] != 16)) __builtin_trap();
        break;
      case NOTIFY_DONGLE_MODE:  // the port offers product 0x51: kind 0
      case NOTIFY_DONGLE_ACTIVITY:
        if (d.size() != kNotifyRecordData || d[3] != (r.type == NOTIFY_DONGLE_ACTIVITY ? 1 : 0)) __builtin_trap();
        break;
      case NOTIFY_TCD_REQUEST: {
        if (d.size() != 8 + kNotifyTextCapacity) __builtin_trap();
        // The limit (0) and the key frame (3) carry no text; only 1 a value.
        if (d[3] == 0 || d[3] == 3) {
          if (d[8] != 0) __builtin_trap();
          break;
        }
        if (d[3] != 1) __builtin_trap();
        // The value as the dongle gave it, a signed byte: its text and its byte agree.
        const char* at = reinterpret_cast<const char*>(d.data() + 8);
        const std::string text(at, strnlen(at, kNotifyTextCapacity));
        if (text.empty() || text.size() > 4) __builtin_trap();
        const int value = std::stoi(text);
        if (std::to_string(value) != text || value < -128 || value > 127 || d[6] != static_cast<std::uint8_t>(value))
          __builtin_trap();
        break;
      }
      default:
        __builtin_trap();  // nothing else comes from the dongle thread
    }
  }
  if (anyStatus && manage.m_nDeviceStatus.load() != lastStatus) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize || size > kHeaderSize + 64 * 256) return 0;  // a few hundred reports say all there is to say
  std::vector<Command> commands;
  for (std::size_t i = 0; i < (data[0] & 3u); ++i)
    commands.push_back({data[1 + 2 * i], static_cast<std::uint8_t>((data[2 + 2 * i] & 1) != 0 ? CMD_KIND_QUERY
                                                                                            : CMD_KIND_REQUEST)});
  // The link object lives on between inputs: its 2 MiB package buffer is
  // made once. What it keeps from one input to the next is cleared here.
  static StepClock clock;
  static InputPort port(clock);
  static CHidDevice device(port, clock);
  port.Feed(data + kHeaderSize, size - kHeaderSize);
  (void)device.TakeButtons();
  (void)device.TakeKeyFrameRequest();
  // The program starts in network mode; the device manager switches to the
  // dongle when the thread's announcement is dispatched.
  fuzz::DispatchRig rig;
  CDeviceCmd& cmd = rig.Cmd();
  cmd.m_bShareOn.store(1);
  CHidManage manage(device, cmd, clock);
  cmd.SetDongleLink(&manage);
  std::vector<fuzz::DispatchRig::Notified> dispatched;
  auto dispatch = [&] {
    for (auto& r : rig.DispatchAll()) dispatched.push_back(std::move(r));
  };
  std::size_t next = 0;
  unsigned pauses = 0;
  const unsigned gap = data[7] % 16 + 1u;
  clock.onSleep = [&](std::uint32_t ms) {
    // The thread sleeps outside the send lock only after an open or an
    // announcement (100 ms) and between two polls (5 ms): there the dispatch
    // and the send thread get their turn.
    if (ms == 100 || ms == 5) dispatch();
    if (ms == 5 && next < commands.size() && cmd.Mode() == LINK_MODE_DONGLE && ++pauses % gap == 0)
      SendThroughDongle(manage, device, port, cmd, commands[next++]);
    if (port.Exhausted()) manage.Stop();
  };
  manage.OnHIDFunc();
  clock.onSleep = nullptr;
  manage.Stop();

  // A package after all that: the link must refuse or send it, never more.
  const std::uint8_t frame[3000] = {1, 2, 3};
  (void)manage.HidSendMediaPackage(frame, sizeof frame, HID_DATA_TYPE_VIDEO);
  (void)manage.LocalIpString();

  dispatch();
  CheckDispatched(dispatched, rig.Manage());
  cmd.SetDongleLink(nullptr);
  return 0;
}
