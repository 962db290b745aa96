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
#include "fuzz_net_link.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_cmd.h"
#include "media/stream_config.h"

namespace quorvex::fuzz {

class DispatchRig : public IdleNetLink {
 public:
  struct Notified {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    DatagramSource source;
  };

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
    m_cmd.SetNotifyCallback(&DispatchRig::Record, this);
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

  // Hands one packet over as a link queues it, and dispatches it.
  void Deliver(std::uint32_t type, const std::vector<std::uint8_t>& packet) {
    NotifyRecord record;
    record.type = type;
    record.data = packet;
    m_cmd.PushNotify(std::move(record));
    if (DispatchAll().size() != 1) __builtin_trap();
  }

  // The link: datagrams are kept.
  int UdpSend(const std::uint8_t* data, std::size_t length) override {
    m_datagrams.emplace_back(data, data + length);
    return 0;
  }

 private:
  static int Record(std::uint32_t type, const std::uint8_t* data, std::size_t size, const DatagramSource& source,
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
