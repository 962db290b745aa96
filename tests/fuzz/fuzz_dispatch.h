// A device manager that takes notification records as the dispatch thread
// hands them over, with no base unit behind it: commands it sends are not
// answered, so every wait ends at once, and nothing sleeps for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/crypto_store.h"
#include "link/device_cmd.h"
#include "link/device_manage.h"
#include "media/stream_config.h"

namespace quorvex::fuzz {

class DispatchRig {
 public:
  static DispatchRig& Instance() {
    static DispatchRig rig;
    return rig;
  }

  int Dispatch(std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    const int result = CDeviceManage::NotifyEvent(type, data, size, m_manage.get());
    // What the handlers queued stays with this input.
    m_cmd.ClearPC2TCRCmd();
    m_cmd.ClearTCR2PCRequestCmd();
    m_cmd.ClearTCRResponseCmd();
    return result;
  }
  CDeviceCmd& Cmd() { return m_cmd; }

 private:
  DispatchRig() {
    m_cmd.m_bConnected.store(0);
    CDeviceManage::Deps deps;
    deps.cmd = &m_cmd;
    deps.crypto = &m_crypto;
    deps.config = &CStreamConfig::Instance();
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
  }

  CDeviceCmd m_cmd;
  CCryptoStore m_crypto;
  std::unique_ptr<CDeviceManage> m_manage;
};

}  // namespace quorvex::fuzz
