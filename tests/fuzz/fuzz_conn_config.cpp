// The dongle record reader on arbitrary bytes: the decrypted-record parser
// directly (first byte even) and the whole file path (first byte odd).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/conn_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    // An exact-size copy so that ASan sees any read past the record.
    std::vector<std::uint8_t> record(data + 1, data + size);
    const auto r = quorvex::ParseConnConfigRecord(record.data(), record.size());
    if (r && (r->szReceiverName.size() > 64 || r->szWifiSsid.size() > 64)) __builtin_trap();
  } else {
    quorvex::DecodeConnConfigFile(std::vector<std::uint8_t>(data + 1, data + size));
  }
  return 0;
}
