// A simulated transmitter dongle at the HID-port interface: it takes output
// reports, reassembles data packages, and answers with result reports as the
// dongle does (status, buttons, receiver requests, previews, media acceptance
// and refusals), with faults and time-outs on demand. It also checks the
// link's use of the overlapped slots. A fake clock goes with it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/dongle/hid_port.h"
#include "link/dongle/hid_wire.h"
#include "link/shared/device_cmd_wire.h"

namespace quorvex::test {

// Time that moves only when someone sleeps or a transfer takes time. The
// hook runs after each sleep with the new time (tests act there).
class FakeClock : public HidClock {
 public:
  std::uint32_t NowMs() override { return m_now.load(); }
  void SleepMs(std::uint32_t ms) override;
  void Advance(std::uint32_t ms) { m_now.fetch_add(ms); }
  void SetSleepHook(std::function<void(std::uint32_t now)> hook) { m_hook = std::move(hook); }
  std::uint64_t TotalSleptMs() const { return m_slept.load(); }

 private:
  std::atomic<std::uint32_t> m_now{100000};
  std::atomic<std::uint64_t> m_slept{0};
  std::function<void(std::uint32_t)> m_hook;
};

inline std::u16string DonglePath(const char* tail = "col01") {
  std::string s = std::string("\\\\?\\hid#vid_1209&pid_0051&mi_00&") + tail + "#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  return std::u16string(s.begin(), s.end());
}

class SimDongle : public HidPort {
 public:
  enum class WriteFault { kNone, kStartFails, kTimeout, kShort };
  enum class ReadFault { kNone, kTimeout, kBadReportId, kFails };

  struct Package {
    HidDataPackageHead head;
    std::vector<std::uint8_t> data;
    int reports = 0;
  };

  explicit SimDongle(FakeClock* clock = nullptr) : m_clock(clock) {}

  // --- the HID interfaces the system lists ---
  void AddInterface(std::u16string path, std::uint16_t vid, std::uint16_t pid, bool readable = true);
  void AddDongle(std::uint16_t pid = 0x51);  // the transmitter's "col01" collection and a second one
  void Unplug();                             // lists nothing; open handles start failing
  void SetOpenFault(bool readFails, bool writeFails);
  // Runs at the start of each listing, outside the simulator's lock (a test
  // holds the link there to act in the middle of an open).
  void SetEnumerateHook(std::function<void()> hook);

  // --- what the dongle reports ---
  void SetStatus(int status);
  void SetBufferReady(bool ready);
  void PressButtons(std::uint8_t bits);  // reported in the next result report only
  void SetPreview(std::uint8_t code, std::uint8_t b13, std::uint8_t b14, std::uint8_t b15);
  void SetLimitReached(bool on);
  void SetAudioValue(std::int8_t value);
  void QueueReceiverRequest(const CmdBytes& record);
  void SetNetwork(std::uint8_t family, std::array<std::uint8_t, 4> ip, std::uint8_t byte6 = 0);
  void SetNoNetworkAnswer(bool on);
  // Responses become ready after this many status polls; then carry this state
  // and validity byte.
  void SetResponseBehaviour(int pollsUntilReady, std::uint8_t state = 1, std::uint8_t valid = 1);
  void SetAcceptMedia(bool accept, std::uint8_t errorByte = 0);  // refusal: result 0 with this error
  void SetIoMs(std::uint32_t ms) { m_ioMs = ms; }  // fake time each transfer takes
  // The dongle's own link to its base unit, which takes every share: a share
  // request the dongle forwards makes it report streaming (6) while it is
  // linked (5 or 6); a stop makes it report linked again.
  void SetFollowShare(bool on);
  // The base unit's reply to command `code` carries this text from byte 8
  // (empty: the plain "done" reply again).
  void SetReplyText(std::uint8_t code, const std::string& text);
  // The response to the next forwarded command names this code instead of the
  // command's own (a reply the dongle still held for an earlier command).
  void AnswerNextAs(std::uint8_t code);
  // Media packages are counted and observed but not kept (a long share).
  void SetKeepMedia(bool keep);
  // Sees each whole package, under the simulator's lock: it must call nothing
  // of the simulator.
  void SetPackageObserver(std::function<void(const Package&)> observer);

  // --- faults: the n-th write or read from now (0 = the next) ---
  void FailWrite(WriteFault fault, int afterWrites = 0);
  void FailRead(ReadFault fault, int afterReads = 0);
  void RefuseNextTransfer(std::uint8_t errorByte);  // the next result report says result 0
  void RefuseNextPackage(std::uint8_t errorByte);   // the same for the next data package only

  // --- what the PC sent ---
  std::vector<Package> Packages() const;
  int MediaPackages() const;  // video, audio and cursor packages, kept or not
  std::vector<std::uint32_t> Commands() const;  // command reports in order (types)
  int StatusPolls() const;
  int Opens() const;
  int Enumerations() const;
  int HandleCloses() const;  // real closes of open handles
  int CloseCalls() const;    // every close call, open handle or not
  int Violations() const;    // slot or buffer misuse by the link
  std::string FirstViolation() const;
  int MaxOutstandingWrites() const;
  int WritesStarted() const;

  // HidPort
  std::vector<HidInterfaceInfo> Enumerate() override;
  bool Open(const std::u16string& path) override;
  bool ReadOpen() const override;
  bool WriteOpen() const override;
  void CloseRead() override;
  void CloseWrite() override;
  bool StartWrite(int slot, const std::uint8_t* report, std::size_t size) override;
  HidIo FinishWrite(int slot, std::uint32_t timeoutMs, std::size_t* written) override;
  HidIo Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) override;

 private:
  struct Slot {
    bool busy = false;
    const std::uint8_t* source = nullptr;
    std::vector<std::uint8_t> copy;
    WriteFault outcome = WriteFault::kNone;
  };
  void Violation(const std::string& what);
  void TakeReport(const std::uint8_t* report);
  void OnPackage(const Package& package);
  void Tick();

  FakeClock* m_clock;
  mutable std::mutex m_mutex;
  std::vector<HidInterfaceInfo> m_interfaces;
  bool m_readOpen = false, m_writeOpen = false;
  bool m_openReadFails = false, m_openWriteFails = false;
  bool m_unplugged = false;
  int m_opens = 0, m_closes = 0, m_enumerations = 0, m_closeCalls = 0;
  std::function<void()> m_enumerateHook;
  std::array<Slot, kSlotCount> m_slots{};
  int m_maxOutstanding = 0, m_writesStarted = 0;
  int m_violations = 0;
  std::string m_firstViolation;
  std::uint32_t m_ioMs = 1;

  std::deque<std::pair<int, WriteFault>> m_writeFaults;
  std::deque<std::pair<int, ReadFault>> m_readFaults;
  int m_writeCounter = 0, m_readCounter = 0;

  HidResultReport m_report;  // the standing fields
  bool m_bufferReady = true;
  std::uint8_t m_pendingButtons = 0;
  std::optional<std::uint8_t> m_refuseNext;
  bool m_refusePackagesOnly = false;
  bool m_acceptMedia = true;
  bool m_followShare = false;
  std::map<std::uint8_t, std::string> m_replyTexts;
  std::optional<std::uint8_t> m_answerNextAs;
  bool m_keepMedia = true;
  int m_mediaPackages = 0;
  std::function<void(const Package&)> m_observer;
  std::uint8_t m_mediaError = 0;
  std::uint8_t m_transferResult = 1, m_transferError = 0;

  std::deque<CmdBytes> m_receiverRequests;
  std::uint8_t m_netFamily = 4;
  std::array<std::uint8_t, 4> m_netIp{192, 168, 49, 23};
  std::uint8_t m_netByte6 = 0;
  bool m_noNetwork = false;
  int m_pollsUntilReady = 0;
  std::uint8_t m_readyState = 1, m_readyValid = 1;
  int m_responseCountdown = -1;  // -1: no response pending
  CmdBytes m_pendingResponse{};
  std::uint8_t m_pendingState = 1;

  bool m_assembling = false;
  Package m_assembly;
  std::uint16_t m_expectIndex = 0, m_expectCount = 0;
  std::vector<std::uint8_t> m_assemblyBytes;
  std::vector<Package> m_packages;
  std::vector<std::uint32_t> m_commands;
  int m_statusPolls = 0;
};

}  // namespace quorvex::test
