// CMainDlg: its panes together, made at the window's start, destroyed at its
// end, given their DPI image offsets and fonts, and shown in the panel area.
// What the window asks of each pane lives in that pane's file
// (main_dlg_<pane>.cpp beside this one).
#include "app/main_window/main_dlg.h"
#include "app/panes/setting_dlg.h"
#include "app/panes/device_list_dlg.h"
#include "app/panes/share_status_dlg.h"
#include "core/log.h"
#include "res/resource.h"

namespace quorvex::app {

// Device list (834), share status (838), settings (843), toolbar (836).
void CMainDlg::CreatePanes() {
  CreateDeviceList();
  m_pShareStatusDlg = new CShareStatusDlg(this);
  m_pShareStatusDlg->CreateModeless(IDD_SHARE_STATUS, m_hWnd);
  m_pShareStatusDlg->Show(SW_SHOW);
  m_pSettingDlg = std::make_unique<CSettingDlg>(this);
  if (!m_pSettingDlg->Create(m_hWnd)) m_pSettingDlg.reset();
  // toolbar
  CreateToolbarPane();
}

// The search ends first: its results would go to the list.
void CMainDlg::DestroyPanes() {
  StopSearchAndWait();
  LogPrint(0, "OnDestroy 3");
  DestroyDeviceList();
  if (m_pSettingDlg) m_pSettingDlg->DestroyWindow();
  LogPrint(0, "OnDestroy 4");
  LogPrint(0, "OnDestroy 5");
  DestroyToolbarPane();  // toolbar
  LogPrint(0, "OnDestroy 6");
  if (m_pShareStatusDlg != nullptr) {
    m_pShareStatusDlg->DestroyWindow();
    delete m_pShareStatusDlg;
    m_pShareStatusDlg = nullptr;
  }
  LogPrint(0, "OnDestroy 7");
}

void CMainDlg::ApplyPaneFontIndex(int index) {
  if (m_pDeviceListDlg != nullptr) m_pDeviceListDlg->SetImageOffset(index);
  if (m_pShareStatusDlg != nullptr) m_pShareStatusDlg->SetFonts();
  if (m_pSettingDlg) m_pSettingDlg->ApplyFonts(index);
  m_pToolbar->SetImageOffset(index);  // toolbar
}

// The panel area shows the device list (1) or the settings (2).
void CMainDlg::ShowPanelPane(int type, bool show) {
  if (type == 1 && m_pDeviceListDlg != nullptr) {
    m_pDeviceListDlg->SetDpiScaleCopy(m_fDPIScale);
    m_pDeviceListDlg->Show(show ? SW_SHOW : SW_HIDE);
    if (show) m_pDeviceListDlg->Relayout();
  }
  if (type == 2 && m_pSettingDlg) m_pSettingDlg->Show(show ? SW_SHOW : SW_HIDE);
}

}  // namespace quorvex::app
