// The HID manager: the dongle thread that keeps the transmitter's HID link
// open, polls its status every 30 ms while the command interface runs in
// dongle mode, and turns what the dongle reports into notification records;
// and the command interface's way to the dongle (requests, data and media
// packages).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/dongle/hid_device.h"
#include "link/dongle/hid_port.h"
#include "link/net/device_cmd.h"

namespace quorvex {

class CHidManage final : public IDongleLink, public HidLinkOwner {
 public:
  static constexpr std::uint32_t kPollIntervalMs = 30;

  // The process-wide manager over the link's device and the process-wide
  // command interface, which it serves as the dongle transport.
  static CHidManage& Instance();

  CHidManage(CHidDevice& device, CDeviceCmd& cmd, HidClock& clock);
  ~CHidManage() override;
  CHidManage(const CHidManage&) = delete;
  CHidManage& operator=(const CHidManage&) = delete;

  // IDongleLink
  void Start() override;
  void Stop() override;
  int RequestAndQueueReply(const CmdBytes& record) override;
  int SendMediaPackage(const std::uint8_t* data, std::size_t length, int type) override;
  int SendDataPackage(const std::uint8_t* data, std::size_t length, int type) override;
  std::string LocalIpString() const override;

  // HidLinkOwner
  int DongleAddressOctet() const override { return m_nAddressOctet.load(); }
  void SetDongleAddressText(const std::string& text) override;
  void ReviceReplayFromTCRResponseCmd(const CmdBytes& record) override;

  void PushDeviceNotify(std::uint32_t type, int value);
  void PushDongleModeNotify();
  void PushReceiverRequest(const CmdBytes& record);
  // 0, or -1 on any failure.
  int HidSendDataPackage(const std::uint8_t* data, std::size_t length, std::uint32_t type);
  // The link's result code unchanged.
  int HidSendMediaPackage(const std::uint8_t* data, std::size_t length, std::uint32_t type);
  static std::string IntToString(int value);

  int LastStatus() const { return m_nLastStatus.load(); }

  // The dongle thread's body; runs until the stop flag is set or the link is
  // lost. Tests call it directly on a fake clock.
  void OnHIDFunc();

 private:
  // The rest of one poll pass, under the send lock.
  void AfterPoll(int& linked);
  // The thread's sleeps: a stop ends them at once.
  void Pause(std::uint32_t ms);

  CHidDevice& m_device;
  CDeviceCmd& m_cmd;
  HidClock& m_clock;
  std::atomic<int> m_nLastStatus{0};
  std::atomic<bool> m_bStop{false};
  mutable std::mutex m_csAddress;
  std::string m_strAddress;
  std::atomic<int> m_nAddressOctet{0};
  std::mutex m_csThread;
  std::thread m_hThread;
};

}  // namespace quorvex
