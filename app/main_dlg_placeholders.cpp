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

// Fills: the peer-scope viewer work (reopen the viewer after a display change).
void CMainDlg::ReopenViewerIfOpen() {}

// Fills: the search-and-connect work (the background table by panel and link state).
void CMainDlg::BackgroundChoiceForPanel() {}

// Fills: the share work (the media pipeline). Until then only the flag.
void CMainDlg::SharingScreenStart() { m_bStartShare.store(1); }

// Fills: the share work. Until then only the flag.
void CMainDlg::SharingScreenStop() {
  QV_TEST_EVENT("share stop");
  m_bStartShare.store(0);
}

// Fills: the share work (cursor mode to the capturer and, with send, to the unit).
void CMainDlg::SetCursorStatus(int mode, bool send) {
  QV_TEST_EVENT("cursor status %d %d", mode, send ? 1 : 0);
  (void)mode, (void)send;
}

// Fills: the share work (the video encoder's next frame is a key frame).
void CMainDlg::RequestKeyFrame() {}

// Fills: the search-and-connect work (host-name label and list entry, posted
// to the GUI thread with copied values).
void CMainDlg::ShowConnectedDeviceInfo(const std::string& address, const std::string& hostName) {
  (void)address, (void)hostName;
}

// Fills: the search-and-connect work (the list forgets the entry's password).
void CMainDlg::DisconnectAndForgetPwd() {}

// Fills: the viewer wiring of the toolbar work.
bool CMainDlg::ViewerFilesPresent(int connTypeBit6) const {
  (void)connTypeBit6;
  return false;
}

// Fills: the viewer wiring of the toolbar work.
void CMainDlg::RequestViewerDownload(const DeviceInfo& target) { (void)target; }

}  // namespace quorvex::app
