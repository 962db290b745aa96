/*
 * Decides which drive holds the dongle. FindDongleVolume walks C: to Z: and reads the record file
 * at the root of each removable or CD-ROM drive. It keeps a drive only when CheckMatchHardwareInfo
 * finds a present USB storage interface with the record's vendor and product ids, and for a disk
 * also its serial and device number. All system access goes through IUsbStorage.
 */
#include "core/usb_storage.h"

#include <cctype>

namespace quorvex {
namespace {

// The four hexadecimal digits after the first `tag` ("VID_" or "PID_").
std::optional<std::uint16_t> HexAfter(const std::string& text, const char* tag) {
  const auto at = text.find(tag);
  // The tag must match in case and needs four characters after it; the digits may be either case,
  // and any non-hex digit gives nothing. "VID_12aB" gives 0x12AB.
  if (at == std::string::npos || at + 8 > text.size()) return std::nullopt;
  std::uint16_t value = 0;
  for (std::size_t i = at + 4; i < at + 8; ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

}  // namespace

bool IsUsbDeviceId(const std::string& deviceId) {
  // The seven characters of "usb\vid", compared with the lowercased start of the id.
  static const char kPrefix[] = "usb\\vid";
  if (deviceId.size() < 7) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    if (std::tolower(static_cast<unsigned char>(deviceId[i])) != kPrefix[i]) return false;
  }
  return true;
}

int CheckMatchHardwareInfo(IUsbStorage& storage, char driveLetter, bool isCdRom, std::uint16_t vid,
                           std::uint16_t pid, const std::string& serial, std::string* driveKey) {
  char expectedDigit = 0;
  if (!isCdRom) {
    const auto number = storage.VolumeDeviceNumber(driveLetter);
    if (!number) return -1;
    // Drive E: on device number 12 gives "DUVO_E_12"; prefix, letter and underscore fill positions
    // 0 to 6, so key[7] is '1'.
    const std::string key = std::string("DUVO_") + driveLetter + "_" + std::to_string(*number);
    if (driveKey) *driveKey = key;
    expectedDigit = key[7];  // the first digit of the device number
  }
  for (const std::string& entry : storage.EnumUsbStorageInterfaces(isCdRom)) {
    const auto entryVid = HexAfter(entry, "VID_"), entryPid = HexAfter(entry, "PID_");
    if (!entryVid || !entryPid || *entryVid != vid || *entryPid != pid) continue;
    // A CD-ROM matches on the ids alone; serial and device number are not checked.
    if (isCdRom) return 0;
    if (!serial.empty()) {
      const auto slash = entry.rfind('\\');
      if (slash == std::string::npos || entry.compare(slash + 1, std::string::npos, serial) != 0) continue;
    }
    // Each entry starts with its interface's device number in decimal, so its first character is
    // compared with that first digit.
    if (!entry.empty() && entry[0] == expectedDigit) return 0;
  }
  return -1;
}

DongleScanResult FindDongleVolume(IUsbStorage& storage, std::uint16_t vid, std::uint16_t pid,
                                  const std::function<void(const std::string&, const ConnConfigRecord&)>& onRecord) {
  DongleScanResult result;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const DriveKind kind = storage.KindOf(letter);
    if (kind == DriveKind::kCdRom) result.cdRomSeen = true;
    if (kind != DriveKind::kRemovable && kind != DriveKind::kCdRom) continue;
    const std::string path = std::string(1, letter) + ":\\" + kConnConfigFileName;
    if (!storage.FileExists(path)) continue;
    const auto file = storage.ReadFile(path, kConnConfigMaxFileSize);
    auto record = file ? DecodeConnConfigFile(*file) : std::nullopt;
    // Each drive's record is read again every scan: its passwords do not stay
    // behind in freed memory.
    struct WipeRecord {
      std::optional<ConnConfigRecord>& record;
      ~WipeRecord() {
        if (record) WipeConnConfigSecrets(*record);
      }
    } wipe{record};
    if (!record) {
      result.refused = true;
      return result;
    }
    if (onRecord) onRecord(path, *record);
    if (CheckMatchHardwareInfo(storage, letter, kind == DriveKind::kCdRom, record->wVID, record->wPID,
                               record->szSerialNumber) != 0) {
      continue;
    }
    // A drive that passes the hardware check but names other ids is passed over and the scan goes
    // on.
    if ((vid == 0 && pid == 0) || (vid == record->wVID && pid == record->wPID)) {
      result.found = true;
      result.driveLetter = letter;
      result.record = *record;
      return result;
    }
  }
  return result;
}

}  // namespace quorvex
