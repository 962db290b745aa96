// The dongle's configuration record ".ConnConfig": AES-256-CBC encrypted on the
// dongle's volume, 568 bytes once decrypted. Shared by the main program and
// the Windows watcher; the identity rule ties the volume to the dongle's USB
// device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/secure_wipe.h"

namespace quorvex {

inline constexpr std::size_t kConnConfigRecordSize = 568;
inline constexpr std::size_t kConnConfigMaxFileSize = 4096;
inline constexpr std::size_t kConnConfigSlotSize = 64;
inline constexpr char kConnConfigFileName[] = ".ConnConfig";

// Field offsets of the decrypted record (little-endian).
namespace conn_config {
inline constexpr std::size_t kFormatVersion = 32, kReceiverNameLen = 34, kWifiSsidLen = 36, kAdminPwdLen = 38,
                             kWifiKeyLen = 39, kSerialNumberLen = 40, kSpareLen = 41, kWindowsExePathLen = 43,
                             kMacOSExePathLen = 44, kReceiverName = 48, kAdminPwd = 112, kWifiSsid = 176,
                             kWifiKey = 240, kSerialNumber = 304, kSpare = 368, kWindowsExePath = 432,
                             kMacOSExePath = 496, kVID = 560, kPID = 562, kChecksum = 564;
}  // namespace conn_config

// The decoded record. Texts are the UTF-8 bytes of their slots (at most 64,
// ending early at a zero byte); a length of 0 leaves a text empty, and so do the
// program paths' 255.
struct ConnConfigRecord {
  std::uint16_t wFormatVersion = 0;
  std::string szReceiverName, szAdminPwd, szWifiSsid, szWifiKey, szSerialNumber, szSpare;
  std::string szWindowsExePath, szMacOSExePath;
  std::uint8_t byAdminPwdLen = 0, byWifiKeyLen = 0, bySerialNumberLen = 0, bySpareLen = 0;
  std::uint16_t wVID = 0, wPID = 0;
  std::uint32_t dwChecksum = 0;

  // Every copy takes its passwords away with it: the drives are scanned every
  // 200 ms, and a freed copy must not leave a key behind.
  ~ConnConfigRecord() { WipeSecrets(); }
  void WipeSecrets() {
    SecureWipe(szAdminPwd);
    SecureWipe(szWifiKey);
  }
};

// Decrypts `length` bytes with the record key and IV into `output`. Returns
// the length; 0 without an output buffer; -1 when the key is refused or the
// length is not a positive multiple of the AES block.
int ConfigFileAesDecrypt(const std::uint8_t* input, std::size_t length, std::uint8_t* output);

// Sum of bytes 0..563, each as a signed 8-bit value, in 32-bit two's complement.
std::uint32_t ConnConfigChecksum(const std::uint8_t* record);

// Parses decrypted bytes (at least 568); nothing when the version is not 1 or
// the checksum does not match. Empty texts are accepted.
std::optional<ConnConfigRecord> ParseConnConfigFields(const std::uint8_t* bytes, std::size_t length);

// Parses decrypted bytes (at least 568); nothing when the version is not 1,
// the checksum does not match, or the receiver name or Wi-Fi name is empty.
std::optional<ConnConfigRecord> ParseConnConfigRecord(const std::uint8_t* bytes, std::size_t length);

// The first `length` bytes of the slot at `offset`, ending early at a zero
// byte; a length beyond the 64-byte slot is clamped to it.
std::string ConnConfigSlotText(const std::uint8_t* record, std::size_t offset, std::size_t length);

// The file's decrypted bytes: nothing unless its size is between 568 and 4096
// bytes and a multiple of 16, and it decrypts. They hold the passwords: the
// caller wipes them.
std::optional<std::vector<std::uint8_t>> DecryptConnConfigFile(const std::vector<std::uint8_t>& file);

// The whole file: decrypted, then parsed.
std::optional<ConnConfigRecord> DecodeConnConfigFile(const std::vector<std::uint8_t>& file);

// Clears the record's administrator password and Wi-Fi key before a copy goes.
void WipeConnConfigSecrets(ConnConfigRecord& record);

}  // namespace quorvex
