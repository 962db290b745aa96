// What the base unit does to the media it sends the PC: RSA with its
// private key over the AES key and IV, AES-CBC with PKCS#7 padding over the
// data. Header-only, for the relays' tests.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/crypto_store.h"

namespace quorvex::test {

using Bytes = std::vector<std::uint8_t>;

class BaseUnitKey {
 public:
  BaseUnitKey() : m_key(EVP_RSA_gen(1024)) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, m_key);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    m_publicPem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
  }
  ~BaseUnitKey() { EVP_PKEY_free(m_key); }
  BaseUnitKey(const BaseUnitKey&) = delete;
  BaseUnitKey& operator=(const BaseUnitKey&) = delete;

  const std::string& PublicPem() const { return m_publicPem; }

  // PKCS#1 v1.5 with the private key, which the public key recovers.
  Bytes PrivateEncrypt(const std::string& text) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
    Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(m_key)));
    std::size_t outLen = out.size();
    const bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_sign(ctx, out.data(), &outLen, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(outLen);
    return out;
  }

  // What the PC encrypted with the public key.
  Bytes PrivateDecrypt(const std::uint8_t* data, std::size_t size) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
    Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(m_key)));
    std::size_t outLen = out.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, out.data(), &outLen, data, size) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(outLen);
    return out;
  }

 private:
  EVP_PKEY* m_key;
  std::string m_publicPem;
};

inline Bytes AesEncrypt(const std::string& key, const std::string& iv, const Bytes& plain) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_TOOL, key.c_str(), iv.c_str());
  Bytes buffer(plain.size() + 16);
  if (!plain.empty()) std::memcpy(buffer.data(), plain.data(), plain.size());
  const int n = store.PadAndEncrypt(buffer.data(), static_cast<int>(plain.size()), CRYPTO_SLOT_TOOL);
  if (n < 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// Whole blocks without padding: plain text ending in a zero byte then
// decrypts to padding that is not valid.
inline Bytes AesEncryptNoPadding(const std::string& key, const std::string& iv, const Bytes& plain) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_TOOL, key.c_str(), iv.c_str());
  Bytes out(plain.size());
  if (store.EncryptSlot(plain.data(), static_cast<int>(plain.size()), out.data(), CRYPTO_SLOT_TOOL) < 0) return {};
  return out;
}

inline void PutU16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 28-byte head from the base unit: "DCT", the word at 4, the message
// type, the payload length; then the payload.
inline Bytes UdpPacket(std::uint32_t word4, std::uint32_t type, const Bytes& payload) {
  Bytes b(28 + payload.size(), 0);
  b[0] = 'D';
  b[1] = 'C';
  b[2] = 'T';
  PutU32(b, 4, word4);
  PutU32(b, 8, type);
  PutU32(b, 24, static_cast<std::uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(b.data() + 28, payload.data(), payload.size());
  return b;
}

}  // namespace quorvex::test
