/*
 * Turns the encrypted .ConnConfig file into a record. DecodeConnConfigFile checks the file size
 * and decrypts it whole with the built-in AES-256-CBC key and IV, without padding.
 * ParseConnConfigRecord then checks the version and checksum and reads fields at fixed
 * little-endian offsets. Texts come from 64-byte slots, each cut at its stored length and at the
 * first zero byte. Plaintext buffers and rejected records are wiped before they are dropped, so
 * the passwords do not outlive the call that read them.
 */
#include "core/conn_config.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/le_bytes.h"
#include "quorvex/build_settings.h"

namespace quorvex {

// The first `length` bytes of a slot, ending early at a zero byte. A length
// beyond the slot is clamped to it: the next field's bytes are not text.
std::string ConnConfigSlotText(const std::uint8_t* record, std::size_t offset, std::size_t length) {
  const auto* slot = reinterpret_cast<const char*>(record + offset);
  // Example: a stored length of 300 becomes 64, so no more than the slot's own bytes are read;
  // with length 10 and a zero at byte 3 the text has 3 characters.
  const std::size_t n = std::min(length, kConnConfigSlotSize);
  return std::string(slot, std::find(slot, slot + n, '\0'));
}

int ConfigFileAesDecrypt(const std::uint8_t* input, std::size_t length, std::uint8_t* output) {
  if (output == nullptr) return 0;
  // Only whole 16-byte blocks are accepted, and the cap keeps the length within the int that
  // EVP_DecryptUpdate takes. A null output returns 0 before the input is looked at.
  if (input == nullptr || length == 0 || length % 16 != 0 || length > 0x7FFFFFF0u) return -1;
  // The arrays include their terminators, so 33 and 17 bytes mean a 32-byte key and a 16-byte IV,
  // the sizes AES-256-CBC reads.
  static_assert(sizeof settings::CONFIG_FILE_AES_KEY == 33 && sizeof settings::CONFIG_FILE_AES_IV == 17,
                "the record key has 32 characters and its IV 16");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(settings::CONFIG_FILE_AES_KEY),
                         reinterpret_cast<const unsigned char*>(settings::CONFIG_FILE_AES_IV)) != 1) {
    return -1;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // the record has no padding scheme
  int produced = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), output, &produced, input, static_cast<int>(length)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), output + produced, &tail) != 1) {
    return -1;
  }
  // With padding off the final step adds no bytes, so a success returns exactly `length`;
  // DecryptConnConfigFile relies on that equality.
  return produced + tail;
}

// Each byte is sign-extended before it is added, so 0xFF adds -1: the bytes FF 02 sum to 1.
// Unsigned wraparound gives the same bits as 32-bit two's complement.
std::uint32_t ConnConfigChecksum(const std::uint8_t* record) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < conn_config::kChecksum; ++i) {
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(record[i])));
  }
  return sum;
}

std::optional<ConnConfigRecord> ParseConnConfigFields(const std::uint8_t* b, std::size_t length) {
  namespace f = conn_config;
  if (b == nullptr || length < kConnConfigRecordSize) return std::nullopt;
  ConnConfigRecord r;
  r.wFormatVersion = GetLe16(b + f::kFormatVersion);
  r.dwChecksum = GetLe32(b + f::kChecksum);
  // Version and checksum are both checked before any text is copied out of the buffer.
  if (r.wFormatVersion != 1 || r.dwChecksum != ConnConfigChecksum(b)) return std::nullopt;

  r.szReceiverName = ConnConfigSlotText(b, f::kReceiverName, GetLe16(b + f::kReceiverNameLen));
  r.szWifiSsid = ConnConfigSlotText(b, f::kWifiSsid, GetLe16(b + f::kWifiSsidLen));

  r.byAdminPwdLen = b[f::kAdminPwdLen];
  r.byWifiKeyLen = b[f::kWifiKeyLen];
  r.bySerialNumberLen = b[f::kSerialNumberLen];
  r.bySpareLen = b[f::kSpareLen];
  r.szAdminPwd = ConnConfigSlotText(b, f::kAdminPwd, r.byAdminPwdLen);
  r.szWifiKey = ConnConfigSlotText(b, f::kWifiKey, r.byWifiKeyLen);
  r.szSerialNumber = ConnConfigSlotText(b, f::kSerialNumber, r.bySerialNumberLen);
  r.szSpare = ConnConfigSlotText(b, f::kSpare, r.bySpareLen);
  const std::uint8_t winLen = b[f::kWindowsExePathLen], macLen = b[f::kMacOSExePathLen];
  // A length byte of 255 leaves that program path empty instead of reading its slot.
  if (winLen != 255) r.szWindowsExePath = ConnConfigSlotText(b, f::kWindowsExePath, winLen);
  if (macLen != 255) r.szMacOSExePath = ConnConfigSlotText(b, f::kMacOSExePath, macLen);
  r.wVID = GetLe16(b + f::kVID);
  r.wPID = GetLe16(b + f::kPID);
  return r;
}

std::optional<ConnConfigRecord> ParseConnConfigRecord(const std::uint8_t* b, std::size_t length) {
  auto r = ParseConnConfigFields(b, length);
  if (!r) return std::nullopt;
  // A record without a receiver name or Wi-Fi name is refused, and its secrets are wiped before it
  // is dropped.
  if (r->szReceiverName.empty() || r->szWifiSsid.empty()) {
    WipeConnConfigSecrets(*r);
    return std::nullopt;
  }
  return r;
}

std::optional<std::vector<std::uint8_t>> DecryptConnConfigFile(const std::vector<std::uint8_t>& file) {
  // Example: 576 bytes passes (at least 568 and 36 blocks of 16), while 568 itself fails because
  // it is 35 blocks plus 8 bytes.
  if (file.size() < kConnConfigRecordSize || file.size() > kConnConfigMaxFileSize || file.size() % 16 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plain(file.size());
  // Anything but the full length back, including -1, is a failure, and the partly decrypted buffer
  // is wiped before returning.
  if (ConfigFileAesDecrypt(file.data(), file.size(), plain.data()) != static_cast<int>(file.size())) {
    SecureWipe(plain);
    return std::nullopt;
  }
  return plain;
}

std::optional<ConnConfigRecord> DecodeConnConfigFile(const std::vector<std::uint8_t>& file) {
  auto plain = DecryptConnConfigFile(file);
  if (!plain) return std::nullopt;
  auto record = ParseConnConfigRecord(plain->data(), plain->size());
  // The plaintext is wiped after parsing; the record keeps its own copies of the texts.
  SecureWipe(*plain);
  return record;
}

void WipeConnConfigSecrets(ConnConfigRecord& record) {
  record.WipeSecrets();
}

}  // namespace quorvex
