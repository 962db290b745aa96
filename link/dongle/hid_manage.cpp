/*
 * Runs the dongle worker thread. It opens the CHidDevice, announces the dongle mode, and polls the
 * dongle's status under the command interface's send lock. It turns each poll's result report into
 * notifications and transmitter requests queued on CDeviceCmd. It is also the device's
 * HidLinkOwner, holding the address text and forwarding replies, and ManageObjects registers it as
 * CDeviceCmd's dongle link. Start launches the thread once; Stop and the destructor set m_bStop,
 * wake any pause, close the device and then join.
 */
#include "link/dongle/hid_manage.h"

#include <cstdio>

#include "core/log.h"
#include "core/system.h"

namespace quorvex {
namespace {

// The device status that tells the device manager the dongle is gone.
constexpr int kDeviceStatusExit = -1;
// Pauses in milliseconds; kSlowPassMs is the threshold above which a poll pass is logged, and the
// last two are package time-outs.
constexpr std::uint32_t kNoDongleRetryMs = 200;
constexpr std::uint32_t kAfterOpenMs = 100;
constexpr std::uint32_t kAnnounceEveryMs = 1000;
constexpr std::uint32_t kNotDongleModeSleepMs = 100;
constexpr std::uint32_t kBetweenPollsMs = 5;
constexpr std::uint32_t kPausedMs = 10;
constexpr std::uint32_t kAfterAddressMs = 200;
constexpr std::uint32_t kSlowPassMs = 200;
constexpr std::uint32_t kDataPackageMs = 2000;
constexpr std::uint32_t kRestartPackageMs = 1000;

// The constructor body registers the built manager with CDeviceCmd; the destructor body
// unregisters it before the member is destroyed.
struct ManageObjects {
  CHidManage manage{CHidDevice::Instance(), CDeviceCmd::Instance(), SystemHidClock()};
  ManageObjects() { CDeviceCmd::Instance().SetDongleLink(&manage); }
  ~ManageObjects() { CDeviceCmd::Instance().SetDongleLink(nullptr); }
};

}  // namespace

// The first call also builds the CHidDevice and CDeviceCmd singletons.
CHidManage& CHidManage::Instance() {
  static ManageObjects objects;
  return objects.manage;
}

CHidManage::CHidManage(CHidDevice& device, CDeviceCmd& cmd, HidClock& clock)
    : m_device(device), m_cmd(cmd), m_clock(clock) {
  m_device.SetOwner(this);
}

// The device is closed only when a thread runs, so a transfer in progress fails and the join can
// finish; the owner is cleared after that.
CHidManage::~CHidManage() {
  m_bStop.store(true);
  m_clock.WakeSleepers();
  {
    std::lock_guard<std::mutex> lock(m_csThread);
    if (m_hThread.joinable()) {
      m_device.Close();
      m_hThread.join();
    }
  }
  m_device.SetOwner(nullptr);
}

// Logs the last status before taking the thread lock.
void CHidManage::Start() {
  LogPrint(LOG_DEVICE_STATUS, "device status = %d", m_nLastStatus.load());
  std::lock_guard<std::mutex> lock(m_csThread);
  // The stop flag stays set once stopped: the manager runs once per process.
  if (!m_hThread.joinable()) m_hThread = std::thread([this] { OnHIDFunc(); });
}

// A second call finds no thread to join and only stores the flag again.
void CHidManage::Stop() {
  m_bStop.store(true);
  m_clock.WakeSleepers();  // a thread in its pause ends now, not after it
  m_device.Close();  // a transfer running now fails on the closed handle
  {
    std::lock_guard<std::mutex> lock(m_csThread);
    if (m_hThread.joinable()) m_hThread.join();
  }
  // Only after the join: the thread sets the flag at each open, and an open
  // that began before the close above may end after it (the thread closes
  // what it opened on its way out).
  m_cmd.m_bConnected.store(0);
  LogPrint(LOG_HID, "HID Manage Stop");
}

// Maps the device's result to 0 on success and -1 on failure.
int CHidManage::RequestAndQueueReply(const CmdBytes& record) {
  return m_device.RequestAndQueueReply(record) ? 0 : -1;
}

// Unlike SendDataPackage, this returns the raw HID_SEND_* code.
int CHidManage::SendMediaPackage(const std::uint8_t* data, std::size_t length, int type) {
  return HidSendMediaPackage(data, length, static_cast<std::uint32_t>(type));
}

int CHidManage::SendDataPackage(const std::uint8_t* data, std::size_t length, int type) {
  return HidSendDataPackage(data, length, static_cast<std::uint32_t>(type));
}

std::string CHidManage::LocalIpString() const {
  std::lock_guard<std::mutex> lock(m_csAddress);
  return m_strAddress;
}

// CHidDevice::GetLocalIP calls this; LocalIpString reads the text under the same lock.
void CHidManage::SetDongleAddressText(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_csAddress);
  m_strAddress = text;
}

void CHidManage::ReviceReplayFromTCRResponseCmd(const CmdBytes& record) {
  m_cmd.PushReply(record);
  LogPrint(LOG_HID, "ReviceReplayFromTCRResponseCmd code = %d,type = %d", static_cast<std::int8_t>(record[7]),
           static_cast<std::int8_t>(record[2]));
}

// The value is cut to one byte, so kDeviceStatusExit (-1) arrives as 255.
void CHidManage::PushDeviceNotify(std::uint32_t type, int value) {
  m_cmd.PushNotify(MakeSimpleNotify(type, static_cast<std::uint8_t>(value)));
}

void CHidManage::PushDongleModeNotify() {
  PushDeviceNotify(NOTIFY_DONGLE_MODE, m_device.DongleKind());
}

void CHidManage::PushReceiverRequest(const CmdBytes& record) {
  NotifyRecord r;
  r.type = NOTIFY_RECEIVER_REQUEST;
  r.data.assign(record.begin(), record.end());
  m_cmd.PushNotify(std::move(r));
}

// Returns 0 or -1. After a dongle restart error an empty control package restarts the sequence,
// and its own result is ignored.
int CHidManage::HidSendDataPackage(const std::uint8_t* data, std::size_t length, std::uint32_t type) {
  const int result = m_device.SendDataPackage(data, length, type, kDataPackageMs);
  if (result == HID_SEND_OK) return 0;
  if (result == HID_SEND_WRITE_FAILED && m_device.ErrorByte() == HID_ERROR_DONGLE_RESTART)
    m_device.SendDataPackage(nullptr, 0, HID_DATA_TYPE_CONTROL, kRestartPackageMs);
  return -1;
}

// A failed video package also asks for a key frame.
int CHidManage::HidSendMediaPackage(const std::uint8_t* data, std::size_t length, std::uint32_t type) {
  const int result = m_device.SendDataPackage(data, length, type, kDataPackageMs);
  if (result == HID_SEND_WRITE_FAILED && m_device.ErrorByte() == HID_ERROR_DONGLE_RESTART)
    m_device.SendDataPackage(nullptr, 0, HID_DATA_TYPE_CONTROL, kRestartPackageMs);
  if (result != HID_SEND_OK && type == HID_DATA_TYPE_VIDEO) m_device.SetKeyFrameRequest();
  return result;
}

// Sixteen bytes hold any 32-bit int, "-2147483648" included.
std::string CHidManage::IntToString(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

// Returns early when m_bStop is set; WakeSleepers cuts a pause short.
void CHidManage::Pause(std::uint32_t ms) { m_clock.SleepUnless(ms, m_bStop); }

// linked becomes 1 at the first status change to a value of 0 or more. Before that, closed handles
// lead to reopening; after it, closed handles end the thread with an exit status.
void CHidManage::OnHIDFunc() {
  SetThreadName("HidDongle");
  // Whichever way the thread ends, it leaves no handle open behind it.
  struct CloseOnExit {
    CHidDevice& device;
    ~CloseOnExit() { device.Close(); }
  } closeOnExit{m_device};
  int linked = 0;
  std::uint32_t lastAnnounce = m_clock.NowMs();
  std::uint32_t lastPoll = lastAnnounce;
  while (!m_bStop.load()) {
    // Each open announces the dongle mode and sets the connected flag after a short pause.
    if (!linked && !m_device.HandlesOpen()) {
      m_device.Close();
      if (!m_device.Open()) {
        Pause(kNoDongleRetryMs);
        continue;
      }
      LogPrint(LOG_HID, "open device hid!");
      PushDongleModeNotify();
      Pause(kAfterOpenMs);
      m_cmd.m_bConnected.store(1);
    }
    // Handles can close during AfterPoll's exchanges; a linked thread then reports the dongle gone
    // and ends.
    if (!m_device.HandlesOpen()) {
      if (linked) {
        LogPrint(LOG_HID, "hid device exit");
        m_cmd.m_bConnected.store(0);
        PushDeviceNotify(NOTIFY_DEVICE_STATUS, kDeviceStatusExit);
        return;
      }
      Pause(1);
      continue;
    }
    if (m_cmd.Mode() != LINK_MODE_DONGLE) {
      if (m_clock.NowMs() - lastAnnounce > kAnnounceEveryMs) {
        PushDongleModeNotify();
        lastAnnounce = m_clock.NowMs();
        m_device.Close();  // the next turn reopens and announces again
      }
      Pause(kNotDongleModeSleepMs);
      continue;
    }
    // Polls at most once per kPollIntervalMs, checking every 5 ms.
    if (m_clock.NowMs() - lastPoll < kPollIntervalMs) {
      Pause(kBetweenPollsMs);
      continue;
    }
    // While the command interface sets the pause flag to 1, polling waits.
    if (m_cmd.m_bHidPollPause.load() == 1) {
      Pause(kPausedMs);
      continue;
    }

    lastPoll = m_clock.NowMs();
    const std::uint32_t passStart = lastPoll;
    // The lock covers the poll and every exchange AfterPoll makes, so no other transfer falls
    // between them.
    std::unique_lock<std::mutex> send(m_cmd.m_csSend);
    const bool polled = m_device.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS);
    // took times only the status exchange; total below also counts AfterPoll.
    const std::uint32_t took = m_clock.NowMs() - passStart;
    if (took > kSlowPassMs)
      LogPrint(LOG_HID, "HID Thread SendCmdToHIDDevice code = %d, time = %d", HID_DATA_TYPE_STATUS,
               static_cast<int>(took));
    if (!polled) {
      LogPrint(LOG_HID, "OnHIDFunc  hid device exit");
      m_cmd.m_bConnected.store(0);
      // The lock is released before the exit notification is queued.
      send.unlock();
      PushDeviceNotify(NOTIFY_DEVICE_STATUS, kDeviceStatusExit);
      LogPrint(LOG_HID, "HID Thread SendCmdToHIDDevice() code = %d failed", HID_DATA_TYPE_STATUS);
      return;
    }
    AfterPoll(linked);
    send.unlock();
    const std::uint32_t total = m_clock.NowMs() - passStart;
    if (total > kSlowPassMs) LogPrint(LOG_HID, "HID Thread SendCmdToHIDDevice total time = %d", static_cast<int>(total));
  }
  LogPrint(LOG_HID, " HID Thread exit!");
}

// The poll's fields are read first because GetLocalIP, the buffer clear and GetRemoteRequestData
// overwrite the result report.
void CHidManage::AfterPoll(int& linked) {
  // The poll's answer; the exchanges below read result reports of their own.
  const HidResultReport poll = ParseResultReport(m_device.ResultReport().data());
  const int status = m_device.GetDeviceStatus();
  const int last = m_nLastStatus.load();
  if (status != last) {
    PushDeviceNotify(NOTIFY_DONGLE_ACTIVITY, 1);
    if (status >= 0) linked = 1;
    // The result of the buffer clear is ignored.
    if (status <= HID_STATUS_CONNECTING) m_device.SendCmdToHIDDevice(HID_DATA_TYPE_CLEAR_BUF);
    // The address is queried only on reaching HID_STATUS_CONNECTED from a status other than
    // streaming; dropping from streaming keeps the old address.
    if (status == HID_STATUS_CONNECTED && last != HID_STATUS_STREAMING) {
      std::string text;
      const int octet = m_device.GetLocalIP(&text);
      // A failed query stores 0 in both places.
      m_nAddressOctet.store(octet);
      m_cmd.m_lLocalIPLastSegment.store(octet);
      Pause(kAfterAddressMs);
    }
    PushDeviceNotify(NOTIFY_DEVICE_STATUS, status);
    m_nLastStatus.store(status);
  }

  if (status == HID_STATUS_CONNECTING && poll.limitReached == 1) m_cmd.PushTcdRequest(0, nullptr, 0);

  if (poll.requestWaiting == 1) {
    if (const std::optional<CmdBytes> request = m_device.GetRemoteRequestData()) {
      LogPrint(LOG_HID, "HID Thread GetRemoteRequestData() succeed type = %d,code = %d",
               static_cast<std::int8_t>((*request)[2]), static_cast<std::int8_t>((*request)[3]));
      // Requests of any other kind are fetched and then dropped.
      if ((*request)[2] == CMD_KIND_TCR_REQUEST) PushReceiverRequest(*request);
    }
  }

  // Taking clears every bit; when both bits are set, the short press wins and the long press is
  // lost.
  const std::uint32_t buttons = m_device.TakeButtons();
  if (buttons & kHidButtonShort) {
    NotifyRecord r = MakeSimpleNotify(NOTIFY_RECEIVER_EVENT, QRY_TCR2PC_SHARE_EVENT);
    r.data[6] = 12;
    r.data[9] = 2;
    m_cmd.PushNotify(std::move(r));
    LogPrint(LOG_HID, "Key Down & Up or key down");
  } else if (buttons & kHidButtonLong) {
    NotifyRecord r = MakeSimpleNotify(NOTIFY_RECEIVER_EVENT, QRY_TCR2PC_SHARE_EVENT);
    r.data[6] = 13;
    r.data[9] = 16;
    m_cmd.PushNotify(std::move(r));
    LogPrint(LOG_HID, "Key Down & Up or key down long press");
  }

  if (poll.previewCode == REQ_TCR2PC_PREVIEW_OFF || poll.previewCode == REQ_TCR2PC_PREVIEW_ON) {
    NotifyRecord r = MakeSimpleNotify(NOTIFY_RECEIVER_REQUEST, poll.previewCode);
    r.data[10] = poll.previewArgs[1];  // result byte 14
    r.data[11] = poll.previewArgs[0];  // result byte 13
    r.data[12] = poll.previewArgs[2];  // result byte 15
    m_cmd.PushNotify(std::move(r));
  }

  // m_nLastStatus holds the status just polled. The key-frame request is taken only while sharing
  // is on; otherwise it stays set for a later pass.
  if (m_nLastStatus.load() >= HID_STATUS_STREAMING) {
    if (m_device.KeyFrameRequest() == 1 && m_cmd.m_bShareOn.load()) {
      m_device.TakeKeyFrameRequest();
      m_cmd.PushTcdRequest(3, nullptr, 0);
    }
    // Sent as decimal text each pass, for example 37 as "37" with length 2.
    const std::string value = IntToString(poll.audioValue);
    m_cmd.PushTcdRequest(1, value.c_str(), value.size());
  }
}

}  // namespace quorvex
