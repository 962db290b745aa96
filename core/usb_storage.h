// The drives and USB storage devices of the PC, as the dongle's record reader
// and identity rule see them; Windows asks the system (usb_storage_win.cpp),
// tests give a fake device tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/conn_config.h"

namespace quorvex {

enum class DriveKind { kNone, kRemovable, kFixed, kCdRom, kOther };

class IUsbStorage {
 public:
  virtual ~IUsbStorage() = default;
  virtual DriveKind KindOf(char driveLetter) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // The whole file; nothing when it cannot be read or exceeds maxBytes.
  virtual std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t maxBytes) = 0;
  // The storage device number of the drive's volume; nothing when the volume
  // cannot be opened for reading and writing, 0 when the query fails.
  virtual std::optional<std::uint32_t> VolumeDeviceNumber(char driveLetter) = 0;
  // One text per present disk (or CD-ROM) interface on USB: its storage device
  // number in decimal, then the parent's device id "USB\VID_xxxx&PID_yyyy\serial".
  virtual std::vector<std::string> EnumUsbStorageInterfaces(bool cdrom) = 0;
};

// "USB\VID" at the start, compared without regard to case.
bool IsUsbDeviceId(const std::string& deviceId);

// 0 when the drive belongs to the USB device with these ids (and serial, when
// not empty), -1 otherwise. `driveKey` receives "DUVO_<letter>_<number>" for a
// disk drive.
int CheckMatchHardwareInfo(IUsbStorage& storage, char driveLetter, bool isCdRom, std::uint16_t vid,
                           std::uint16_t pid, const std::string& serial, std::string* driveKey = nullptr);

struct DongleScanResult {
  bool found = false;
  bool refused = false;  // a record could not be read: the scan stopped there
  char driveLetter = 0;
  bool cdRomSeen = false;
  ConnConfigRecord record;
};

// Scans C: to Z: for a removable or CD-ROM drive whose root holds a good record
// that matches its USB device, and, unless vid and pid are both 0, whose record
// names these ids. `onRecord` sees each record read (path, record), matched or
// not. A refused record ends the scan.
DongleScanResult FindDongleVolume(IUsbStorage& storage, std::uint16_t vid, std::uint16_t pid,
                                  const std::function<void(const std::string&, const ConnConfigRecord&)>& onRecord);

#if defined(_WIN32)
IUsbStorage& SystemUsbStorage();
#endif

}  // namespace quorvex
