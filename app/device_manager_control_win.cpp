// The main window's handle on the process-wide device manager.
#include <atomic>
#include <memory>

#include "app/logic/background_calls.h"
#include "app/main_services.h"
#include "link/device_manager/device_manage.h"
#include "link/dongle/hid_manage.h"
#include "link/net/device_cmd.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"

namespace quorvex::app {

namespace {

class DeviceManagerControl : public IDeviceManagerControl {
 public:
  explicit DeviceManagerControl(bool presenceThread) : m_presenceThread(presenceThread) {}
  void Start(IDeviceHost* host) override {
    // The dongle-volume thread reports EVT_DONGLE_PRESENT through the manager
    // to the main window.
    if (m_presenceThread) {
      CDeviceManage::Instance().SetPresenceThread(
          [] { CUsbDevice::Instance().StartPresenceThread(CWifiManager::Instance()); },
          [] { CUsbDevice::Instance().StopPresenceThread(); });
    }
    // Made before the manager starts: the HID manager registers itself as the
    // command interface's dongle link, which that start needs to run the
    // dongle thread.
    CHidManage::Instance();
    CDeviceManage::Instance().SetHost(host);
    CDeviceManage::Instance().Start();
  }
  void Stop() override {
    // A send still waiting for its answer gives the wait up and ends while
    // the manager runs.
    m_abandonSends.store(true);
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
  void SendBasicInfo() override { CDeviceManage::Instance().SetBasicInfo(false, true); }
  void SendValue43(int value) override {
    // It waits for the base unit's answer: not on the GUI thread. The
    // manager is a static that goes at exit, so the stop waits for it.
    m_sends.Run([this, value] {
      const ScopedWaitAbandon letGo(&m_abandonSends);
      CDeviceManage::Instance().SendValue43(value);
    });
  }

 private:
  const bool m_presenceThread;
  std::atomic<bool> m_abandonSends{false};
  BackgroundCalls m_sends;
};

}  // namespace

std::unique_ptr<IDeviceManagerControl> CreateDeviceManagerControl(bool presenceThread) {
  return std::make_unique<DeviceManagerControl>(presenceThread);
}

}  // namespace quorvex::app
