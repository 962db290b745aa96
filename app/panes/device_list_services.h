// What the device list's entries ask of the device manager and the Wi-Fi
// manager, in one place, so that the list's own test program can stand in.
#pragma once

#include <cstdint>
#include <string>

#include "link/wifi/wifi_manager.h"

namespace quorvex::app {

// The UDP connect request (message type 1024) to the base unit's port 20005.
void ListSendConnectRequest(const std::string& address);
// Whether the dongle's volume with this record is present (1) or not (0).
int ListFindDongleVolume(std::uint16_t vid, std::uint16_t pid);
// The texts the Wi-Fi manager keeps from the dongle's record.
DongleRecordTexts ListDongleRecord();

}  // namespace quorvex::app
