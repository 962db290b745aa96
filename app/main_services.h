// What the main window takes from the rest of the program through small
// interfaces, so that a test build can put fakes in: the device manager's
// start and stop, the transmitter probe, the monitor's DPI, closing our own
// files on USB disks and the dongle poll pause.
#pragma once

#include <windows.h>

#include <functional>

#include "link/app_context.h"

namespace quorvex {
class IDeviceHost;
}

namespace quorvex::app {

class IDeviceManagerControl {
 public:
  virtual ~IDeviceManagerControl() = default;
  // Hands the main window over, then starts the manager's threads.
  virtual void Start(IDeviceHost* host) = 0;
  virtual void Stop() = 0;
  virtual void OnDeviceStatusChange(int status) = 0;
  virtual bool ModeratorLock() const = 0;
  // The event hub's calls, on the GUI thread; none waits for the base unit.
  virtual void SetModeratorLock(int lock) = 0;
  virtual int DeviceStatus() const = 0;
  virtual void SetHdmiDongleState(int value) = 0;
  virtual void SendValue43(int value) = 0;
};

struct MainServices {
  IDeviceManagerControl* deviceManager = nullptr;
  // The start-up probe of the transmitter (link object, then the context's probe).
  std::function<StartupProbeResult()> probeTransmitter;
  // The monitor's effective DPI; 0 when it cannot be asked (the screen DC's
  // LOGPIXELSX is used then).
  std::function<UINT(HMONITOR)> monitorDpi;
  std::function<int()> closeFilesOnUsbDisk;
  std::function<void(int)> setHidPollPause;
  // Closes the Wi-Fi password prompt when it is open.
  std::function<void()> closeWifiPrompt;
};

// One definition per program: the real services, or a test build's fakes.
MainServices& GetMainServices();

}  // namespace quorvex::app
