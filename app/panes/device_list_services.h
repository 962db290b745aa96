// What the device list's entries ask of the device manager and the Wi-Fi
// manager, in one place, so that the list's own test program can stand in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "link/wifi/wifi_manager.h"

namespace quorvex::app {

class CDeviceListDlg;

// The connect pane on the list's top row: the typed address, Connect, Search
// and Clear.
class IConnectPane {
 public:
  virtual ~IConnectPane() = default;
  // Its window; null when it could not be made.
  virtual HWND Window() const = 0;
  // DPI image offset 0, 2, 4 or 6.
  virtual void SetImageOffset(int offset) = 0;
  // Off while a search or a typed-address connect runs.
  virtual void EnableButtons(bool enable) = 0;
  // Connects to this address as if it were typed and Connect clicked.
  virtual void ConnectTo(const char* address) = 0;
};

// The UDP connect request (message type 1024) to the base unit's port 20005.
void ListSendConnectRequest(const std::string& address);
// Whether the last scan of the drives found the dongle's volume with this
// record (1) or not (0); no drive is read here.
int ListDongleVolumeFound(std::uint16_t vid, std::uint16_t pid);
// The texts the Wi-Fi manager keeps from the dongle's record.
DongleRecordTexts ListDongleRecord();
// The connect pane, made and shown in the list's window (the list's own test
// program has none: null).
std::unique_ptr<IConnectPane> ListMakeConnectPane(CDeviceListDlg& list);

}  // namespace quorvex::app
