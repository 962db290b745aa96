// A network link that reaches no base unit: every operation does nothing,
// and the ones that must say so fail. Targets override what they stand in for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/net/device_cmd.h"

namespace quorvex::fuzz {

class IdleNetLink : public INetLink {
 public:
  // The last number of LocalIp(), as the network client sets it on the
  // command interface.
  static constexpr int kLocalSegment = 23;

  int StartThreads() override { return 0; }
  int StopAll() override { return 0; }
  int SetTarget(bool, const char*) override { return 0; }
  int SendCommandBytes(const std::uint8_t*, std::size_t) override { return 0; }
  int SendMediaBytes(int, const std::uint8_t*, std::size_t) override { return -1; }
  void RequestAudioReconnect() override {}
  int UdpSend(const std::uint8_t*, std::size_t) override { return 0; }
  int UdpSendOnce(const char*, const std::uint8_t*, std::size_t) override { return 0; }
  int StartMediaThreads(bool) override { return 0; }
  int PwdConnect(bool, const char*) override { return -1; }
  int PwdVerifyText(const char*) override { return 2; }
  int PwdVerifyDevice(const DeviceInfo&) override { return 2; }
  std::string LocalIp() const override { return "127.0.0.23"; }
};

}  // namespace quorvex::fuzz
