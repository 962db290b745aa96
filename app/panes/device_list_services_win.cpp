/*
 * Routes the device list's service calls to the app's single managers: the UDP connect request,
 * the last USB scan, the Wi-Fi manager's dongle record, and a connect pane built on
 * CDeviceSearchDlg.
 */
#include "app/panes/device_list_services.h"

#include "app/panes/device_list_dlg.h"
#include "app/panes/device_search_dlg.h"
#include "link/device_manager/device_manage.h"
#include "link/wifi/usb_device.h"
#include "resource.h"

namespace quorvex::app {

void ListSendConnectRequest(const std::string& address) { CDeviceManage::Instance().SendUdpConnectRequest(address); }

int ListDongleVolumeFound(std::uint16_t vid, std::uint16_t pid) {
  return CUsbDevice::Instance().LastScanFound(vid, pid) ? 1 : 0;
}

DongleRecordTexts ListDongleRecord() { return CWifiManager::Instance().RecordTexts(); }

namespace {

class ConnectPane final : public IConnectPane {
 public:
  explicit ConnectPane(CDeviceListDlg& list) : m_pane(&list) {
    // The pane is shown only if it could be created; otherwise Window reports null.
    if (m_pane.CreateModeless(IDD_CONNECT_PANE, list.Hwnd())) m_pane.Show(SW_SHOW);
  }
  ~ConnectPane() override { m_pane.DestroyWindow(); }

  HWND Window() const override { return m_pane.IsBound() ? m_pane.Hwnd() : nullptr; }
  void SetImageOffset(int offset) override { m_pane.SetImageOffset(offset); }
  void EnableButtons(bool enable) override { m_pane.EnableButtons(enable); }
  // Goes through the pane's own OnConnect, so the address is checked like typed text. The edit is
  // emptied afterwards so the address does not stay in the box.
  void ConnectTo(const char* address) override {
    HWND edit = m_pane.GetItem(IDC_SEARCH_ADDRESS);
    ::SetWindowTextA(edit, address);
    m_pane.OnConnect();
    ::SetWindowTextW(edit, L"");
  }

 private:
  CDeviceSearchDlg m_pane;
};

}  // namespace

std::unique_ptr<IConnectPane> ListMakeConnectPane(CDeviceListDlg& list) { return std::make_unique<ConnectPane>(list); }

}  // namespace quorvex::app
