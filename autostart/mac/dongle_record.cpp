/*
 * Reads the dongle record for the macOS watcher. DecodeMacDongleFile decrypts the file, then
 * ParseMacDongleRecord checks the format version and checksum and takes the ids, the serial number
 * and the macOS program path.
 */
#include "autostart/mac/dongle_record.h"

#include "core/conn_config.h"

namespace quorvex::macwatch {

std::optional<MacDongleRecord> ParseMacDongleRecord(const std::uint8_t* b, std::size_t length) {
  namespace f = conn_config;
  if (b == nullptr || length < kConnConfigRecordSize) return std::nullopt;
  // Little-endian: bytes 0x34, 0x12 give 0x1234.
  const auto u16 = [b](std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
  // The stored checksum is four little-endian bytes, compared with the checksum computed over the
  // record.
  const std::uint32_t checksum = static_cast<std::uint32_t>(b[f::kChecksum]) |
                                 (static_cast<std::uint32_t>(b[f::kChecksum + 1]) << 8) |
                                 (static_cast<std::uint32_t>(b[f::kChecksum + 2]) << 16) |
                                 (static_cast<std::uint32_t>(b[f::kChecksum + 3]) << 24);
  if (u16(f::kFormatVersion) != 1 || checksum != ConnConfigChecksum(b)) return std::nullopt;

  MacDongleRecord r;
  r.vendorId = u16(f::kVID);
  r.productId = u16(f::kPID);
  r.serialNumber = ConnConfigSlotText(b, f::kSerialNumber, b[f::kSerialNumberLen]);
  const std::uint8_t pathLen = b[f::kMacOSExePathLen];
  // A length of 255 leaves the path empty, and the watcher then uses its default name.
  if (pathLen != 255) r.macOSExePath = ConnConfigSlotText(b, f::kMacOSExePath, pathLen);
  return r;
}

std::optional<MacDongleRecord> DecodeMacDongleFile(const std::vector<std::uint8_t>& file) {
  const auto plain = DecryptConnConfigFile(file);
  if (!plain) return std::nullopt;
  return ParseMacDongleRecord(plain->data(), plain->size());
}

}  // namespace quorvex::macwatch
