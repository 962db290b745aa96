// The real collaborators of the main window.
#include "app/main_services.h"

#include "app/share_workers.h"
#include "app/ui/system_libs.h"
#include "core/usb_handles.h"
#include "link/device_cmd.h"
#include "link/device_manage.h"
#include "link/hid_device.h"
#include "link/hid_manage.h"
#include "link/net_client.h"
#include "link/usb_device.h"
#include "link/wifi_manager.h"

namespace quorvex::app {

MainServices& GetMainServices() {
  static const std::unique_ptr<IDeviceManagerControl> deviceManager = CreateDeviceManagerControl(true);
  static std::unique_ptr<IShareWorkerFactory> shareWorkers = CreateMediaShareWorkers();
  static std::unique_ptr<IShareDevice> shareDevice = CreateDeviceManagerShareLink(CDeviceManage::Instance());
  static MainServices services = [] {
    MainServices s;
    s.deviceManager = deviceManager.get();
    s.probeTransmitter = [] { return RunStartupProbe(CHidDevice::Instance(), CAppContext::Instance()); };
    s.monitorDpi = [](HMONITOR monitor) { return ui::EffectiveMonitorDpi(monitor); };
    s.closeFilesOnUsbDisk = [] { return CloseFilesOnUsbDisk(); };
    s.setHidPollPause = [](int flag) { CDeviceCmdApi::SetHidPollPause(flag); };
    // The roaming folder, the system's code check and the program's own texts.
    s.viewerOptions = [] { return PeerScopeOptions{}; };
    s.connectTarget = [] { return CDeviceManage::Instance().ConnectTarget(); };
    s.askUnitAddress = [] { return CDeviceManage::Instance().GetTcrIp(); };
    s.pcAddress = [](bool sharing) {
      return sharing ? CNetClient::Instance().LocalIp() : CHidManage::Instance().LocalIpString();
    };
    s.shareWorkers = shareWorkers.get();
    s.shareDevice = shareDevice.get();
    s.closeWifiPrompt = [] { CWifiManager::Instance().ClosePwdDialog(); };
    return s;
  }();
  return services;
}

}  // namespace quorvex::app
