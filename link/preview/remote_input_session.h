// Remote input's view of the process's share: the device manager's fields,
// the main window's share flag and the stream settings' touch rule.
#pragma once

#include "link/device_manager/device_manage.h"
#include "link/preview/remote_input.h"
#include "media/stream_config.h"

namespace quorvex {

class DeviceManageInputSession : public IRemoteInputSession {
 public:
  DeviceManageInputSession(CDeviceManage& manager, CStreamConfig& config) : m_manager(manager), m_config(config) {}

  // In dongle mode only the dongle's packages; otherwise datagrams from the
  // address of the connect target.
  bool FromConnectedBaseUnit(const DatagramSource& source) const override;
  int DeviceStatus() const override;
  bool IsSharing() const override;
  // The rule the link-up announces (CMD_PC2TCR_SET_TOUCH_ENABLE): the
  // setting, zero with several screens or the extended screen.
  bool TouchAnnounced() const override;
  Geometry ShareGeometry() const override;
  std::uint32_t LastTouchTick() const override;
  void SetLastTouchTick(std::uint32_t tick) override;
  void SetLastCursor(ScreenPoint p) override;

 private:
  CDeviceManage& m_manager;
  CStreamConfig& m_config;
};

}  // namespace quorvex
