// CMainDlg: the operations that the panes, the event hub, the share, the
// search, the settings, the device list and the message boxes fill in with their
// own work. Until then each does the least that keeps the window usable.
#include "app/main_dlg.h"
#include "app/main_test_event.h"
#include "core/log.h"

namespace quorvex::app {

// Fills: the panes work (device list 834, settings 843, status 838, toolbar 836).
void CMainDlg::CreatePanes() {}

// Fills: the panes work (destroyed in the order list, settings, toolbar, status).
void CMainDlg::DestroyPanes() {
  LogPrint(0, "OnDestroy 3");
  LogPrint(0, "OnDestroy 4");
  LogPrint(0, "OnDestroy 5");
  LogPrint(0, "OnDestroy 6");
  LogPrint(0, "OnDestroy 7");
}

// Fills: the panes work (their DPI image offsets and fonts).
void CMainDlg::ApplyPaneFontIndex(int index) { (void)index; }

// Fills: the toolbar work. The device-list button opens the device list panel.
void CMainDlg::PressToolbarPanelButton(int id) { (void)id; }

// Fills: the toolbar work (compact toolbar when a dongle is present).
void CMainDlg::SetToolbarCompactMode() {}

// Fills: the panes work (show or hide the pane of the panel area).
void CMainDlg::ShowPanelPane(int type, bool show) { (void)type, (void)show; }

// Fills: the event hub work (every code not handled in OnMainEvent).
void CMainDlg::HandleHubEvent(int code, WPARAM wParam) {
  QV_TEST_EVENT("hub event %d %d", code, static_cast<int>(wParam));
  (void)code, (void)wParam;
}

// Fills: the device list work (the password prompts of the list entries).
void CMainDlg::CloseListEntryPasswordPrompts() {}

// Fills: the device list work (CDeviceListDlg::MarkVersionNoticeShown on the
// connected entry, so that the notice stays shown once for it).
void CMainDlg::MarkListEntryVersionNoticeShown() {}

// Fills: the message boxes work (exit box with string 170, mode 1). Until
// then the exit goes ahead unasked.
bool CMainDlg::RunExitConfirmation() { return true; }

// Fills: the search-and-connect work (an empty text starts a search).
void CMainDlg::ConnectDeviceByIp(const char* address) {
  QV_TEST_EVENT("search requested");
  (void)address;
}

// Fills: the search-and-connect work (timer 17172).
void CMainDlg::ConnectToTargetIp() {}

// Fills: the search-and-connect work (timer 17173).
void CMainDlg::ForgetTargetAddress() { m_strTargetAddress.clear(); }

// Fills: the status pane work (timer 102: "Connection Fails" on the share button).
void CMainDlg::ShowConnectFailedText() {}

// Fills: the device manager command work (timer 2103: SetBasicInfo (0, 1)).
void CMainDlg::SendBasicInfo() {}


// Fills: the search-and-connect work (the background table by panel and link state).
void CMainDlg::BackgroundChoiceForPanel() {}

// Fills: the search-and-connect work (host-name label and list entry, posted
// to the GUI thread with copied values).
void CMainDlg::ShowConnectedDeviceInfo(const std::string& address, const std::string& hostName) {
  (void)address, (void)hostName;
}

// Fills: the search-and-connect work (the list forgets the entry's password).
void CMainDlg::DisconnectAndForgetPwd() {}

// Fills: the search-and-connect work (HDMI input and viewer lock requests;
// page keys go to the remote input).
void CMainDlg::OnRemoteControlCmd(int kind, const CmdBytes& record) { (void)kind, (void)record; }

// Fills: the settings pane work (the connection-type combo entry with this item data).
void CMainDlg::SelectConnectionType(int itemData) { (void)itemData; }

// Fills: the settings pane work (the cursor check box).
void CMainDlg::UpdateCursorModeCheck(int checked) { (void)checked; }

// Fills: the toolbar work (the checked camera menu entry).
void CMainDlg::SetSelectedCameraId(int id) { (void)id; }

// Fills: the toolbar work (the checked microphone menu entry).
void CMainDlg::SetSelectedMicId(int id) { (void)id; }

// Fills: the search-and-connect work (timer 17172 connects within 1 ms).
void CMainDlg::ConnectToTargetAddress(const std::string& address) { (void)address; }

}  // namespace quorvex::app
