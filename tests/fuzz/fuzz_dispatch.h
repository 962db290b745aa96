// A device manager behind its command interface, with no base unit and no
// threads: a target queues what a link queues, then dispatches the way the
// dispatch thread does (CDeviceCmd::DispatchOne, into the callback the
// device manager installs). No link target is set, so the commands a handler
// waits for end at once. The rig stands in for the network link: what the
// handlers send over UDP (control acknowledgements) is kept for the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto_store.h"
#include "link/device_cmd.h"
#include "link/device_manage.h"
#include "media/stream_config.h"

namespace quorvex::fuzz {

class DispatchRig : public INetLink {
 public:
  struct Notified {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    DatagramSource source;
  };

  // The PC's address byte on the link, as the network client sets it.
  static constexpr int kLocalSegment = 23;

  explicit DispatchRig(CCameraRelay* camera = nullptr, CMicRelay* mic = nullptr) {
    m_cmd.m_bConnected.store(0);
    m_cmd.m_lLocalIPLastSegment.store(kLocalSegment);
    m_cmd.SetNetLink(this);
    CDeviceManage::Deps deps;
    deps.cmd = &m_cmd;
    deps.crypto = &m_crypto;
    deps.config = &CStreamConfig::Instance();
    deps.camera = camera;
    deps.mic = mic;
    deps.tickCount = [] { return 0x01020304u; };
    CDeviceManage::Options options;
    options.commandWaitMs = 0;
    options.versionWaitMs = 0;
    options.shareLimitMs = 0;
    options.passwordRecheckMs = 0;
    options.reconnectPauseMs = 0;
    options.reconnectSpacingMs = 0;
    options.passwordUdpWaitMs = 0;
    options.encryptInfoPauseMs = 0;
    options.encryptInfoTries = 1;
    m_manage = std::make_unique<CDeviceManage>(deps, options);
    // What CDeviceManage::Start installs, seen on the way.
    m_cmd.SetNotifyCallback(&DispatchRig::Deliver, this);
  }
  ~DispatchRig() override { m_cmd.SetNotifyCallback(static_cast<DeviceNotifySourceCallback>(nullptr), nullptr); }

  CDeviceCmd& Cmd() { return m_cmd; }
  CDeviceManage& Manage() { return *m_manage; }

  // Dispatches everything queued; returns what reached the device manager.
  std::vector<Notified> DispatchAll() {
    m_notified.clear();
    while (m_cmd.DispatchOne()) {
    }
    return std::move(m_notified);
  }
  std::vector<std::vector<std::uint8_t>> TakeDatagrams() { return std::move(m_datagrams); }
  // Nothing of one input stays for the next.
  void Reset() {
    m_cmd.ClearPC2TCRCmd();
    m_cmd.ClearTCR2PCRequestCmd();
    m_cmd.ClearTCRResponseCmd();
    m_notified.clear();
    m_datagrams.clear();
  }

  // INetLink: nothing connects; datagrams are kept.
  int StartThreads() override { return 0; }
  int StopAll() override { return 0; }
  int SetTarget(bool, const char*) override { return 0; }
  int SendCommandBytes(const std::uint8_t*, std::size_t) override { return 0; }
  int SendMediaBytes(int, const std::uint8_t*, std::size_t) override { return -1; }
  void RequestAudioReconnect() override {}
  int UdpSend(const std::uint8_t* data, std::size_t length) override {
    m_datagrams.emplace_back(data, data + length);
    return 0;
  }
  int UdpSendOnce(const char*, const std::uint8_t*, std::size_t) override { return 0; }
  int StartMediaThreads(bool) override { return 0; }
  int PwdConnect(bool, const char*) override { return -1; }
  int PwdVerifyText(const char*) override { return 2; }
  int PwdVerifyDevice(const DeviceInfo&) override { return 2; }
  std::string LocalIp() const override { return "127.0.0.23"; }

 private:
  static int Deliver(std::uint32_t type, const std::uint8_t* data, std::size_t size, const DatagramSource& source,
                     void* user) {
    auto* self = static_cast<DispatchRig*>(user);
    self->m_notified.push_back(Notified{type, std::vector<std::uint8_t>(data, data + size), source});
    return CDeviceManage::NotifyEventFrom(type, data, size, source, self->m_manage.get());
  }

  CDeviceCmd m_cmd;
  CCryptoStore m_crypto;
  std::unique_ptr<CDeviceManage> m_manage;
  std::vector<Notified> m_notified;
  std::vector<std::vector<std::uint8_t>> m_datagrams;
};

}  // namespace quorvex::fuzz
