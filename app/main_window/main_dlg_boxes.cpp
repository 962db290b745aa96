// CMainDlg: its questions to the user, each through its own box, run modally
// on the GUI thread.
#include "app/app_messages.h"
#include "app/dialogs/dialog_text_win.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "core/log.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "res/resource.h"

namespace quorvex::app {
namespace {

// Whoever follows the boxes (the services' boxEnded) hears that one ended.
void ReportBoxEnd() {
  if (const auto& ended = GetMainServices().boxEnded) ended();
}

}  // namespace

bool CMainDlg::RunExitConfirmation() {
  // The exit waits for this box like for the hub's, so this window is not
  // deleted under its loop.
  if (!EnterHubBox(HubBox::kExitConfirmation)) return false;
  // No owner: the caller posts the exit on OK.
  m_boxExit.SetMessage(kMsgModeExit, LoadText(IDS_CONFIRM_EXIT), nullptr);
  const bool ok = m_boxExit.RunModal(m_hWnd) == IDOK;
  ReportBoxEnd();
  return LeaveHubBox(HubBox::kExitConfirmation) && ok;
}

void CMainDlg::RunDisplayDriverBox() {
  QV_TEST_EVENT("RunDisplayDriverBox");
  m_boxDisplayDriver.SetMessage(kMsgModeDisplayDriver, LoadText(IDS_DISPLAY_DRIVER_NEEDED), this);
  m_boxDisplayDriver.RunModal(m_hWnd);
  ReportBoxEnd();
}

bool CMainDlg::RunMeetingDriverBox(UINT textId) {
  QV_TEST_EVENT("RunMeetingDriverBox %u", textId);
  m_boxMeetingDriver.SetMessage(LoadText(textId), this);
  m_boxMeetingDriver.SetShowAtStartup(m_nMeetingShowAtStartup);
  const bool ok = m_boxMeetingDriver.RunModal(m_hWnd) == IDOK;
  m_nMeetingShowAtStartup = m_boxMeetingDriver.ShowAtStartup();
  ReportBoxEnd();
  return ok;
}

void CMainDlg::RunUsbHubBox() {
  QV_TEST_EVENT("RunUsbHubBox");
  m_boxUsbHub.SetMessage(kMsgModeUsbHub, LoadText(IDS_USB_HUB_SWITCH), this);
  m_boxUsbHub.RunModal(m_hWnd);
  ReportBoxEnd();
}

void CMainDlg::SendUsbHubSwitch(int state) {
  QV_TEST_EVENT("usb hub switch %d", state);
  m_waits.Run([state] {
    std::uint8_t payload[32] = {};
    payload[0] = static_cast<std::uint8_t>(state);
    const int result =
        CDeviceCmdApi::WaitCmdResult(CMD_PC2TCR_SWITCH_USB_HUB, 1, payload, sizeof payload, nullptr, 2500);
    LogPrint(LOG_CONFIG, "usb hub switch %d result %d", state, result);
  });
}

void CMainDlg::CloseHubBoxes() {
  m_boxDisplayDriver.Close();
  m_boxMeetingDriver.Close();
  m_boxUsbHub.Close();
  m_boxExit.Close();
  CloseViewerNotice();
}

}  // namespace quorvex::app
