// What the main window takes from the rest of the program through small
// interfaces, so that a test build can put fakes in: the device manager's
// start and stop, the transmitter probe, the monitor's DPI, closing our own
// files on USB disks and the dongle poll pause.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/search_logic.h"
#include "app/viewer/peer_scope.h"
#include "link/dongle/app_context.h"
#include "link/shared/device_info.h"

namespace quorvex {
class IDeviceHost;
class IDeviceFoundSink;
}

namespace quorvex::app {

class IShareWorkerFactory;
class IShareDevice;
class IVirtualDisplay;

class IDeviceManagerControl {
 public:
  virtual ~IDeviceManagerControl() = default;
  // Hands the main window over, then starts the manager's threads.
  virtual void Start(IDeviceHost* host) = 0;
  virtual void Stop() = 0;
  virtual void OnDeviceStatusChange(int status) = 0;
  virtual bool ModeratorLock() const = 0;
  // The link to the base unit is at least connected.
  virtual bool IsConnected() const = 0;
  // The last version check found this program older than the base unit wants.
  virtual bool ProgramVersionMismatch() const = 0;
  // The base unit is of the second model (its download page has no port).
  virtual bool SecondModelReceiver() const = 0;
  // Marks the connect target's version notice shown; false when it already was.
  virtual bool MarkVersionNoticeShown() = 0;
  // The event hub's calls, on the GUI thread; none waits for the base unit.
  virtual void SetModeratorLock(int lock) = 0;
  virtual int DeviceStatus() const = 0;
  virtual void SetHdmiDongleState(int value) = 0;
  virtual void SendValue43(int value) = 0;
  // Timer 2103: the user's name once more after the link-up's send failed;
  // queued, not waited for.
  virtual void SendBasicInfo() = 0;
};

// The socket layer's start and end (WSAStartup and WSACleanup), which the
// program's start goes through; a test build can put in one that fails.
class ISocketLayer {
 public:
  virtual ~ISocketLayer() = default;
  // 0 when the layer started, else the system's error code.
  virtual int Start() = 0;
  // Only after a Start that returned 0.
  virtual void End() = 0;
};

// Winsock 2.2.
ISocketLayer& SystemSocketLayer();

// ---- search and connect ----
// Finding base units: the real program's is the discovery of every local
// network; a test build that is not on a network of its own has a fake.
class IUnitDiscovery {
 public:
  virtual ~IUnitDiscovery() = default;
  virtual void SetSink(IDeviceFoundSink* sink) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Appends the records found and forgets them.
  virtual void Take(std::vector<DeviceInfo>& records) = 0;
};

struct MainServices {
  ISocketLayer* socketLayer = nullptr;  // null: SystemSocketLayer()
  IDeviceManagerControl* deviceManager = nullptr;
  // The start-up probe of the transmitter (link object, then the context's probe).
  std::function<StartupProbeResult()> probeTransmitter;
  // The monitor's effective DPI; 0 when it cannot be asked (the screen DC's
  // LOGPIXELSX is used then).
  std::function<UINT(HMONITOR)> monitorDpi;
  // The milliseconds the DPI change rule compares; unset: GetTickCount.
  std::function<DWORD()> dpiTickCount;
  // Runs on a worker; closes nothing more once `givenUp` is set.
  std::function<int(const std::atomic<bool>& givenUp)> closeFilesOnUsbDisk;
  std::function<void(int)> setHidPollPause;
  // The peer-scope viewer: how the one viewer of the program is made at
  // start-up; the device manager's connect target; the base unit's address as
  // it reports it (asked over the link); this PC's address as the base unit
  // sees it (the network client's while sharing, else the dongle's).
  std::function<PeerScopeOptions()> viewerOptions;
  std::function<DeviceInfo()> connectTarget;
  std::function<std::string()> askUnitAddress;
  std::function<std::string(bool sharing)> pcAddress;
  // The share's media workers and the device manager's side of a share.
  IShareWorkerFactory* shareWorkers = nullptr;
  IShareDevice* shareDevice = nullptr;
  // Closes the Wi-Fi password prompt when it is open.
  std::function<void()> closeWifiPrompt;
  // The virtual-display driver's device of the extended screen; empty: the system's.
  std::function<std::unique_ptr<IVirtualDisplay>()> virtualDisplay;

  // ---- search and connect ----
  IUnitDiscovery* discovery = nullptr;  // null: a search finds nothing
  // The device manager's connect target and connect (key 0: disconnect).
  std::function<void(std::uint32_t key, const DeviceInfo& unit)> connectUnit;
  // The linked base unit's feature bits (1 split, 3 toggle, 4 viewer, 6 automatic share).
  std::function<int()> receiverFeatures;
  // The dongle's configuration record (texts in UTF-8) and whether its volume is present.
  std::function<AutoConnectRecord()> dongleRecord;
  std::function<bool()> dongleVolumePresent;
  // The automatic Wi-Fi join (GUI thread; may run the key prompt modally).
  std::function<int(int mode)> connectWifi;
  // Page keys asked by the base unit: 1 down, 2 up.
  std::function<void(int key)> sendPageKey;

  // ---- message boxes ----
  // A box of this mode is shown (its window) and a box of the hub's has
  // ended; empty: nobody is told.
  std::function<void(HWND box, int mode)> boxShown;
  std::function<void()> boxEnded;
};

// The real device manager (CDeviceManage::Instance). presenceThread: its
// dongle-volume thread runs too.
std::unique_ptr<IDeviceManagerControl> CreateDeviceManagerControl(bool presenceThread);

// One definition per program: the real services, or a test build's fakes.
MainServices& GetMainServices();
// The real services (main_services_win.cpp). The process-wide Wi-Fi manager
// (CWifiManager::Instance) is defined per program beside GetMainServices.
MainServices SystemMainServices();

}  // namespace quorvex::app
