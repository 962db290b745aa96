// CMainDlg: what the event hub and the device manager ask of the settings
// pane. The device manager's threads reach the pane only through posted
// messages: a send from there could wait on a GUI thread that is itself
// waiting for the link.
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/setting_dlg.h"

namespace quorvex::app {

// Skipped when the pane is absent or not bound to a window; the flags keep its z-order and leave
// focus where it is.
void CMainDlg::PlaceSettingPane(int x, int y, int cx, int cy) {
  if (m_pSettingDlg && m_pSettingDlg->IsBound())
    SetWindowPos(m_pSettingDlg->Hwnd(), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns -1 when there is no share object, otherwise whatever SetCursorStatus returns; the test
// event is logged in either case.
int CMainDlg::ApplyCursorStatus(int mode, bool send) {
  QV_TEST_EVENT("cursor status %d %d", mode, send ? 1 : 0);
  return m_pShare ? m_pShare->SetCursorStatus(mode, send) : -1;
}

void CMainDlg::SetShareVolume(int volume) {
  // Stored even with no share object, then read as a percentage: 80 becomes a gain of 0.8f.
  m_nShareVolume.store(volume);
  if (m_pShare) m_pShare->SetVolumeGain(static_cast<float>(volume) / 100.0f);
}

void CMainDlg::SetShareAllowDxgi(bool allow) {
  if (m_pShare) m_pShare->SetAllowDxgi(allow);
}

void CMainDlg::SetCursorOption(int on) {
  // Any nonzero value counts as on, so 7 is kept as 1, and the same value goes to the atomic host
  // copy.
  m_bCursorOption = on ? 1 : 0;
  m_bHostCursorOption.store(m_bCursorOption);
}

// Dispatch thread.
void CMainDlg::SelectConnectionType(int itemData) {
  // Posted rather than called: the pane applies the selection when its window handles the message,
  // and a missing or unbound pane drops the request.
  if (m_pSettingDlg && m_pSettingDlg->IsBound())
    m_pSettingDlg->Post(CSettingDlg::kMsgSelectConnectionType, static_cast<WPARAM>(itemData));
}

// Dispatch thread.
void CMainDlg::UpdateCursorModeCheck(int checked) {
  if (m_pSettingDlg && m_pSettingDlg->IsBound())
    m_pSettingDlg->Post(CSettingDlg::kMsgCursorModeCheck, static_cast<WPARAM>(checked));
}

void CMainDlg::SettingOnRemoteRequest(const CmdBytes& record) {
  // Only bytes 3 and 8 of the record go with the message, so the record need not outlive this
  // call.
  if (m_pSettingDlg && m_pSettingDlg->IsBound())
    m_pSettingDlg->Post(CSettingDlg::kMsgRemoteRequest, record[3], record[8]);
}

void CMainDlg::SettingEnableControls(int enable) {
  // Unlike the posting methods above, this and the methods below call the pane directly on the
  // caller's thread and check only that the pointer is set, not that the pane is bound.
  if (m_pSettingDlg) m_pSettingDlg->EnableControls(enable);
}

void CMainDlg::SettingRefreshVirtualMonitor() {
  QV_TEST_EVENT("SettingRefreshVirtualMonitor");
  if (m_pSettingDlg) m_pSettingDlg->RefreshVirtualMonitor();
}

void CMainDlg::SettingSetRemoteControlCheck(int state) {
  QV_TEST_EVENT("SettingSetRemoteControlCheck %d", state);
  if (m_pSettingDlg) m_pSettingDlg->SetRemoteControlCheck(state);
}

void CMainDlg::SettingRefreshControlVisibility() {
  QV_TEST_EVENT("SettingRefreshControlVisibility");
  if (m_pSettingDlg) m_pSettingDlg->RefreshControlVisibility();
}

void CMainDlg::SettingSetRateModeLock(int mode) {
  QV_TEST_EVENT("SettingSetRateModeLock %d", mode);
  if (m_pSettingDlg) m_pSettingDlg->SetRateModeLock(mode);
}

void CMainDlg::SettingUpdateCursorModeCheck(int check) {
  QV_TEST_EVENT("SettingUpdateCursorModeCheck %d", check);
  if (m_pSettingDlg) m_pSettingDlg->UpdateCursorModeCheck(check);
}

void CMainDlg::SettingSetStreamModeSel(int quality) {
  QV_TEST_EVENT("SettingSetStreamModeSel %d", quality);
  if (m_pSettingDlg) m_pSettingDlg->SetStreamModeSel(quality);
}

void CMainDlg::SettingSetupExtendedScreen(int a, int b) {
  if (m_pSettingDlg) {
    // With a pane the call goes straight through; the test event is logged only when there is no
    // pane.
    m_pSettingDlg->SetupExtendedScreen(a, b);
  } else {
    QV_TEST_EVENT("SettingSetupExtendedScreen %d %d", a, b);
  }
}

void CMainDlg::SettingClearDriverNotice() {
  QV_TEST_EVENT("SettingClearDriverNotice");
  if (m_pSettingDlg) m_pSettingDlg->ClearDriverNotice();
}

void CMainDlg::SettingHideMeetingDriverControl() {
  QV_TEST_EVENT("SettingHideMeetingDriverControl");
  if (m_pSettingDlg) m_pSettingDlg->HideMeetingDriverControl();
}

void CMainDlg::SettingSetVideoSourceCheck(int id) {
  QV_TEST_EVENT("SettingSetVideoSourceCheck %d", id);
  if (m_pSettingDlg) m_pSettingDlg->SetVideoSourceCheck(id);
}

void CMainDlg::SettingOnConnectionTypeChange() {
  QV_TEST_EVENT("SettingOnConnectionTypeChange");
  if (m_pSettingDlg) m_pSettingDlg->OnConnectionTypeChange();
}

}  // namespace quorvex::app
