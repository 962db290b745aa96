// The real collaborators of the main window.
#include "app/main_services.h"

#include <thread>

#include "app/logic/background_calls.h"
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
    // A send still waiting for its answer ends while the manager runs.
    m_sends.WaitAll();
    CDeviceManage::Instance().Stop();
    // The main dialog goes soon after; the manager outlives it.
    CDeviceManage::Instance().SetHost(nullptr);
  }
  void OnDeviceStatusChange(int status) override { CDeviceManage::Instance().OnDeviceStatusChange(status); }
  bool ModeratorLock() const override { return CDeviceManage::Instance().m_bModeratorLock.load() != 0; }
  bool IsConnected() const override {
    return CDeviceManage::Instance().m_nDeviceStatus.load() >= DEVICE_STATUS_CONNECTED;
  }
  bool ProgramVersionMismatch() const override { return CDeviceManage::Instance().m_bPcVersionMismatch.load() != 0; }
  bool SecondModelReceiver() const override { return CDeviceManage::Instance().m_bModel2Receiver.load() != 0; }
  bool MarkVersionNoticeShown() override { return CDeviceManage::Instance().MarkTargetVersionNoticeShown(); }
  void SetModeratorLock(int lock) override { CDeviceManage::Instance().m_bModeratorLock.store(lock); }
  int DeviceStatus() const override { return CDeviceManage::Instance().m_nDeviceStatus.load(); }
  void SetHdmiDongleState(int value) override { CDeviceManage::Instance().SetHdmiDongleState(false, value); }
  void SendValue43(int value) override {
    // It waits for the base unit's answer: not on the GUI thread. The
    // manager is a static that goes at exit, so the stop waits for it.
    m_sends.Run([value] { CDeviceManage::Instance().SendValue43(value); });
  }

 private:
  BackgroundCalls m_sends;
};

}  // namespace

MainServices& GetMainServices() {
  static DeviceManagerControl deviceManager;
  static std::unique_ptr<IShareWorkerFactory> shareWorkers = CreateMediaShareWorkers();
  static std::unique_ptr<IShareDevice> shareDevice = CreateDeviceManagerShareLink(CDeviceManage::Instance());
  static MainServices services = [] {
    MainServices s;
    s.deviceManager = &deviceManager;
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
