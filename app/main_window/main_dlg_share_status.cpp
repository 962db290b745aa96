// CMainDlg: what the event hub and the timers ask of the share status pane.
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/share_status_dlg.h"
#include "res/resource.h"

namespace quorvex::app {

void CMainDlg::ShowConnectFailedText() {
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->SetShareButtonText(IDS_CONNECTION_FAILS);
  // The entry that was connecting offers to connect again, as it does when
  // the link itself ends: the two never disagree.
  ListSetItemStatus(m_statusRoute.OnStatus(DEVICE_STATUS_NONE), DEVICE_STATUS_NONE);
}

void CMainDlg::ShareStatusSetPasswordResult(int pass) {
  QV_TEST_EVENT("ShareStatusSetPasswordResult %d", pass);
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->SetPasswordResult(pass);
}

void CMainDlg::ShareStatusOnPasswordResult() {
  QV_TEST_EVENT("ShareStatusOnPasswordResult");
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->OnPasswordResult();
}

void CMainDlg::ShareStatusSetDeviceStatus(int status) {
  QV_TEST_EVENT("ShareStatusSetDeviceStatus %d", status);
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->SetDeviceStatus(status);
}

void CMainDlg::ShareStatusAutoShare() {
  QV_TEST_EVENT("ShareStatusAutoShare");
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->AutoShare();
}

void CMainDlg::ShareStatusShowShareButton(bool show) {
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->ShowShareButton(show);
  // Logged once done: tests look at the pane as soon as they read it.
  QV_TEST_EVENT("ShareStatusShowShareButton %d", show ? 1 : 0);
}

void CMainDlg::ShareStatusSetShareButtonText(UINT textId) {
  QV_TEST_EVENT("ShareStatusSetShareButtonText %u", textId);
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->SetShareButtonText(textId);
}

}  // namespace quorvex::app
