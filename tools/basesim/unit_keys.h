// The unit's RSA key pair, generated at start, and the AES session keys that
// the PC announces in key packets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::basesim {

class UnitKeys {
 public:
  UnitKeys();
  ~UnitKeys();
  UnitKeys(const UnitKeys&) = delete;
  UnitKeys& operator=(const UnitKeys&) = delete;

  bool Ok() const;
  // The lines between the PEM header and footer, with their line breaks.
  const std::string& PublicBody() const { return m_body; }
  unsigned BodySum() const;
  // PKCS#1 v1.5 with the private key; empty on failure.
  std::vector<std::uint8_t> Decrypt(const std::uint8_t* data, std::size_t size) const;

 private:
  struct Key;
  std::unique_ptr<Key> m_key;
  std::string m_body;
};

// AES-CBC of a key packet's key (16, 24 or 32 bytes) and IV; false when the
// data is not whole blocks or the padding is wrong.
bool AesCbcDecrypt(const std::string& key, const std::string& iv, const std::uint8_t* data, std::size_t size,
                   std::vector<std::uint8_t>* out);

}  // namespace quorvex::basesim
