#include "app/panes/extended_screen.h"


#include "app/app_messages.h"
#include "app/main_dlg.h"
#include "app/main_test_event.h"
#include "core/log.h"
#include "link/device_cmd.h"
#include "link/device_cmd_wire.h"
#include "link/device_manage.h"
#include "media/display_config.h"
#include "media/stream_config.h"

namespace quorvex::app {

// ---- CExtendedScreen ----

CExtendedScreen::CExtendedScreen(CMainDlg& main, ExtendedScreenPaneHooks hooks, std::unique_ptr<IVirtualDisplay> display,
                                 std::unique_ptr<IDisplayTopology> topology)
    : m_pDisplay(display ? std::move(display) : std::make_unique<CVirtualDisplayDevice>()),
      m_pTopology(topology ? std::move(topology) : std::make_unique<CDisplayTopology>()),
      m_host(*this, main, std::move(hooks)),
      m_logic(m_host, *m_pTopology, *m_pDisplay) {}

CExtendedScreen::~CExtendedScreen() { Stop(); }

void CExtendedScreen::Start(HWND pane) {
  m_hPane = pane;
  if (m_host.OsVersionClass() != 1) ::SetTimer(m_hPane, kTimerTopologyPoll, 500, nullptr);
  InstallExtendKeyboardHook(m_host.MainWindow());
}

void CExtendedScreen::Stop() {
  if (m_hPane == nullptr) return;
  RemoveExtendKeyboardHook();
  ::KillTimer(m_hPane, kTimerTopologyPoll);
  ::KillTimer(m_hPane, kTimerRepaint);
  m_logic.Shutdown();
  m_hPane = nullptr;
}

bool CExtendedScreen::OnTimer(UINT_PTR id) {
  if (id == kTimerTopologyPoll) {
    QueryDisplayTopology(0);
    return true;
  }
  if (id == kTimerRepaint) {
    ::KillTimer(m_hPane, kTimerRepaint);
    m_host.RepaintPane();
    LogPrint(LOG_CONFIG, "extended screen invalidate");
    return true;
  }
  return false;
}

int CExtendedScreen::SetupExtendedScreen(int keep, int plug) { return m_logic.SetupExtendedScreen(keep, plug); }
void CExtendedScreen::PlugOutVirtualMonitor() { m_logic.PlugOutVirtualMonitor(); }
void CExtendedScreen::QueryDisplayTopology(int force) { m_logic.QueryDisplayTopology(force); }
void CExtendedScreen::RefreshVirtualMonitor() { m_logic.RefreshVirtualMonitor(); }

// ---- What the logic reaches in the program ----

HWND CExtendedScreen::Host::MainWindow() const { return m_main.MainWindowHandle(); }
int CExtendedScreen::Host::OsVersionClass() { return m_main.OsVersionClass(); }
bool CExtendedScreen::Host::DongleMode() { return m_main.DongleModeFlag() == 1; }
int CExtendedScreen::Host::MainDeviceStatus() { return m_main.MainDeviceStatus(); }
int CExtendedScreen::Host::ManagerDeviceStatus() { return CDeviceManage::Instance().m_nDeviceStatus.load(); }

void CExtendedScreen::Host::PostNeedDisplayDriver() {
  QV_TEST_EVENT("need display driver");
  m_main.PostMainEvent(EVT_NEED_DISPLAY_DRIVER, 0);
}

std::uint64_t CExtendedScreen::Host::MicrosecondsNow() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  if (now.QuadPart < 0 || frequency.QuadPart <= 0) return 0;
  return TicksToMicroseconds(static_cast<std::uint64_t>(now.QuadPart), static_cast<std::uint64_t>(frequency.QuadPart));
}

void CExtendedScreen::Host::RestartTopologyPoll() {
  if (m_owner.m_hPane != nullptr) ::SetTimer(m_owner.m_hPane, kTimerTopologyPoll, 500, nullptr);
}

void CExtendedScreen::Host::ArmRepaintTimer() {
  if (m_owner.m_hPane != nullptr) ::SetTimer(m_owner.m_hPane, kTimerRepaint, 1200, nullptr);
}

void CExtendedScreen::Host::RepaintPane() {
  if (m_hooks.repaint) m_hooks.repaint();
}

bool CExtendedScreen::Host::SendTouchEnable(int touch) {
  std::uint8_t payload[32] = {};
  payload[0] = static_cast<std::uint8_t>(touch);
  return CDeviceCmdApi::WaitCmdResult(CMD_PC2TCR_SET_TOUCH_ENABLE, 1, payload, sizeof payload, nullptr, 2500) ==
         kCmdAccepted;
}

int CExtendedScreen::Host::StreamValue(int index) { return CStreamConfig::Instance().GetValue(index); }
void CExtendedScreen::Host::SetStreamValue(int value, int index) { CStreamConfig::Instance().SetValue(value, index); }
bool CExtendedScreen::Host::ManagerExtended() { return CDeviceManage::Instance().m_bExtendedScreen.load() != 0; }
void CExtendedScreen::Host::SetManagerExtended(bool on) { CDeviceManage::Instance().m_bExtendedScreen.store(on ? 1 : 0); }

void CExtendedScreen::Host::ResendDisplaySize() {
  CDeviceManage& dm = CDeviceManage::Instance();
  dm.SetDisplaySize(dm.m_bKeepAspect.load(), true, dm.m_nDstWidth.load(), dm.m_nDstHeight.load());
}

int CExtendedScreen::Host::ReselectScreen() { return m_main.ReselectScreen(); }
bool CExtendedScreen::Host::ExtendCheck() { return m_hooks.getExtendCheck ? m_hooks.getExtendCheck() : false; }
void CExtendedScreen::Host::SetExtendCheck(bool on) {
  if (m_hooks.setExtendCheck) m_hooks.setExtendCheck(on);
}
void CExtendedScreen::Host::SetRemoteLockCheck(bool on) {
  if (m_hooks.setRemoteLockCheck) m_hooks.setRemoteLockCheck(on);
}
void CExtendedScreen::Host::SetRemoteLockEnabled(bool enabled) {
  if (m_hooks.setRemoteLockEnabled) m_hooks.setRemoteLockEnabled(enabled);
}

}  // namespace quorvex::app
