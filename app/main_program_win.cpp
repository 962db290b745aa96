// What only the release program links: its services over the real system,
// the one Wi-Fi manager over the real drive and Wi-Fi service, and no
// listener for the test build's events. The test build links its own
// (tests/app/main_test_services_win.cpp).
#include "app/main_services.h"
#include "app/main_test_event.h"
#include "core/usb_storage.h"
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
  static CWifiManager manager(SystemUsbStorage(), CUsbDevice::Instance(), SystemWlanApi());
  return manager;
}

}  // namespace quorvex
