// CMainDlg: its device list pane and what the list asks of the main dialog.
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/device_list_dlg.h"
#include "resource.h"

namespace quorvex::app {

// What the list needs of the main dialog, over the main dialog.
class MainDlgListOwner : public IDeviceListOwner {
 public:
  explicit MainDlgListOwner(CMainDlg& dlg) : m_dlg(dlg) {}

  void ConnectToDevice(bool connect, DeviceListEntry entry) override {
    QV_TEST_EVENT("list ConnectToDevice %d", connect ? 1 : 0);
    m_dlg.ConnectToDevice(connect ? entry.addressKey : 0, entry);
  }
  void StopSearch() override { m_dlg.m_bStopSearch.store(1); }
  int SearchRounds() const override { return m_dlg.m_nSearchRounds; }
  float Scale() const override { return m_dlg.m_fDPIScale; }
  int ImageOffset() const override { return m_dlg.m_nFontSizeIndex; }
  HFONT FontH1() const override { return m_dlg.m_font1.Get(); }
  HFONT FontH2() const override { return m_dlg.m_font2.Get(); }
  int FontHeight2() const override { return m_dlg.m_nFontH2; }
  const ui::DibSection* MemoryBackground() const override { return &m_dlg.m_memBackground; }
  HWND MainWindow() const override { return m_dlg.Hwnd(); }

 private:
  CMainDlg& m_dlg;
};

void CMainDlg::CreateDeviceList() {
  m_pListOwner = new MainDlgListOwner(*this);
  m_pDeviceListDlg = new CDeviceListDlg(m_pListOwner);
  if (!m_pDeviceListDlg->Create(m_hWnd)) return;
  m_pDeviceListDlg->Show(SW_HIDE);
}

void CMainDlg::DestroyDeviceList() {
  if (m_pDeviceListDlg != nullptr) {
    m_pDeviceListDlg->DestroyWindow();
    delete m_pDeviceListDlg;
    m_pDeviceListDlg = nullptr;
  }
  delete m_pListOwner;
  m_pListOwner = nullptr;
}

// The device manager's dispatch thread, before it switches the link to the
// transmitter. The list exists from before the device manager starts until
// after it stopped; the list lock guards what this reads.
bool CMainDlg::HasConnectedListEntry() const {
  return m_pDeviceListDlg != nullptr && m_pDeviceListDlg->HasConnectedItem() != 0;
}

// The connected entry keeps its notice flag, so the notice shows once for it.
void CMainDlg::MarkListEntryVersionNoticeShown() {
  if (m_pDeviceListDlg != nullptr) m_pDeviceListDlg->MarkVersionNoticeShown();
}

// Each entry's password prompt is closed.
void CMainDlg::DeviceListClosePasswordPrompts() {
  QV_TEST_EVENT("DeviceListClosePasswordPrompts");
  if (m_pDeviceListDlg != nullptr) m_pDeviceListDlg->CloseAllPrompts();
}

}  // namespace quorvex::app
