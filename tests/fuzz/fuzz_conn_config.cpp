// The dongle record readers (the Windows programs' and the macOS watcher's) on
// arbitrary bytes: the decrypted-record parsers directly (first byte even) and
// the whole file path (first byte odd); the USB serial descriptor too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "autostart/mac/dongle_record.h"
#include "autostart/mac/usb_device.h"
#include "core/conn_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    // An exact-size copy so that ASan sees any read past the record.
    std::vector<std::uint8_t> record(data + 1, data + size);
    const auto r = quorvex::ParseConnConfigRecord(record.data(), record.size());
    if (r && (r->szReceiverName.size() > 64 || r->szWifiSsid.size() > 64)) __builtin_trap();
    const auto mac = quorvex::macwatch::ParseMacDongleRecord(record.data(), record.size());
    if (mac && (mac->serialNumber.size() > 64 || mac->macOSExePath.size() > 64)) __builtin_trap();
    if (quorvex::macwatch::SerialFromStringDescriptor(record).size() > 127) __builtin_trap();
  } else {
    const std::vector<std::uint8_t> file(data + 1, data + size);
    quorvex::DecodeConnConfigFile(file);
    quorvex::macwatch::DecodeMacDongleFile(file);
  }
  return 0;
}
