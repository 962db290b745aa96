// The Wi-Fi manager keeps the texts of the dongle's configuration record: the
// receiver it pairs with, that receiver's Wi-Fi network and key, and the
// administrator password for the automatic connection. It also scans the
// drives for the dongle's volume.
#pragma once

#include <cstdint>
#include <string>

#include "core/conn_config.h"
#include "core/usb_storage.h"

namespace quorvex {

class CUsbDevice;

// The record texts (ANSI), as one copy taken under the dongle lock.
struct DongleRecordTexts {
  std::string receiverName, wifiSsid, adminPassword, wifiKey, spare, serialNumber, recordPath;
};

class CWifiManager {
 public:
  static CWifiManager& Instance();
  CWifiManager(IUsbStorage& storage, CUsbDevice& usb);
  CWifiManager(const CWifiManager&) = delete;
  CWifiManager& operator=(const CWifiManager&) = delete;

  // Scans C: to Z: for the dongle's volume. vid and pid 0 accept any record;
  // with `cdRomMark` a CD-ROM drive met on the way sets the dongle's CD-ROM
  // flag. Returns 1 when found, else 0.
  int FindUDiskDevice(std::uint16_t vid, std::uint16_t pid, bool cdRomMark);
  // Reads the record at the stored record path: 0 read, -1 refused.
  int ReadConfigFileInfo();
  void SetRecordPath(const std::string& path);

  DongleRecordTexts RecordTexts() const;

 private:
  // The caller holds the dongle lock.
  void ApplyRecord(const std::string& path, const ConnConfigRecord& record);

  IUsbStorage& m_storage;
  CUsbDevice& m_usb;
  DongleRecordTexts m_texts;  // guarded by the dongle's lock
};

}  // namespace quorvex
