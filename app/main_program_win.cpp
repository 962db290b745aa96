// What only the release program links: its services over the real system,
// the one Wi-Fi manager over the real drive and Wi-Fi service, and no
// listener for the test build's events. The test build links its own
// (tests/app/main_test_services_win.cpp).
#include <filesystem>
#include <memory>

#include "app/main_services.h"
#include "app/main_test_event.h"
#include "app/panes/message_box_dlg.h"
#include "core/usb_storage.h"
#include "link/wifi/manual_profiles.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "link/wifi/wlan_api.h"

namespace quorvex::app {

MainServices& GetMainServices() {
  static MainServices services = SystemMainServices();
  return services;
}

bool MainTestEventsOn() { return false; }
void MainTestEvent(const char*, ...) {}

}  // namespace quorvex::app

namespace quorvex {

CWifiManager& CWifiManager::Instance() {
  static CWifiManager& manager = []() -> CWifiManager& {
    static CWifiManager system(SystemUsbStorage(), CUsbDevice::Instance(), SystemWlanApi());
    // The profiles a join switched to manual outlive a run that could not
    // switch them back.
    const std::wstring folder = app::CarriedFileFolder();
    if (!folder.empty()) {
      system.SetManualProfileStore(
          std::make_unique<FileManualProfileStore>(std::filesystem::path(folder) / kManualProfilesFileName));
    }
    return system;
  }();
  return manager;
}

}  // namespace quorvex
