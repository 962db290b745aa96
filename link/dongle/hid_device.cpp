/*
 * Finds the transmitter dongle's HID interface, opens its read and write handles through HidPort,
 * and runs every exchange with it. SendDataPackage first polls status through
 * WaitConnectedAndBufEmpty, then lays out the head and data as reports in m_packageBuffer;
 * WriteHidBufData writes them across the port's write slots and then reads one result report.
 * Every exchange ends in ReadHIdBufData, which refills m_result. Later readers take the status,
 * buttons, request state and error byte from m_result, and SetError writes the same error byte. A
 * failed write or read closes the handle involved, so HandlesOpen then reports false.
 */
#include "link/dongle/hid_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/log.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

// Millisecond waits: per write completion, per result-report read, the package time-outs Request
// and its restart use, and Request's status-polling limit for transmitter queries.
constexpr std::uint32_t kWriteWaitMs = 1500;
constexpr std::uint32_t kReadWaitMs = 3000;
constexpr std::uint32_t kRequestPackageMs = 3000;
constexpr std::uint32_t kRestartPackageMs = 1000;
constexpr std::uint32_t kTransmitterQueryMs = 3000;

// Case-insensitive search for "col01" anywhere in the path; only ASCII capitals are folded, so
// "...&Col01#..." matches at its 'C'.
bool ContainsFirstCollection(const std::u16string& path) {
  static const char16_t kMark[] = u"col01";
  // Length of the mark without its terminator.
  const std::size_t n = 5;
  if (path.size() < n) return false;
  // at + n <= size keeps every compared window inside the path.
  for (std::size_t at = 0; at + n <= path.size(); ++at) {
    std::size_t i = 0;
    for (; i < n; ++i) {
      char16_t c = path[at + i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != kMark[i]) break;
    }
    if (i == n) return true;
  }
  return false;
}

}  // namespace

// Both statics are built on the first call, the port first; at exit the device is destroyed before
// the port it refers to.
CHidDevice& CHidDevice::Instance() {
  static std::unique_ptr<HidPort> port = CreateProcessHidPort();
  static CHidDevice device(*port, SystemHidClock());
  return device;
}

CHidDevice::CHidDevice(HidPort& port, HidClock& clock) : m_port(port), m_clock(clock) {}

// Needs attributes that were actually read, the transmitter vendor id, a product id from
// kProductIds and a first-collection path.
bool CHidDevice::MatchVidPid(const HidInterfaceInfo& info) {
  if (!info.attributesRead || info.vendorId != settings::TRANSMITTER_VID) return false;
  if (std::find(std::begin(kProductIds), std::end(kProductIds), info.productId) == std::end(kProductIds)) return false;
  return ContainsFirstCollection(info.path);
}

// Takes the first matching interface in enumeration order and keeps its path; later matches are
// ignored.
bool CHidDevice::FindDevicePath() {
  for (const HidInterfaceInfo& info : m_port.Enumerate()) {
    // A longer path would not fit the path field; a cut one names another device.
    if (info.path.size() >= kMaxPathChars || !MatchVidPid(info)) continue;
    m_devicePath = info.path;
    // Product 0x50 gives kind 1; 0x51 and 0x53 give 0.
    m_nDongleKind = info.productId == 0x50 ? 1 : 0;
    return true;
  }
  return false;
}

// Closes any earlier handles first, so a failed reopen never leaves old ones; false when no
// interface matches, else the port's open result.
bool CHidDevice::Open() {
  Close();
  if (!FindDevicePath()) return false;
  return m_port.Open(m_devicePath);
}

void CHidDevice::Close() {
  m_port.CloseRead();
  m_port.CloseWrite();
}

// -1 when either handle is closed; otherwise byte 3 of the last result report, which is as old as
// the last exchange.
int CHidDevice::GetDeviceStatus() const {
  if (!HandlesOpen()) return -1;
  return m_result[3];
}

std::uint32_t CHidDevice::TakeButtons() {
  const std::uint32_t buttons = m_nButtons;
  m_nButtons = 0;
  return buttons;
}

// The exchange zeroes m_result, and a failure sets its own error, so the caller's error byte is
// saved and put back; the command's result is ignored.
void CHidDevice::ClearDongleBuffer() {
  const std::uint8_t own = ErrorByte();
  SendCmdToHIDDevice(HID_DATA_TYPE_CLEAR_BUF);
  SetError(own);
}

// Builds the report in m_commandReport, writes it on the command slot and reads the answer.
// Success needs a whole report written, a valid read and result byte OFFSET_HID_RESULT equal to 1.
// Any failure closes the write handle, so GetDeviceStatus then returns -1 and HandlesOpen is
// false.
bool CHidDevice::SendCmdToHIDDevice(std::uint8_t command) {
  BuildCommandReport(command, m_commandReport.data());
  if (!m_port.WriteOpen()) {
    LogPrint(LOG_HID, "Write file handle is invalid!");
    SetError(HID_ERROR_HANDLE_CLOSED);
    return false;
  }
  bool ok = false;
  if (!m_port.StartWrite(HidPort::kCommandSlot, m_commandReport.data(), kHidOutputReportSize)) {
    LogPrint(LOG_HID, "Write file failed err  ==%d,result = %d", -1, 0);
  } else {
    std::size_t written = 0;
    const HidIo io = m_port.FinishWrite(HidPort::kCommandSlot, kWriteWaitMs, &written);
    if (io != HidIo::kDone || written != kHidOutputReportSize) {
      LogPrint(LOG_HID, "Write file Get OverLapped failed length ==%d", static_cast<int>(written));
    } else if (!ReadHIdBufData()) {
      LogPrint(LOG_HID, "WriteHidBufData [ReadHIdBufData failed]!");
    } else if (m_result[OFFSET_HID_RESULT] != 1) {
      LogPrint(LOG_HID, "HID Device WriteHidBufData OFFSET_HID_RESULT result failed!");
    } else {
      ok = true;
    }
  }
  if (!ok) {
    m_port.CloseWrite();
    SetError(HID_ERROR_IO);
  }
  return ok;
}

// m_result is zeroed first, so a failed read leaves no bytes of an earlier report behind. Only a
// report of full size that starts with kHidReportId counts; anything else closes the read handle.
bool CHidDevice::ReadHIdBufData() {
  m_result.fill(0);
  if (!m_port.ReadOpen()) {
    SetError(HID_ERROR_HANDLE_CLOSED);
    return false;
  }
  std::size_t received = 0;
  const HidIo io = m_port.Read(m_result.data(), m_result.size(), kReadWaitMs, &received);
  if (io == HidIo::kDone && received == kHidResultReportSize && m_result[0] == kHidReportId) {
    // Bits 1..7 stay until the dongle thread takes them; bit 0 follows the last report.
    m_nButtons = (m_nButtons & ~1u) | m_result[4];
    return true;
  }
  m_port.CloseRead();
  SetError(HID_ERROR_IO);
  return false;
}

// Allocated once and kept. After bad_alloc the buffer stays empty, so the next call tries again.
bool CHidDevice::EnsureBuffers() {
  if (!m_packageBuffer.empty()) return true;
  try {
    m_packageBuffer.assign(kHidPackageBufferSize, 0);
  } catch (const std::bad_alloc&) {
    m_packageBuffer.clear();
    return false;
  }
  return true;
}

// After the first failure the remaining slots are waited on with zero time. Every busy slot is
// marked free whatever its outcome.
bool CHidDevice::FinishOutstanding(std::uint32_t timeoutMs) {
  bool ok = true;
  for (int slot = 0; slot < kHidWriteSlots; ++slot) {
    if (!m_slotBusy[slot]) continue;
    std::size_t written = 0;
    const HidIo io = m_port.FinishWrite(slot, ok ? timeoutMs : 0, &written);
    m_slotBusy[slot] = false;
    if (ok && (io != HidIo::kDone || written != kHidOutputReportSize)) {
      LogPrint(LOG_HID, "Write file Get OverLapped failed length ==%d", static_cast<int>(written));
      ok = false;
    }
  }
  return ok;
}

// Writes count reports from m_packageBuffer, report i on slot i % kHidWriteSlots, so up to
// kHidWriteSlots writes are in flight at once. For example, count 3 with two slots: reports 1 and
// 2 start on slots 0 and 1, and report 3 waits for slot 0 to finish first.
bool CHidDevice::WriteHidBufData(int count) {
  if (count <= 0) {
    SetError(HID_ERROR_NO_REPORT);
    return false;
  }
  // Rejects a count that would read past the reports the buffer holds.
  if (m_packageBuffer.empty() ||
      static_cast<std::size_t>(count) * kHidOutputReportSize > m_packageBuffer.size()) {
    SetError(HID_ERROR_NO_REPORT);
    return false;
  }
  HidReportHead head = m_reportHead;
  head.count = static_cast<std::uint16_t>(count);
  for (int i = 0; i < count; ++i) {
    const int slot = i % kHidWriteSlots;
    if (m_slotBusy[slot]) {
      // The slot's last write must be done before the slot is used again.
      std::size_t written = 0;
      const HidIo io = m_port.FinishWrite(slot, kWriteWaitMs, &written);
      m_slotBusy[slot] = false;
      if (io != HidIo::kDone || written != kHidOutputReportSize) {
        LogPrint(LOG_HID, "Write file Get OverLapped failed length ==%d", static_cast<int>(written));
        // Ends the writes still in flight so no slot is left marked busy.
        FinishOutstanding(0);
        SetError(HID_ERROR_IO);
        return false;
      }
    }
    std::uint8_t* report = m_packageBuffer.data() + static_cast<std::size_t>(i) * kHidOutputReportSize;
    // Indexes are 1-based: the first report carries 1 and the last carries count.
    head.index = static_cast<std::uint16_t>(i + 1);
    SerializeReportHead(head, report);
    if (!m_port.StartWrite(slot, report, kHidOutputReportSize)) {
      LogPrint(LOG_HID, "Write file failed err  ==%d,result = %d", -1, 0);
      FinishOutstanding(0);
      SetError(HID_ERROR_IO);
      return false;
    }
    m_slotBusy[slot] = true;
  }
  // The result report speaks for the whole package: read it only after all
  // of it was written.
  if (!FinishOutstanding(kWriteWaitMs)) {
    SetError(HID_ERROR_IO);
    return false;
  }
  // ReadHIdBufData has already set its own error.
  if (!ReadHIdBufData()) {
    LogPrint(LOG_HID, "HID Device WriteHidBufData [ReadHIdBufData failed]!");
    return false;
  }
  // No SetError here: the error byte stays as the dongle's report carried it, which callers
  // compare with HID_ERROR_DONGLE_RESTART.
  if (m_result[OFFSET_HID_RESULT] != 1) {
    LogPrint(LOG_HID, "HID Device WriteHidBufData buffer result != result_ok!");
    return false;
  }
  return true;
}

// Polls status until byte 5 of the answer is nonzero, the status rules out this type, or timeoutMs
// passes. The time-out is checked before the poll, so even a time-out of 0 gets one poll. The
// unsigned difference stays right across a wrap of the millisecond clock.
bool CHidDevice::WaitConnectedAndBufEmpty(std::uint32_t type, std::uint32_t timeoutMs) {
  const std::uint32_t start = m_clock.NowMs();
  for (;;) {
    if (m_clock.NowMs() - start > timeoutMs) {
      SetError(HID_ERROR_TIMEOUT);
      ClearDongleBuffer();
      LogPrint(LOG_HID, "WaitConnectedAndBufEmpty timeout");
      return false;
    }
    // A failed poll has already set HID_ERROR_IO or HID_ERROR_HANDLE_CLOSED; the dongle buffer is
    // not cleared on this path.
    if (!SendCmdToHIDDevice(HID_DATA_TYPE_STATUS)) {
      LogPrint(LOG_HID, "WaitConnectedAndBufEmpty() SendCmdToHIDDevice result failed = %d", 0);
      return false;
    }
    const int status = GetDeviceStatus();
    if (status != HID_STATUS_STREAMING) {
      // Any poll that is not streaming asks for a key frame, whatever the type; video, audio and
      // continued video then fail at once.
      SetKeyFrameRequest();
      if (type == HID_DATA_TYPE_VIDEO || type == HID_DATA_TYPE_AUDIO || type == HID_DATA_TYPE_VIDEO_CONT) {
        m_clock.SleepMs(10);
        SetError(ERROR_CODE_NOT_IN_SENDING);
        LogPrint(LOG_HID, "WaitConnectedAndBufEmpty() ERROR_CODE_NOT_IN_SENDING");
        return false;
      }
    }
    // Control packages need only HID_STATUS_DONGLE_LINKED; every other type needs at least
    // HID_STATUS_CONNECTED.
    if (type == HID_DATA_TYPE_CONTROL) {
      if (status < HID_STATUS_DONGLE_LINKED) {
        ClearDongleBuffer();
        m_clock.SleepMs(10);
        SetError(ERROR_CODE_NOT_CONNECTED);
        LogPrint(LOG_HID, "WaitConnectedAndBufEmpty() ERROR_CODE_NOT_CONNECTED");
        return false;
      }
    } else if (status < HID_STATUS_CONNECTED) {
      ClearDongleBuffer();
      LogPrint(LOG_HID, "HID_DATA_TYPE_CLEAR_BUF \n");
      m_clock.SleepMs(10);
      SetError(ERROR_CODE_NOT_CONNECTED);
      return false;
    }
    if (m_result[5] != 0) return true;
    m_clock.SleepMs(1);
  }
}

// Returns HID_SEND_OK, another HID_SEND_* code, or the code HidWaitFailureCode derives from the
// status and error byte when the wait fails.
int CHidDevice::SendDataPackage(const std::uint8_t* data, std::size_t length, std::uint32_t type,
                                std::uint32_t timeoutMs) {
  // Static, so the pointer stays valid after the call returns.
  static const std::uint8_t kZero = 0;
  if (type == HID_DATA_TYPE_CONTROL && (!data || length == 0)) {
    // A control package is never empty. Never read past a caller's empty buffer.
    data = &kZero;
    length = 1;
  }
  // A non-control package without data returns before any exchange with the dongle.
  if (!data || length == 0) return HID_SEND_NOTHING;

  if (!WaitConnectedAndBufEmpty(type, timeoutMs)) {
    const int status = GetDeviceStatus();
    const int code = HidWaitFailureCode(status, ErrorByte());
    LogPrint(LOG_HID, "HID Device WaitConnectedAndBufEmpty failed ==%d ,error code = %d,dev status = %d,result vaule = %d\n",
             0, ErrorByte(), status, code);
    return code;
  }
  const std::uint32_t headTimeout = NormaliseHidTimeout(timeoutMs);
  // A control package always carries sequence 1, so the next package carries 2.
  if (type == HID_DATA_TYPE_CONTROL) m_nSequence = 1;

  // The size check comes after the status wait, so even a package that is too large polls the
  // dongle first.
  if (!HidPackageFits(length)) {
    SetError(HID_ERROR_PACKAGE_TOO_LARGE);
    return HID_SEND_TOO_LARGE;
  }
  if (!EnsureBuffers()) {
    SetError(HID_ERROR_NO_MEMORY);
    return HID_SEND_NO_MEMORY;
  }
  const std::size_t count = static_cast<std::size_t>(HidReportCount(length));
  HidDataPackageHead head;
  // The length counts the head as well as the data.
  head.totalLength = static_cast<std::uint32_t>(length + kHidPackageHeadSize);
  head.sequence = m_nSequence;
  head.timeoutMs = headTimeout;
  head.type = type;
  m_packageHead = head;
  std::uint8_t headBytes[kHidPackageHeadSize];
  SerializePackageHead(head, headBytes);

  // The package is the 28-byte head followed by the data, cut into pieces
  // behind each report's head.
  const std::size_t total = length + kHidPackageHeadSize;
  // Piece i holds bytes i*kHidPiecePerReport onward of the head-plus-data stream. A piece that
  // straddles the end of the head takes two copies, the head's tail and then the data; every other
  // piece takes one.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* piece = m_packageBuffer.data() + i * kHidOutputReportSize + kHidReportHeadSize;
    const std::size_t from = i * kHidPiecePerReport;
    const std::size_t used = std::min(kHidPiecePerReport, total - from);
    for (std::size_t k = 0; k < used;) {
      const std::size_t at = from + k;
      std::size_t run;
      if (at < kHidPackageHeadSize) {
        run = std::min(used - k, kHidPackageHeadSize - at);
        std::memcpy(piece + k, headBytes + at, run);
      } else {
        run = used - k;
        std::memcpy(piece + k, data + (at - kHidPackageHeadSize), run);
      }
      k += run;
    }
    // The last piece's unused bytes are zeroed, so leftovers of an earlier, longer package are not
    // sent.
    std::memset(piece + used, 0, kHidPiecePerReport - used);
  }
  // WriteHidBufData copies this template and fills each report's count and index.
  m_reportHead = HidReportHead{static_cast<std::uint16_t>(count), 0};
  if (!WriteHidBufData(static_cast<int>(count))) return HID_SEND_WRITE_FAILED;
  // The sequence advances only on success, so a failed package's number is used again.
  ++m_nSequence;
  return HID_SEND_OK;
}

// Sends the record as a command package, then polls status until byte 7 is nonzero. A value of 1
// with byte 9 equal to 1 copies the response; any other nonzero state returns false without
// setting an error.
bool CHidDevice::Request(const CmdBytes& record, std::uint32_t timeoutMs, CmdBytes* response) {
  int result = SendDataPackage(record.data(), record.size(), HID_DATA_TYPE_COMMAND, kRequestPackageMs);
  if (result == HID_SEND_WRITE_FAILED && ErrorByte() == HID_ERROR_DONGLE_RESTART)
    SendDataPackage(nullptr, 0, HID_DATA_TYPE_CONTROL, kRestartPackageMs);
  if (result != HID_SEND_OK) {
    LogPrint(LOG_HID, "SendDataPackage fail 222 \n");
    return false;
  }
  const std::uint32_t start = m_clock.NowMs();
  for (;;) {
    if (m_clock.NowMs() - start > timeoutMs) {
      LogPrint(LOG_HID, "time out fail 333 \n");
      SetError(HID_ERROR_TIMEOUT);
      ClearDongleBuffer();
      return false;
    }
    if (!SendCmdToHIDDevice(HID_DATA_TYPE_STATUS)) {
      LogPrint(LOG_HID, "SendCmdToHIDDevice fail 444 \n");
      return false;
    }
    const std::uint8_t state = m_result[7];
    // There is no pause between polls, since each turn is itself a full write and result-report
    // read.
    if (state == 0) continue;
    if (state != 1) return false;
    if (m_result[9] != 1) {
      SetError(HID_ERROR_RESPONSE_INVALID);
      return false;
    }
    if (response) std::memcpy(response->data(), m_result.data() + kHidResultResponseOffset, kCmdRecordSize);
    return true;
  }
}

// Requests of kind CMD_KIND_REQUEST need an owner whose address octet has a nonzero low byte; an
// octet of 256 is refused.
bool CHidDevice::RequestAndQueueReply(const CmdBytes& record) {
  HidLinkOwner* owner = m_owner.load();
  // Without the dongle's address the receiver could not answer a request.
  if (record[2] == CMD_KIND_REQUEST && (!owner || (owner->DongleAddressOctet() & 0xFF) == 0)) return false;
  CmdBytes response{};
  if (!Request(record, kTransmitterQueryMs, &response)) return false;
  // The dongle answers the record just sent: a response naming another code
  // (a stale one, or garbage) must not reach a waiter for that code.
  if (response[7] != record[3]) {
    LogPrint(LOG_HID, "RequestAndQueueReply response for code %d dropped, sent %d", response[7], record[3]);
    return false;
  }
  if (owner) owner->ReviceReplayFromTCRResponseCmd(response);
  return true;
}

std::optional<HidNetworkInfo> CHidDevice::QueryNetworkInfo() {
  // The network query carries no payload.
  const CmdBytes query = SerializeCmdRecord(BuildCommand(CMD_PC2TCD_GET_NETWORK, CMD_KIND_QUERY, 0, nullptr, 0));
  CmdBytes response{};
  if (!Request(query, kTransmitterQueryMs, &response)) return std::nullopt;
  HidNetworkInfo info;
  if (!ParseNetworkResponse(response, &info)) return std::nullopt;
  return info;
}

// The text is cleared first, so every failure leaves it empty. Only IPv4 fills the text and passes
// it to the owner; IPv6 returns byte6 with empty text, and any other family returns 0.
std::int8_t CHidDevice::GetLocalIP(std::string* text) {
  text->clear();
  LogPrint(LOG_HID, "enter GetLocalIP");
  const std::optional<HidNetworkInfo> info = QueryNetworkInfo();
  if (!info) {
    LogPrint(LOG_HID, "GetLocalIp fail 111 \n");
    SetError(HID_ERROR_NO_NETWORK_INFO);
    return 0;
  }
  if (info->family == 4) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", info->ipv4[0], info->ipv4[1], info->ipv4[2], info->ipv4[3]);
    *text = buffer;
    if (HidLinkOwner* owner = m_owner.load()) owner->SetDongleAddressText(*text);
    return static_cast<std::int8_t>(info->ipv4[3]);
  }
  if (info->family == 6) return static_cast<std::int8_t>(info->byte6);
  return 0;
}

// Returns the raw response record; the caller checks its kind.
std::optional<CmdBytes> CHidDevice::GetRemoteRequestData() {
  const CmdBytes query =
      SerializeCmdRecord(BuildCommand(CMD_PC2TCD_GET_REMOTE_REQUEST, CMD_KIND_QUERY, 0, nullptr, 0));
  CmdBytes response{};
  if (!Request(query, kTransmitterQueryMs, &response)) return std::nullopt;
  return response;
}

}  // namespace quorvex
