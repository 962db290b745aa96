// The dongle's record, through every program's reader. The first byte picks
// the form of the rest:
//   bit 0 clear  decrypted record bytes, to the record parsers directly;
//   bit 0 set    a whole record file;
//   bit 1 set    the rest is a clear record that is first made acceptable
//                (format version 1, its checksum), and, for a file, then
//                encrypted with the record key, as the dongle's maker does.
// Then the USB serial descriptor reader on the same bytes.
//
// A file goes to the Windows watcher's reader, the macOS watcher's reader and
// the main program's (the Wi-Fi manager's reader over a storage fake, with the
// dongle identity it hands on). They must agree with one another, and a
// record read, written back from its fields and read again gives the same
// fields: parse, fields, parse again is stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "autostart/logic/watcher_logic.h"
#include "autostart/mac/dongle_record.h"
#include "autostart/mac/usb_device.h"
#include "core/conn_config.h"
#include "core/text.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "support/dongle_fixture.h"

namespace {

using namespace quorvex;
namespace f = conn_config;

constexpr char kRecordPath[] = "E:\\.ConnConfig";

// The record written back from its fields, the way the maker lays it out.
test::RecordBytes WriteBack(const ConnConfigRecord& r) {
  test::RecordBytes out;
  out.b.assign(kConnConfigRecordSize, 0);
  out.U16(f::kFormatVersion, r.wFormatVersion);
  out.Text(f::kReceiverName, f::kReceiverNameLen, r.szReceiverName, 2);
  out.Text(f::kWifiSsid, f::kWifiSsidLen, r.szWifiSsid, 2);
  out.Text(f::kAdminPwd, f::kAdminPwdLen, r.szAdminPwd, 1);
  out.Text(f::kWifiKey, f::kWifiKeyLen, r.szWifiKey, 1);
  out.Text(f::kSerialNumber, f::kSerialNumberLen, r.szSerialNumber, 1);
  out.Text(f::kSpare, f::kSpareLen, r.szSpare, 1);
  out.Text(f::kWindowsExePath, f::kWindowsExePathLen, r.szWindowsExePath, 1);
  out.Text(f::kMacOSExePath, f::kMacOSExePathLen, r.szMacOSExePath, 1);
  out.U16(f::kVID, r.wVID);
  out.U16(f::kPID, r.wPID);
  return out.Seal();
}

bool SameTexts(const ConnConfigRecord& a, const ConnConfigRecord& b) {
  return a.szReceiverName == b.szReceiverName && a.szWifiSsid == b.szWifiSsid && a.szAdminPwd == b.szAdminPwd &&
         a.szWifiKey == b.szWifiKey && a.szSerialNumber == b.szSerialNumber && a.szSpare == b.szSpare &&
         a.szWindowsExePath == b.szWindowsExePath && a.szMacOSExePath == b.szMacOSExePath && a.wVID == b.wVID &&
         a.wPID == b.wPID;
}

bool SameRecord(const ConnConfigRecord& a, const ConnConfigRecord& b) {
  return SameTexts(a, b) && a.wFormatVersion == b.wFormatVersion && a.byAdminPwdLen == b.byAdminPwdLen &&
         a.byWifiKeyLen == b.byWifiKeyLen && a.bySerialNumberLen == b.bySerialNumberLen &&
         a.bySpareLen == b.bySpareLen && a.dwChecksum == b.dwChecksum;
}

// The decrypted record's fields, written back, encrypted and read again.
void CheckStable(const ConnConfigRecord& first) {
  const std::vector<std::uint8_t> file = WriteBack(first).Encrypt();
  const auto again = DecryptConnConfigFile(file);
  if (!again) __builtin_trap();
  const auto second = ParseConnConfigFields(again->data(), again->size());
  if (!second || !SameTexts(first, *second)) __builtin_trap();
  const auto third = ParseConnConfigFields(WriteBack(*second).b.data(), kConnConfigRecordSize);
  if (!third || !SameRecord(*second, *third)) __builtin_trap();
}

void CheckFile(const std::vector<std::uint8_t>& file) {
  static test::FakeStorage storage;
  static CUsbDevice usb;
  static CWifiManager wifi(storage, usb);
  storage.files[kRecordPath] = file;
  storage.reads.clear();
  wifi.SetRecordPath(kRecordPath);
  const int read = wifi.ReadConfigFileInfo();
  const DongleRecordTexts texts = wifi.RecordTexts();

  const auto plain = DecryptConnConfigFile(file);
  const auto fields = plain ? ParseConnConfigFields(plain->data(), plain->size()) : std::nullopt;
  const auto main = DecodeConnConfigFile(file);
  const auto watcher = autostart::DecodeWatcherRecord(file);
  const auto mac = macwatch::DecodeMacDongleFile(file);

  // The main program takes a record only with both names; the watchers with any.
  if ((read == 0) != main.has_value() || watcher.has_value() != fields.has_value() ||
      mac.has_value() != fields.has_value() || (main && !fields))
    __builtin_trap();
  if (!fields) return;
  if (watcher->serialNumber != fields->szSerialNumber || watcher->windowsExePath != fields->szWindowsExePath ||
      watcher->macOSExePath != fields->szMacOSExePath || watcher->vid != fields->wVID || watcher->pid != fields->wPID)
    __builtin_trap();
  if (mac->serialNumber != fields->szSerialNumber || mac->macOSExePath != fields->szMacOSExePath ||
      mac->vendorId != fields->wVID || mac->productId != fields->wPID)
    __builtin_trap();
  CheckStable(*fields);
  if (!main) return;

  // What the main program keeps of it, and hands to the dongle identity.
  const std::string serial = main->bySerialNumberLen != 0 ? Utf8ToAnsi(main->szSerialNumber) : std::string();
  if (texts.receiverName != Utf8ToAnsi(main->szReceiverName) || texts.wifiSsidUtf8 != main->szWifiSsid ||
      texts.wifiKeyUtf8 != (main->byWifiKeyLen != 0 ? main->szWifiKey : std::string()) ||
      texts.serialNumber != serial || texts.recordPath != kRecordPath || usb.VendorId() != main->wVID ||
      usb.ProductId() != main->wPID || usb.WindowsExePath() != main->szWindowsExePath ||
      usb.MacOSExePath() != main->szMacOSExePath)
    __builtin_trap();
  usb.SetFound(1);
  if (usb.GetSerialNumber() != serial) __builtin_trap();
  usb.SetFound(0);
}

// Version 1 and the checksum, so that the fields behind them are reached.
void MakeAcceptable(std::vector<std::uint8_t>& record) {
  if (record.size() < kConnConfigRecordSize) record.resize(kConnConfigRecordSize, 0);
  record[f::kFormatVersion] = 1;
  record[f::kFormatVersion + 1] = 0;
  const std::uint32_t sum = ConnConfigChecksum(record.data());
  for (int i = 0; i < 4; ++i) record[f::kChecksum + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool isFile = (data[0] & 1) != 0;
  const bool acceptable = (data[0] & 2) != 0;
  // An exact-size copy so that ASan sees any read past the record.
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (acceptable) MakeAcceptable(bytes);
  if (!isFile) {
    const auto r = ParseConnConfigRecord(bytes.data(), bytes.size());
    if (r && (r->szReceiverName.size() > 64 || r->szWifiSsid.size() > 64)) __builtin_trap();
    const auto fields = ParseConnConfigFields(bytes.data(), bytes.size());
    if (r && (!fields || !SameRecord(*r, *fields))) __builtin_trap();
    const auto mac = macwatch::ParseMacDongleRecord(bytes.data(), bytes.size());
    if (mac && (mac->serialNumber.size() > 64 || mac->macOSExePath.size() > 64)) __builtin_trap();
    if (mac.has_value() != fields.has_value()) __builtin_trap();
    if (fields) CheckStable(*fields);
  } else if (acceptable) {
    test::RecordBytes record;
    record.b = bytes;
    std::size_t fileSize = (bytes.size() + 15) / 16 * 16;
    if (fileSize > kConnConfigMaxFileSize) fileSize = kConnConfigMaxFileSize;
    CheckFile(record.Encrypt(fileSize));
  } else {
    CheckFile(bytes);
  }
  if (macwatch::SerialFromStringDescriptor(bytes).size() > 127) __builtin_trap();
  return 0;
}
