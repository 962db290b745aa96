// The macOS watcher's reading of the dongle's record: the same file, layout,
// key and checksum as the other programs, but only the fields it needs and
// only the version and checksum rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::macwatch {

struct MacDongleRecord {
  std::uint16_t vendorId = 0, productId = 0;
  std::string serialNumber;  // empty: any device with the ids matches
  std::string macOSExePath;  // relative to the volume; empty when the record names none
};

// Decrypted record bytes (at least 568).
std::optional<MacDongleRecord> ParseMacDongleRecord(const std::uint8_t* bytes, std::size_t length);

// The whole ".ConnConfig" file.
std::optional<MacDongleRecord> DecodeMacDongleFile(const std::vector<std::uint8_t>& file);

}  // namespace quorvex::macwatch
