#include "app/panes/device_list_services.h"

#include "link/device_manager/device_manage.h"

namespace quorvex::app {

void ListSendConnectRequest(const std::string& address) { CDeviceManage::Instance().SendUdpConnectRequest(address); }

int ListFindDongleVolume(std::uint16_t vid, std::uint16_t pid) {
  return CWifiManager::Instance().FindUDiskDevice(vid, pid, false);
}

DongleRecordTexts ListDongleRecord() { return CWifiManager::Instance().RecordTexts(); }

}  // namespace quorvex::app
