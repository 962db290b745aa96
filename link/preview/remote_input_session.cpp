/*
 * Adapts the process-wide device manager and stream settings to IRemoteInputSession. Each call
 * reads or writes one of the manager's atomic fields, the main window's share flag or a stream
 * setting, and the class keeps no state of its own.
 */
#include "link/preview/remote_input_session.h"

#include "link/shared/net_socket.h"

namespace quorvex {

namespace {

ScreenRect ToScreenRect(const CDeviceManage::Rect& r) { return ScreenRect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

bool DeviceManageInputSession::FromConnectedBaseUnit(const DatagramSource& source) const {
  // In dongle mode only datagrams marked as coming through the dongle pass, whatever their
  // address. Otherwise dongle datagrams are refused, and the sender's IPv4 address must equal the
  // connect target's; a target address that does not parse refuses every datagram.
  if (m_manager.m_bDongleMode.load() != 0) return source.viaDongle;
  if (source.viaDongle) return false;
  const DeviceInfo target = m_manager.ConnectTarget();
  std::uint32_t address = 0;
  return net::ParseIpv4(target.szIpAddress, &address) && address == source.address;
}

int DeviceManageInputSession::DeviceStatus() const { return m_manager.m_nDeviceStatus.load(); }

bool DeviceManageInputSession::IsSharing() const {
  IDeviceHost* host = m_manager.m_pMainDlg.load();
  return host != nullptr && host->IsSharing();
}

bool DeviceManageInputSession::TouchAnnounced() const { return m_config.GetValue(STREAM_CFG_TOUCH_ENABLE) != 0; }

IRemoteInputSession::Geometry DeviceManageInputSession::ShareGeometry() const {
  Geometry g;
  g.extendedScreen = m_manager.m_bExtendedScreen.load() != 0;
  CDeviceManage::Rect share, main;
  // Both rectangles come from one call; the other fields are loaded one by one.
  m_manager.GetScreenRects(&share, &main);
  g.shareScreen = ToScreenRect(share);
  g.mainScreen = ToScreenRect(main);
  g.srcWidth = m_manager.m_nSrcWidth.load();
  g.srcHeight = m_manager.m_nSrcHeight.load();
  return g;
}

std::uint32_t DeviceManageInputSession::LastTouchTick() const { return m_manager.m_dwLastTouchTick.load(); }

void DeviceManageInputSession::SetLastTouchTick(std::uint32_t tick) { m_manager.m_dwLastTouchTick.store(tick); }

void DeviceManageInputSession::SetLastCursor(ScreenPoint p) {
  m_manager.m_ptLastCursorX.store(p.x);
  // X and y are stored as two separate atomic writes.
  m_manager.m_ptLastCursorY.store(p.y);
}

}  // namespace quorvex
