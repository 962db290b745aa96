// CMainDlg and the share toolbar: the pane's creation, and what the event
// hub and the device manager ask of it.
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/toolbar_dlg.h"
#include "res/resource.h"

namespace quorvex::app {

void CMainDlg::CreateToolbarPane() {
  if (!m_pToolbar->Create(m_hWnd)) return;
  HWND pane = m_pToolbar->Hwnd();
  ::SetWindowLongPtrW(pane, GWL_STYLE, ::GetWindowLongPtrW(pane, GWL_STYLE) | WS_CLIPSIBLINGS);
  m_pToolbar->SetImageOffset(m_nFontSizeIndex);
  m_pToolbar->Show(SW_SHOW);
  const RECT rc = ClientRect();
  OnSize(SIZE_RESTORED, rc.right - rc.left, rc.bottom - rc.top);
}

void CMainDlg::DestroyToolbarPane() {
  // The object stays until this one goes: the device manager is stopped by
  // now, but its reports may have been the last thing to touch it.
  if (m_pToolbar->IsBound()) m_pToolbar->DestroyWindow();
}

int CMainDlg::DeviceStatusForPanes() const {
  return m_services.deviceManager != nullptr ? m_services.deviceManager->DeviceStatus() : 0;
}

void CMainDlg::PressToolbarPanelButton(int id) {
  if (m_pToolbar->IsBound()) m_pToolbar->OnPanelButton(id);
}

void CMainDlg::SetToolbarCompactMode() {
  if (m_pToolbar->IsBound()) m_pToolbar->SetCompactMode(1, FALSE);
}

// From the device manager's dispatch thread: the key is all it writes.
void CMainDlg::SetSelectedCameraId(int id) { m_pToolbar->m_nCurCameraKey.store(id); }
void CMainDlg::SetSelectedMicId(int id) { m_pToolbar->m_nCurMicKey.store(id); }

// Each reports itself once done, so that a test that waits for the report
// finds the toolbar changed.
void CMainDlg::ToolbarSetCompactMode(int compact, int settingsMode) {
  if (m_pToolbar->IsBound()) m_pToolbar->SetCompactMode(compact, settingsMode);
  QV_TEST_EVENT("ToolbarSetCompactMode %d %d", compact, settingsMode);
}
void CMainDlg::ToolbarSetCameraState(int state) {
  if (m_pToolbar->IsBound()) m_pToolbar->SetCameraState(state);
  QV_TEST_EVENT("ToolbarSetCameraState %d", state);
}
void CMainDlg::ToolbarSetMicState(int state) {
  if (m_pToolbar->IsBound()) m_pToolbar->SetMicState(state);
  QV_TEST_EVENT("ToolbarSetMicState %d", state);
}
void CMainDlg::ToolbarHideMediaState() {
  if (m_pToolbar->IsBound()) m_pToolbar->HideMediaState();
  QV_TEST_EVENT("ToolbarHideMediaState");
}
void CMainDlg::ToolbarUpdateSplitScreenButton() {
  if (m_pToolbar->IsBound()) m_pToolbar->UpdateSplitScreenButton();
  QV_TEST_EVENT("ToolbarUpdateSplitScreenButton");
}
void CMainDlg::ToolbarShowSplitScreenButton(int show) {
  if (m_pToolbar->IsBound()) m_pToolbar->ShowSplitScreenButton(show);
  QV_TEST_EVENT("ToolbarShowSplitScreenButton %d", show);
}
void CMainDlg::ToolbarShowToggleButton(int show) {
  if (m_pToolbar->IsBound()) m_pToolbar->ShowToggleButton(show);
  QV_TEST_EVENT("ToolbarShowToggleButton %d", show);
}
void CMainDlg::ToolbarShowPeerScopeButton(int showCommand) {
  if (m_pToolbar->IsBound()) m_pToolbar->ShowPeerScopeButton(showCommand);
  QV_TEST_EVENT("ToolbarShowPeerScopeButton %d", showCommand);
}

}  // namespace quorvex::app
