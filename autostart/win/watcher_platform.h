// What the watcher program takes from the system: the state machine's system,
// the drives and USB storage devices, and the ids of a raw-input device. The
// program has the system's (watcher_platform_win.cpp); its test build swaps
// the dongle's USB device for a simulated one (tests/autostart).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "autostart/logic/watcher_logic.h"
#include "core/usb_storage.h"

namespace quorvex::autostart {

struct WatcherPlatform {
  IWatcherSystem* system = nullptr;
  IUsbStorage* storage = nullptr;
  // The HID vendor and product id of a raw-input device; false when the
  // system cannot say (a removed device, or not a HID).
  std::function<bool(HANDLE device, std::uint32_t* vendorId, std::uint32_t* productId)> deviceIds;
};

// One definition per program.
WatcherPlatform& GetWatcherPlatform();

}  // namespace quorvex::autostart
