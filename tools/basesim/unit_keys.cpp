/*
 * Generates a 2048-bit RSA key pair when a UnitKeys is built, keeps the private key in an opaque
 * Key holder that frees it on destruction, and stores the PEM public key without its header and
 * footer. Ok is true only when both generation and export worked. Decrypt and BodySum read that
 * stored state. AesCbcDecrypt stands apart and picks the AES variant from the key length.
 */
#include "tools/basesim/unit_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace quorvex::basesim {

struct UnitKeys::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

UnitKeys::UnitKeys() : m_key(std::make_unique<Key>()) {
  m_key->pkey = EVP_RSA_gen(2048);
  if (!m_key->pkey) return;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && PEM_write_bio_PUBKEY(bio, m_key->pkey) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    const std::string header = "-----BEGIN PUBLIC KEY-----\n";
    const std::string footer = "-----END PUBLIC KEY-----\n";
    // The header must open the text; the footer's length is then cut from the end unchecked. If
    // stripping is skipped, m_body stays empty and Ok reports false.
    if (pem.rfind(header, 0) == 0 && pem.size() >= header.size() + footer.size())
      m_body = pem.substr(header.size(), pem.size() - header.size() - footer.size());
  }
  BIO_free(bio);
}

UnitKeys::~UnitKeys() = default;

bool UnitKeys::Ok() const { return m_key->pkey != nullptr && !m_body.empty(); }

unsigned UnitKeys::BodySum() const {
  unsigned sum = 0;
  // Each char is read as 0–255, so bytes above 127 add rather than subtract; "AB" sums to
  // 65+66=131.
  for (const char c : m_body) sum += static_cast<std::uint8_t>(c);
  return sum;
}

std::vector<std::uint8_t> UnitKeys::Decrypt(const std::uint8_t* data, std::size_t size) const {
  std::vector<std::uint8_t> out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key->pkey, nullptr);
  std::size_t n = 0;
  // The first decrypt, with null output, only reports a maximum size. The second writes the data
  // and lowers n to the real length once the padding is removed.
  if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, nullptr, &n, data, size) == 1) {
    out.resize(n);
    if (EVP_PKEY_decrypt(ctx, out.data(), &n, data, size) == 1) {
      out.resize(n);
    } else {
      out.clear();
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

bool AesCbcDecrypt(const std::string& key, const std::string& iv, const std::uint8_t* data, std::size_t size,
                   std::vector<std::uint8_t>* out) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                             : key.size() == 32 ? EVP_aes_256_cbc()
                                                : nullptr;
  // Input must be whole 16-byte blocks: 32 bytes passes, 30 fails.
  if (!cipher || iv.size() != 16 || size == 0 || size % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The spare block leaves room for what Final writes; the output is trimmed to n1+n2 afterwards.
  out->assign(size + 16, 0);
  int n1 = 0, n2 = 0;
  const bool ok = ctx &&
                  EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                     reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
                  EVP_DecryptUpdate(ctx, out->data(), &n1, data, static_cast<int>(size)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out->data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  out->resize(static_cast<std::size_t>(n1 + n2));
  return true;
}

}  // namespace quorvex::basesim
