/*
 * SimDongle stands in for the transmitter's HID port. Tests add interfaces, arm faults and set
 * report fields, while the code under test enumerates, opens, starts writes in slots, finishes
 * them and reads result reports. Each output report that reaches the device goes through
 * TakeReport. TakeReport either records a single-report status or clear command, or assembles a
 * multi-report package for OnPackage, which stores it, prepares a command answer that later status
 * polls publish, and may refuse media. All state sits behind m_mutex, and misuse of the port is
 * counted as violations instead of failing the call.
 */
#include "dongle_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quorvex/build_settings.h"

namespace quorvex::test {

// fetch_add returns the old time, so a 30 ms sleep at 100 passes 130 to the hook; m_slept sums
// sleeps only, not Advance calls.
void FakeClock::SleepMs(std::uint32_t ms) {
  const std::uint32_t now = m_now.fetch_add(ms) + ms;
  m_slept.fetch_add(ms);
  if (m_hook) m_hook(now);
}

// Adding any interface clears the unplugged flag, so writes and reads work again after Unplug.
void SimDongle::AddInterface(std::u16string path, std::uint16_t vid, std::uint16_t pid, bool readable) {
  std::lock_guard<std::mutex> lock(m_mutex);
  HidInterfaceInfo info;
  info.path = std::move(path);
  info.attributesRead = readable;
  info.vendorId = vid;
  info.productId = pid;
  m_interfaces.push_back(info);
  m_unplugged = false;
}

// Each call lists two interfaces with the same ids that differ only in path; calling twice lists
// four.
void SimDongle::AddDongle(std::uint16_t pid) {
  AddInterface(DonglePath("Col02"), settings::TRANSMITTER_VID, pid);  // the second collection is listed first
  AddInterface(DonglePath("COL01"), settings::TRANSMITTER_VID, pid);
}

// Open handles stay marked open; while unplugged every StartWrite returns false and every Read on
// an open handle fails, until an interface is added.
void SimDongle::Unplug() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interfaces.clear();
  m_unplugged = true;
}

// With writeFails the read side is opened and closed again, so the attempt counts in HandleCloses
// but not in Opens.
void SimDongle::SetOpenFault(bool readFails, bool writeFails) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_openReadFails = readFails;
  m_openWriteFails = writeFails;
}

// Kept in the base report that every Read copies, so it shows from the next read on.
void SimDongle::SetStatus(int status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_report.status = static_cast<std::uint8_t>(status);
}

void SimDongle::SetBufferReady(bool ready) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bufferReady = ready;
}

// Bits accumulate until the next Read that reaches the device, which delivers them once and clears
// them.
void SimDongle::PressButtons(std::uint8_t bits) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pendingButtons = static_cast<std::uint8_t>(m_pendingButtons | bits);
}

void SimDongle::SetPreview(std::uint8_t code, std::uint8_t b13, std::uint8_t b14, std::uint8_t b15) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_report.previewCode = code;
  m_report.previewArgs = {b13, b14, b15};
}

void SimDongle::SetLimitReached(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_report.limitReached = on ? 1 : 0;
}

void SimDongle::SetAudioValue(std::int8_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_report.audioValue = value;
}

// Requests are answered in order, one per GET_REMOTE_REQUEST query; while any remain, each read
// report sets requestWaiting.
void SimDongle::QueueReceiverRequest(const CmdBytes& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_receiverRequests.push_back(record);
}

// Placed in the answer to GET_NETWORK: family at byte 8, address at bytes 9 to 12, byte6 at byte
// 14.
void SimDongle::SetNetwork(std::uint8_t family, std::array<std::uint8_t, 4> ip, std::uint8_t byte6) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_netFamily = family;
  m_netIp = ip;
  m_netByte6 = byte6;
}

void SimDongle::SetNoNetworkAnswer(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_noNetwork = on;
}

// pollsUntilReady status polls pass before the answer is published: with 2, the first poll counts
// 2 to 1, the second 1 to 0, the third publishes; with 0 the first poll does. valid is published
// only when the state is 1.
void SimDongle::SetResponseBehaviour(int pollsUntilReady, std::uint8_t state, std::uint8_t valid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pollsUntilReady = pollsUntilReady;
  m_readyState = state;
  m_readyValid = valid;
}

// When refused, each completed media package fails its transfer with errorByte, unless an armed
// refusal then overrides the error.
void SimDongle::SetAcceptMedia(bool accept, std::uint8_t errorByte) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_acceptMedia = accept;
  m_mediaError = errorByte;
}

// Acts only while the status is 5 or 6: share requests set it to 6 and a stop request sets it to
// 5.
void SimDongle::SetFollowShare(bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_followShare = on;
}

// One-shot: the next forwarded command's answer carries this code instead of echoing the command's
// own code.
void SimDongle::AnswerNextAs(std::uint8_t code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answerNextAs = code;
}

// An empty text removes the entry, so replies to that code carry no text again.
void SimDongle::SetReplyText(std::uint8_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (text.empty()) m_replyTexts.erase(code);
  else m_replyTexts[code] = text;
}

// Stream packages are always counted in MediaPackages; only with keep are they also stored in
// Packages.
void SimDongle::SetKeepMedia(bool keep) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keepMedia = keep;
}

// The observer runs while m_mutex is held, so it must not call back into this object, whose
// std::mutex is not recursive.
void SimDongle::SetPackageObserver(std::function<void(const Package&)> observer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_observer = std::move(observer);
}

// afterWrites counts from the writes started so far: 0 hits the next StartWrite, and after 3
// writes, 2 hits index 5. Each fault fires once.
void SimDongle::FailWrite(WriteFault fault, int afterWrites) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_writeFaults.emplace_back(m_writeCounter + afterWrites, fault);
}

void SimDongle::FailRead(ReadFault fault, int afterReads) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_readFaults.emplace_back(m_readCounter + afterReads, fault);
}

// One-shot: the next single-report command, or the report that completes the next package, fails
// with errorByte.
void SimDongle::RefuseNextTransfer(std::uint8_t errorByte) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuseNext = errorByte;
  m_refusePackagesOnly = false;
}

// As above, but commands pass untouched and only the report completing a package is refused.
void SimDongle::RefuseNextPackage(std::uint8_t errorByte) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuseNext = errorByte;
  m_refusePackagesOnly = true;
}

// Returns a copy, so a test can inspect it while other threads keep writing.
std::vector<SimDongle::Package> SimDongle::Packages() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packages;
}
int SimDongle::MediaPackages() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mediaPackages;
}
std::vector<std::uint32_t> SimDongle::Commands() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commands;
}
int SimDongle::StatusPolls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_statusPolls;
}
// Opens counts successful opens, HandleCloses counts each side that was open when closed plus the
// read side undone by a write-open fault, and CloseCalls counts every close call.
int SimDongle::Opens() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opens;
}
int SimDongle::HandleCloses() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closes;
}
int SimDongle::CloseCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closeCalls;
}
int SimDongle::Violations() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_violations;
}
std::string SimDongle::FirstViolation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firstViolation;
}
// The peak number of busy slots counted right after a write started.
int SimDongle::MaxOutstandingWrites() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxOutstanding;
}
int SimDongle::WritesStarted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_writesStarted;
}

// Only the first message is kept; every caller already holds m_mutex.
void SimDongle::Violation(const std::string& what) {
  if (m_violations++ == 0) m_firstViolation = what;
}

// Each finished write and each read reaching the device advances the clock by m_ioMs, when both
// are set.
void SimDongle::Tick() {
  if (m_clock && m_ioMs) m_clock->Advance(m_ioMs);
}

int SimDongle::Enumerations() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_enumerations;
}

void SimDongle::SetEnumerateHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_enumerateHook = std::move(hook);
}

// The hook is copied and run outside the lock so it may call Unplug, AddDongle or any other
// member; the list returned already reflects its changes.
std::vector<HidInterfaceInfo> SimDongle::Enumerate() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hook = m_enumerateHook;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_enumerations;
  return m_interfaces;
}

bool SimDongle::Open(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Recorded, but the open still proceeds.
  if (m_readOpen || m_writeOpen) Violation("open over open handles");
  const bool known = std::any_of(m_interfaces.begin(), m_interfaces.end(),
                                 [&](const HidInterfaceInfo& i) { return i.path == path; });
  // An unknown path or an armed read-open fault fails with nothing opened.
  if (!known || m_openReadFails) return false;
  m_readOpen = true;
  if (m_openWriteFails) {
    // The caller sees false; the port closes what it opened.
    m_readOpen = false;
    ++m_closes;
    return false;
  }
  m_writeOpen = true;
  ++m_opens;
  return true;
}

bool SimDongle::ReadOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_readOpen;
}
bool SimDongle::WriteOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_writeOpen;
}
void SimDongle::CloseRead() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_closeCalls;
  if (m_readOpen) ++m_closes;
  m_readOpen = false;
}
void SimDongle::CloseWrite() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_closeCalls;
  if (m_writeOpen) ++m_closes;
  m_writeOpen = false;
}

bool SimDongle::StartWrite(int slot, const std::uint8_t* report, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (slot < 0 || slot >= kSlotCount) {
    Violation("bad slot");
    return false;
  }
  // A wrong size is recorded, but the write goes on with the size given.
  if (size != kHidOutputReportSize) Violation("report size");
  Slot& s = m_slots[slot];
  if (s.busy) Violation("slot " + std::to_string(slot) + " reused before its write finished");
  // The index is taken before the open and unplug checks, so writes that then fail still use one
  // up.
  const int index = m_writeCounter++;
  WriteFault fault = WriteFault::kNone;
  for (auto it = m_writeFaults.begin(); it != m_writeFaults.end(); ++it) {
    if (it->first == index) {
      fault = it->second;
      m_writeFaults.erase(it);
      break;
    }
  }
  // A failed start leaves the slot idle, so no FinishWrite is expected for it.
  if (!m_writeOpen || m_unplugged || fault == WriteFault::kStartFails) return false;
  s.busy = true;
  s.source = report;
  // The copy lets FinishWrite detect a caller that changed its buffer before finishing; the report
  // is decoded from the copy.
  s.copy.assign(report, report + size);
  s.outcome = fault;
  ++m_writesStarted;
  int outstanding = 0;
  for (const Slot& x : m_slots) outstanding += x.busy ? 1 : 0;
  m_maxOutstanding = std::max(m_maxOutstanding, outstanding);
  // A write armed to time out or come up short is never decoded, so the device never sees it.
  if (fault == WriteFault::kNone) TakeReport(s.copy.data());
  return true;
}

HidIo SimDongle::FinishWrite(int slot, std::uint32_t timeoutMs, std::size_t* written) {
  std::lock_guard<std::mutex> lock(m_mutex);
  *written = 0;
  // Finishing a slot that was never started, or finishing it twice, is a violation.
  if (slot < 0 || slot >= kSlotCount || !m_slots[slot].busy) {
    Violation("finish of an idle slot");
    return HidIo::kFailed;
  }
  Slot& s = m_slots[slot];
  s.busy = false;
  if (std::memcmp(s.source, s.copy.data(), s.copy.size()) != 0)
    Violation("buffer of slot " + std::to_string(slot) + " changed while its write was in flight");
  Tick();
  switch (s.outcome) {
    case WriteFault::kTimeout:
      // An injected timeout costs the full timeout on the fake clock.
      if (m_clock) m_clock->Advance(timeoutMs);
      return HidIo::kTimeout;
    case WriteFault::kShort:
      *written = kHidOutputReportSize / 2;
      return HidIo::kDone;
    default:
      *written = kHidOutputReportSize;
      return HidIo::kDone;
  }
}

HidIo SimDongle::Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) {
  std::lock_guard<std::mutex> lock(m_mutex);
  *received = 0;
  // Each busy slot adds one violation.
  for (int i = 0; i < kHidWriteSlots; ++i)
    if (m_slots[i].busy) Violation("result read while writes are outstanding");
  if (size != kHidResultReportSize) Violation("read size");
  const int index = m_readCounter++;
  ReadFault fault = ReadFault::kNone;
  for (auto it = m_readFaults.begin(); it != m_readFaults.end(); ++it) {
    if (it->first == index) {
      fault = it->second;
      m_readFaults.erase(it);
      break;
    }
  }
  // A closed read handle is checked before the unplug and fault states.
  if (!m_readOpen) return HidIo::kClosed;
  if (m_unplugged || fault == ReadFault::kFails) return HidIo::kFailed;
  if (fault == ReadFault::kTimeout) {
    if (m_clock) m_clock->Advance(timeoutMs);
    return HidIo::kTimeout;
  }
  Tick();
  HidResultReport r = m_report;
  // A zero report id lets a test make the reader reject a report.
  r.reportId = fault == ReadFault::kBadReportId ? 0 : kHidReportId;
  // Result and error come from the last report TakeReport decoded.
  r.result = m_transferResult;
  r.error = m_transferError;
  r.buttons = m_pendingButtons;
  m_pendingButtons = 0;
  r.bufferReady = m_bufferReady ? 1 : 0;
  r.requestWaiting = m_receiverRequests.empty() ? 0 : 1;
  SerializeResultReport(r, buffer);
  *received = kHidResultReportSize;
  return HidIo::kDone;
}

void SimDongle::TakeReport(const std::uint8_t* report) {
  HidReportHead head;
  // Each report starts as a success; parse and assembly errors, media refusal and armed refusals
  // clear it.
  m_transferResult = 1;
  m_transferError = 0;
  if (!ParseReportHead(report, &head)) {
    m_transferResult = 0;
    return;
  }
  const HidDataPackageHead first = ParsePackageHead(report + kHidReportHeadSize);
  // A command is one report holding only a package head of the status or clear type.
  const bool command = head.count == 1 && head.index == 1 && first.totalLength == kHidPackageHeadSize &&
                       (first.type == HID_DATA_TYPE_STATUS || first.type == HID_DATA_TYPE_CLEAR_BUF);
  if (command) {
    m_commands.push_back(first.type);
    if (first.type == HID_DATA_TYPE_CLEAR_BUF) {
      // Clearing the buffer drops any partly assembled package.
      m_assembling = false;
    } else {
      ++m_statusPolls;
      // A countdown of -1 means no answer is pending, so polls change nothing.
      if (m_responseCountdown > 0) {
        --m_responseCountdown;
      } else if (m_responseCountdown == 0) {
        m_report.responseState = m_pendingState;
        m_report.responseValid = m_pendingState == 1 ? m_readyValid : 0;
        m_report.response = m_pendingResponse;
        m_responseCountdown = -1;
      }
    }
  } else {
    // Index 1 always starts a new package, discarding any partial one.
    if (head.index == 1) {
      m_assembling = true;
      m_assembly = Package{};
      m_assembly.head = first;
      m_expectCount = head.count;
      m_expectIndex = 1;
      m_assemblyBytes.clear();
    }
    // A report out of order, with a changed count, or with no package started drops the assembly
    // and fails.
    if (!m_assembling || head.index != m_expectIndex || head.count != m_expectCount) {
      m_assembling = false;
      m_transferResult = 0;
      return;
    }
    // Whole report payloads are appended, padding included; totalLength then cuts the data, so a
    // total of head size plus 10 yields 10 data bytes.
    m_assemblyBytes.insert(m_assemblyBytes.end(), report + kHidReportHeadSize, report + kHidOutputReportSize);
    ++m_expectIndex;
    if (head.index == head.count) {
      m_assembling = false;
      const std::size_t total = m_assembly.head.totalLength;
      // A total smaller than the head or larger than the bytes received fails without passing the
      // package on.
      if (total < kHidPackageHeadSize || total > m_assemblyBytes.size()) {
        m_transferResult = 0;
        return;
      }
      m_assembly.data.assign(m_assemblyBytes.begin() + kHidPackageHeadSize,
                             m_assemblyBytes.begin() + static_cast<std::ptrdiff_t>(total));
      m_assembly.reports = head.count;
      OnPackage(m_assembly);
    }
  }
  if (m_refuseNext && (command ? !m_refusePackagesOnly : !m_assembling)) {
    m_transferResult = 0;
    m_transferError = *m_refuseNext;
    m_refuseNext.reset();
  }
}

void SimDongle::OnPackage(const Package& package) {
  const std::uint32_t type = package.head.type;
  const bool stream = type == HID_DATA_TYPE_VIDEO || type == HID_DATA_TYPE_AUDIO ||
                      type == HID_DATA_TYPE_VIDEO_CONT || type == HID_DATA_TYPE_CURSOR;
  if (stream) ++m_mediaPackages;
  if (!stream || m_keepMedia) m_packages.push_back(package);
  if (m_observer) m_observer(package);
  // Command records shorter than kCmdRecordSize are stored but get no answer.
  if (type == HID_DATA_TYPE_COMMAND && package.data.size() >= kCmdRecordSize) {
    CmdBytes record;
    std::memcpy(record.data(), package.data.data(), kCmdRecordSize);
    CmdBytes response{};
    std::uint8_t state = m_readyState;
    if (record[2] == CMD_KIND_QUERY && record[3] == CMD_PC2TCD_GET_NETWORK) {
      // State 2 marks no network, yet the answer bytes are still filled.
      if (m_noNetwork) state = 2;
      response[1] = 1;
      response[2] = CMD_KIND_ANSWER;
      response[3] = 1;
      response[7] = 1;
      response[8] = m_netFamily;
      std::memcpy(&response[9], m_netIp.data(), 4);
      response[14] = m_netByte6;
    } else if (record[2] == CMD_KIND_QUERY && record[3] == CMD_PC2TCD_GET_REMOTE_REQUEST) {
      // With no queued request the state is 2 and the answer stays all zero.
      if (m_receiverRequests.empty()) {
        state = 2;
      } else {
        response = m_receiverRequests.front();
        m_receiverRequests.pop_front();
      }
    } else {
      if (m_followShare && record[2] == CMD_KIND_REQUEST && (m_report.status == 5 || m_report.status == 6)) {
        if (record[3] == CMD_PC2TCR_REQUEST_SHARE || record[3] == CMD_PC2TCR_REQUEST_SPLIT_SHARE) m_report.status = 6;
        if (record[3] == CMD_PC2TCR_STOP_SHARE) m_report.status = 5;
      }
      // Forwarded to the receiver, whose reply comes back: done, to this code.
      response[2] = record[2] == CMD_KIND_REQUEST ? CMD_KIND_REPLY : CMD_KIND_ANSWER;
      response[3] = 1;
      // The command's first byte is echoed at byte 6.
      response[6] = record[0];
      response[7] = m_answerNextAs.value_or(record[3]);
      m_answerNextAs.reset();
      const auto text = m_replyTexts.find(record[3]);
      if (record[2] == CMD_KIND_REQUEST && text != m_replyTexts.end())
        std::memcpy(&response[8], text->second.data(), std::min<std::size_t>(text->second.size(), kCmdRecordSize - 9));
    }
    // The previous answer is withdrawn at once; the new one waits for the countdown set from
    // pollsUntilReady.
    m_report.responseState = 0;
    m_report.responseValid = 0;
    m_pendingResponse = response;
    m_pendingState = state;
    m_responseCountdown = m_pollsUntilReady;
    return;
  }
  const bool media = type == HID_DATA_TYPE_VIDEO || type == HID_DATA_TYPE_AUDIO ||
                     type == HID_DATA_TYPE_VIDEO_CONT || type == HID_DATA_TYPE_CURSOR ||
                     type == HID_DATA_TYPE_PREVIEW || type == HID_DATA_TYPE_PACKET;
  // Media here also covers preview and packet types, which are not counted as streams.
  if (media && !m_acceptMedia) {
    m_transferResult = 0;
    m_transferError = m_mediaError;
  }
}

}  // namespace quorvex::test
