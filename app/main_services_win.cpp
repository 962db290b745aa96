// The real collaborators of the main window.
#include "app/main_services.h"

#include "app/share_workers.h"
#include "app/ui/system_libs.h"
#include "core/secure_wipe.h"
#include "core/usb_handles.h"
#include "link/net/device_cmd.h"
#include "core/text.h"
#include "link/device_manager/device_manage.h"
#include "link/net/device_search.h"
#include "link/preview/remote_input.h"
#include "link/dongle/hid_device.h"
#include "link/dongle/hid_manage.h"
#include "link/net/net_client.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"

namespace quorvex::app {

namespace {

// Discovery on every local network.
class SystemDiscovery : public IUnitDiscovery {
 public:
  // Each method forwards to the process-wide CDeviceSearch, so every SystemDiscovery shares one
  // search and one list of found records.
  void SetSink(IDeviceFoundSink* sink) override { CDeviceSearch::Instance().SetDeviceFoundSink(sink); }
  void Start() override { CDeviceSearch::Instance().StartSearchDevice(); }
  void Stop() override { CDeviceSearch::Instance().StopSearchDevice(); }
  void Take(std::vector<DeviceInfo>& records) override { CDeviceSearch::Instance().TakeDeviceList(records); }
};

// Builds the record from the Wi-Fi manager's texts and the USB device's identity; only the two
// names are converted, so that they compare with the UTF-8 discovery records.
AutoConnectRecord DongleRecordForSearch() {
  DongleRecordTexts texts = CWifiManager::Instance().RecordTexts();
  AutoConnectRecord record;
  // Names compare with the discovery records' UTF-8; credentials go as the record has them.
  record.receiverName = AnsiToUtf8(texts.receiverName);
  record.wifiSsid = AnsiToUtf8(texts.wifiSsid);
  record.adminPassword = texts.adminPassword;
  record.wifiKey = texts.wifiKey;
  CUsbDevice& usb = CUsbDevice::Instance();
  record.dongleVid = usb.VendorId();
  record.donglePid = usb.ProductId();
  record.dongleSerial = usb.GetSerialNumber();
  // The plain copies left in `texts`, including the UTF-8 key that the record never takes, are
  // wiped before `texts` goes out of scope; the record keeps its own copies.
  SecureWipe(texts.adminPassword);
  SecureWipe(texts.wifiKey);
  SecureWipe(texts.wifiKeyUtf8);
  return record;
}

}  // namespace

// The three statics below are made on the first call only and kept for the process, so every
// MainServices returned points at the same device manager, share workers and share link; passing
// true has the dongle-volume thread run too.
MainServices SystemMainServices() {
  static const std::unique_ptr<IDeviceManagerControl> deviceManager = CreateDeviceManagerControl(true);
  static std::unique_ptr<IShareWorkerFactory> shareWorkers = CreateMediaShareWorkers();
  static std::unique_ptr<IShareDevice> shareDevice = CreateDeviceManagerShareLink(CDeviceManage::Instance());
  MainServices s;
  s.socketLayer = &SystemSocketLayer();
  s.deviceManager = deviceManager.get();
  s.probeTransmitter = [] { return RunStartupProbe(CHidDevice::Instance(), CAppContext::Instance()); };
  s.monitorDpi = [](HMONITOR monitor) { return ui::EffectiveMonitorDpi(monitor); };
  s.closeFilesOnUsbDisk = [](const std::atomic<bool>& givenUp) { return CloseFilesOnUsbDisk(&givenUp); };
  s.setHidPollPause = [](int flag) { CDeviceCmdApi::SetHidPollPause(flag); };
  // The roaming folder, the system's code check and the program's own texts.
  s.viewerOptions = [] { return PeerScopeOptions{}; };
  s.connectTarget = [] { return CDeviceManage::Instance().ConnectTarget(); };
  s.askUnitAddress = [] { return CDeviceManage::Instance().GetTcrIp(); };
  // While sharing, the address is the network client's local one; otherwise it is the dongle HID
  // manager's string.
  s.pcAddress = [](bool sharing) {
    return sharing ? CNetClient::Instance().LocalIp() : CHidManage::Instance().LocalIpString();
  };
  s.shareWorkers = shareWorkers.get();
  s.shareDevice = shareDevice.get();
  s.closeWifiPrompt = [] { CWifiManager::Instance().ClosePwdDialog(); };
  static SystemDiscovery discovery;
  s.discovery = &discovery;
  // The target is stored before the command goes out; any non-zero key sends 1 (connect), key 0
  // sends 0 (disconnect).
  s.connectUnit = [](std::uint32_t key, const DeviceInfo& unit) {
    CDeviceManage::Instance().SetConnectTarget(unit);
    CDeviceCmdApi::Connect(key != 0 ? 1 : 0, unit.szIpAddress);
  };
  s.receiverFeatures = [] {
    const CDeviceManage& dm = CDeviceManage::Instance();
    // Each flag lands on its own bit: split 2, toggle 8, viewer 16, automatic share 64; with split
    // and viewer on, the result is 2 | 16 = 18.
    return (dm.m_bSplitButtonEnabled.load() << 1) | (dm.m_bToggleButtonEnabled.load() << 3) |
           (dm.m_bPeerScopeEnabled.load() << 4) | (dm.m_bAutoShareEnabled.load() << 6);
  };
  s.dongleRecord = [] { return DongleRecordForSearch(); };
  s.dongleVolumePresent = [] { return CUsbDevice::Instance().FoundFlag() != 0; };
  s.connectWifi = [](int mode) { return CWifiManager::Instance().ConnectWiFi(mode); };
  s.sendPageKey = [](int key) { CRemoteInput::Instance().SendPageKey(key); };
  // dpiTickCount, virtualDisplay, boxShown and boxEnded stay empty, so GetTickCount, the system's
  // display device and no box listener apply.
  return s;
}

}  // namespace quorvex::app
