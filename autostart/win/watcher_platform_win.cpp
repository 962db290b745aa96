// The watcher program's system: real drives, files, shell and raw input.
#include "autostart/win/autostart_win.h"
#include "autostart/win/watcher_platform.h"

namespace quorvex::autostart {

WatcherPlatform& GetWatcherPlatform() {
  static CWatcherSystemWin system;
  static WatcherPlatform platform{&system, &SystemUsbStorage(), RawInputDeviceIds};
  return platform;
}

}  // namespace quorvex::autostart
