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
  StopSearchAndWait();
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

// Fills: the device list work (CDeviceListDlg::MarkVersionNoticeShown on the
// connected entry, so that the notice stays shown once for it).
void CMainDlg::MarkListEntryVersionNoticeShown() {}

// Fills: the message boxes work (exit box with string 170, mode 1). Until
// then the exit goes ahead unasked.
bool CMainDlg::RunExitConfirmation() { return true; }

// Fills: the status pane work (timer 102: "Connection Fails" on the share button).
void CMainDlg::ShowConnectFailedText() {}

// Fills: the device manager command work (timer 2103: SetBasicInfo (0, 1)).
void CMainDlg::SendBasicInfo() {}

// Fills: the settings pane work (the connection-type combo entry with this item data).
void CMainDlg::SelectConnectionType(int itemData) { (void)itemData; }

// Fills: the settings pane work (the cursor check box).
void CMainDlg::UpdateCursorModeCheck(int checked) { (void)checked; }

// Fills: the toolbar work (the checked camera menu entry).
void CMainDlg::SetSelectedCameraId(int id) { (void)id; }

// Fills: the toolbar work (the checked microphone menu entry).
void CMainDlg::SetSelectedMicId(int id) { (void)id; }

// ---- What the event hub calls in the panes, boxes and the search that
// arrive with later work. Each only reports itself in the test build. ----

// Fills: the device list work (each entry's password prompt is closed).
void CMainDlg::DeviceListClosePasswordPrompts() { QV_TEST_EVENT("DeviceListClosePasswordPrompts"); }

// Fills: the status pane work.
void CMainDlg::ShareStatusSetPasswordResult(int pass) {
  QV_TEST_EVENT("ShareStatusSetPasswordResult %d", pass);
  (void)pass;
}
void CMainDlg::ShareStatusOnPasswordResult() { QV_TEST_EVENT("ShareStatusOnPasswordResult"); }
void CMainDlg::ShareStatusSetDeviceStatus(int status) {
  QV_TEST_EVENT("ShareStatusSetDeviceStatus %d", status);
  (void)status;
}
void CMainDlg::ShareStatusAutoShare() { QV_TEST_EVENT("ShareStatusAutoShare"); }
void CMainDlg::ShareStatusShowShareButton(bool show) {
  QV_TEST_EVENT("ShareStatusShowShareButton %d", show ? 1 : 0);
  (void)show;
}
void CMainDlg::ShareStatusSetShareButtonText(UINT textId) {
  QV_TEST_EVENT("ShareStatusSetShareButtonText %u", textId);
  (void)textId;
}

// Fills: the settings pane work.
void CMainDlg::SettingRefreshVirtualMonitor() { QV_TEST_EVENT("SettingRefreshVirtualMonitor"); }
void CMainDlg::SettingSetRemoteControlCheck(int state) {
  QV_TEST_EVENT("SettingSetRemoteControlCheck %d", state);
  (void)state;
}
void CMainDlg::SettingRefreshControlVisibility() { QV_TEST_EVENT("SettingRefreshControlVisibility"); }
void CMainDlg::SettingSetRateModeLock(int mode) {
  QV_TEST_EVENT("SettingSetRateModeLock %d", mode);
  (void)mode;
}
void CMainDlg::SettingUpdateCursorModeCheck(int check) {
  QV_TEST_EVENT("SettingUpdateCursorModeCheck %d", check);
  (void)check;
}
void CMainDlg::SettingSetStreamModeSel(int quality) {
  QV_TEST_EVENT("SettingSetStreamModeSel %d", quality);
  (void)quality;
}
void CMainDlg::SettingSetupExtendedScreen(int a, int b) {
  QV_TEST_EVENT("SettingSetupExtendedScreen %d %d", a, b);
  (void)a, (void)b;
}
void CMainDlg::SettingClearDriverNotice() { QV_TEST_EVENT("SettingClearDriverNotice"); }
void CMainDlg::SettingHideMeetingDriverControl() { QV_TEST_EVENT("SettingHideMeetingDriverControl"); }
void CMainDlg::SettingSetVideoSourceCheck(int id) {
  QV_TEST_EVENT("SettingSetVideoSourceCheck %d", id);
  (void)id;
}
void CMainDlg::SettingOnConnectionTypeChange() { QV_TEST_EVENT("SettingOnConnectionTypeChange"); }

// Fills: the toolbar work.
void CMainDlg::ToolbarSetCompactMode(int compact, int settingsMode) {
  (void)compact, (void)settingsMode;
  QV_TEST_EVENT("ToolbarSetCompactMode %d %d", compact, settingsMode);
}
void CMainDlg::ToolbarSetCameraState(int state) {
  QV_TEST_EVENT("ToolbarSetCameraState %d", state);
  (void)state;
}
void CMainDlg::ToolbarSetMicState(int state) {
  QV_TEST_EVENT("ToolbarSetMicState %d", state);
  (void)state;
}
void CMainDlg::ToolbarHideMediaState() { QV_TEST_EVENT("ToolbarHideMediaState"); }
void CMainDlg::ToolbarUpdateSplitScreenButton() { QV_TEST_EVENT("ToolbarUpdateSplitScreenButton"); }
void CMainDlg::ToolbarShowSplitScreenButton(int show) {
  QV_TEST_EVENT("ToolbarShowSplitScreenButton %d", show);
  (void)show;
}
void CMainDlg::ToolbarShowToggleButton(int show) {
  QV_TEST_EVENT("ToolbarShowToggleButton %d", show);
  (void)show;
}
void CMainDlg::ToolbarShowPeerScopeButton(int showCommand) {
  (void)showCommand;
  QV_TEST_EVENT("ToolbarShowPeerScopeButton %d", showCommand);
}

// Fills: the message boxes work. Until then no box shows and none is
// confirmed; the test build can stand in a nested loop for a modal box
// (QV_TEST_BOX_LOOP=1), which CloseHubBoxes ends.
namespace {
bool g_placeholderBoxOpen = false;

void RunPlaceholderBox() {
#ifdef QUORVEX_MAIN_TEST
  char loop[4] = {};
  if (GetEnvironmentVariableA("QV_TEST_BOX_LOOP", loop, sizeof loop) != 1 || loop[0] != '1') return;
  g_placeholderBoxOpen = true;
  QV_TEST_EVENT("box loop runs");
  MSG msg;
  while (g_placeholderBoxOpen && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  QV_TEST_EVENT("box loop ends");
#endif
}
}  // namespace

void CMainDlg::RunDisplayDriverBox() {
  QV_TEST_EVENT("RunDisplayDriverBox");
  RunPlaceholderBox();
}
bool CMainDlg::RunMeetingDriverBox(UINT textId) {
  QV_TEST_EVENT("RunMeetingDriverBox %u", textId);
  (void)textId;
  RunPlaceholderBox();
  return false;
}
void CMainDlg::RunUsbHubBox() {
  QV_TEST_EVENT("RunUsbHubBox");
  RunPlaceholderBox();
}
void CMainDlg::CloseHubBoxes() { g_placeholderBoxOpen = false; }

}  // namespace quorvex::app
