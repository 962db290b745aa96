// The transmitter dongle's HID link: finds the dongle, holds its two
// overlapped handles, writes command reports and data packages and reads the
// result report after each. No lock of its own: every caller holds the
// command interface's send lock around a whole transfer.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/dongle/hid_port.h"
#include "link/dongle/hid_wire.h"
#include "link/shared/device_cmd_wire.h"

namespace quorvex {

// What the link needs of the HID manager: the dongle's address and the reply
// list.
class HidLinkOwner {
 public:
  virtual ~HidLinkOwner() = default;
  virtual int DongleAddressOctet() const = 0;
  virtual void SetDongleAddressText(const std::string& text) = 0;
  virtual void ReviceReplayFromTCRResponseCmd(const CmdBytes& record) = 0;
};

class CHidDevice {
 public:
  static constexpr std::uint16_t kProductIds[] = {0x51, 0x50, 0x53};
  static constexpr std::size_t kMaxPathChars = 1024;

  // The link's object, over the system's port and clock.
  static CHidDevice& Instance();

  CHidDevice(HidPort& port, HidClock& clock);
  CHidDevice(const CHidDevice&) = delete;
  CHidDevice& operator=(const CHidDevice&) = delete;

  void SetOwner(HidLinkOwner* owner) { m_owner.store(owner); }

  // Whether an interface is the dongle's first collection.
  static bool MatchVidPid(const HidInterfaceInfo& info);
  bool FindDevicePath();
  bool Open();
  void Close();
  bool HandlesOpen() const { return m_port.ReadOpen() && m_port.WriteOpen(); }
  int GetDeviceStatus() const;

  bool SendCmdToHIDDevice(std::uint8_t command);
  int SendDataPackage(const std::uint8_t* data, std::size_t length, std::uint32_t type, std::uint32_t timeoutMs);
  bool WaitConnectedAndBufEmpty(std::uint32_t type, std::uint32_t timeoutMs);
  bool WriteHidBufData(int count);
  bool ReadHIdBufData();

  bool Request(const CmdBytes& record, std::uint32_t timeoutMs, CmdBytes* response);
  // Queues the dongle's response only when it names the code of `record`.
  bool RequestAndQueueReply(const CmdBytes& record);
  std::optional<HidNetworkInfo> QueryNetworkInfo();
  std::int8_t GetLocalIP(std::string* text);
  std::optional<CmdBytes> GetRemoteRequestData();

  // The last result report (byte 2 is also the PC's error byte).
  const std::array<std::uint8_t, kHidResultReportSize>& ResultReport() const { return m_result; }
  std::uint8_t ErrorByte() const { return m_result[kHidResultErrorOffset]; }
  int DongleKind() const { return m_nDongleKind; }
  std::u16string DevicePath() const { return m_devicePath; }

  // Button bits collected since the last take; taking clears them.
  std::uint32_t TakeButtons();
  void SetKeyFrameRequest() { m_bKeyFrameRequest.store(1); }
  // 1 when set since the last take; taking clears it.
  int TakeKeyFrameRequest() { return m_bKeyFrameRequest.exchange(0); }
  int KeyFrameRequest() const { return m_bKeyFrameRequest.load(); }

 private:
  void SetError(std::uint8_t code) { m_result[kHidResultErrorOffset] = code; }
  // Tells the dongle to drop half-received data; keeps the PC's own error
  // byte, which the exchange would otherwise overwrite.
  void ClearDongleBuffer();
  bool EnsureBuffers();
  // Waits for every write still outstanding (cancelling on a time-out); false
  // when one of them did not write a whole report.
  bool FinishOutstanding(std::uint32_t timeoutMs);

  HidPort& m_port;
  HidClock& m_clock;
  std::atomic<HidLinkOwner*> m_owner{nullptr};
  int m_nDongleKind = 0;
  std::uint32_t m_nButtons = 0;
  std::u16string m_devicePath;
  std::array<std::uint8_t, kHidResultReportSize> m_result{};
  std::atomic<int> m_bKeyFrameRequest{0};
  HidReportHead m_reportHead;       // template copied into every output report
  HidDataPackageHead m_packageHead; // the last package's head

  std::array<std::uint8_t, kHidOutputReportSize> m_commandReport{};
  std::vector<std::uint8_t> m_packageBuffer;  // the reports of one package, each behind its head
  std::array<bool, HidPort::kSlotCount> m_slotBusy{};
  std::uint32_t m_nSequence = 1;
};

}  // namespace quorvex
