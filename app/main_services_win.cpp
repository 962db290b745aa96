// The real collaborators of the main window.
#include "app/main_services.h"

#include <thread>

#include "app/ui/system_libs.h"
#include "core/usb_handles.h"
#include "link/device_cmd.h"
#include "link/device_manage.h"
#include "link/hid_device.h"
#include "link/usb_device.h"
#include "link/wifi_manager.h"

namespace quorvex::app {

namespace {

class DeviceManagerControl : public IDeviceManagerControl {
 public:
  void Start(IDeviceHost* host) override {
    // The dongle-volume thread reports EVT_DONGLE_PRESENT through the manager
    // to the main window.
    CDeviceManage::Instance().SetPresenceThread(
        [] { CUsbDevice::Instance().StartPresenceThread(CWifiManager::Instance()); },
        [] { CUsbDevice::Instance().StopPresenceThread(); });
    CDeviceManage::Instance().SetHost(host);
    CDeviceManage::Instance().Start();
  }
  void Stop() override {
    CDeviceManage::Instance().Stop();
    // The main dialog goes soon after; the manager outlives it.
    CDeviceManage::Instance().SetHost(nullptr);
  }
  void OnDeviceStatusChange(int status) override { CDeviceManage::Instance().OnDeviceStatusChange(status); }
  bool ModeratorLock() const override { return CDeviceManage::Instance().m_bModeratorLock.load() != 0; }
  void SetModeratorLock(int lock) override { CDeviceManage::Instance().m_bModeratorLock.store(lock); }
  int DeviceStatus() const override { return CDeviceManage::Instance().m_nDeviceStatus.load(); }
  void SetHdmiDongleState(int value) override { CDeviceManage::Instance().SetHdmiDongleState(false, value); }
  void SendValue43(int value) override {
    // It waits for the base unit's answer: not on the GUI thread. The
    // manager lives for the whole process.
    std::thread([value] { CDeviceManage::Instance().SendValue43(value); }).detach();
  }
};

}  // namespace

MainServices& GetMainServices() {
  static DeviceManagerControl deviceManager;
  static MainServices services = [] {
    MainServices s;
    s.deviceManager = &deviceManager;
    s.probeTransmitter = [] { return RunStartupProbe(CHidDevice::Instance(), CAppContext::Instance()); };
    s.monitorDpi = [](HMONITOR monitor) { return ui::EffectiveMonitorDpi(monitor); };
    s.closeFilesOnUsbDisk = [] { return CloseFilesOnUsbDisk(); };
    s.setHidPollPause = [](int flag) { CDeviceCmdApi::SetHidPollPause(flag); };
    s.closeWifiPrompt = [] { CWifiManager::Instance().ClosePwdDialog(); };
    return s;
  }();
  return services;
}

}  // namespace quorvex::app
