/*
 * Holds the process's key material behind one mutex and performs AES-CBC and RSA operations with
 * it. Slot keys and IVs are copied out under the lock into a wiped SlotCopy, then used outside the
 * lock with an OpenSSL context borrowed from a shared pool. Each context remembers the last key it
 * was set up with, so repeated frames under the same key skip rekeying. RSA work parses the stored
 * PEM public key on every call. BuildKeyPacket ties the two together: when a slot's new-key flag
 * is set and the state is on, it RSA-encrypts the current key and IV into a key frame and only
 * then switches the slot to them.
 */
#include "core/crypto_store.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/frame_data.h"
#include "core/log.h"
#include "core/secure_wipe.h"

namespace quorvex {
namespace {

// Copies at most `limit` characters up to the source's terminator and
// zero-fills the rest of the field (limit + 1 bytes).
void CopyKeyText(char* dest, std::size_t limit, const char* source) {
  // The whole field is zeroed first, so a shorter new text leaves no bytes of an older key behind;
  // a null source leaves the field empty.
  std::memset(dest, 0, limit + 1);
  if (source == nullptr) return;
  for (std::size_t i = 0; i < limit && source[i] != '\0'; ++i) dest[i] = source[i];
}

// Gives the length of a text that may lack a terminator, never reading past `limit`: a full
// 32-byte key field with no zero counts as 32.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

bool ValidSlot(int nSlot) { return nSlot >= 0 && nSlot < CRYPTO_SLOT_COUNT; }

// Fetched once: an implicit fetch on every init costs more than encrypting
// a small audio frame.
const EVP_CIPHER* AesCbcCipher(std::size_t keyBytes) {
  // Each cipher is fetched once, on the first call, by static initialisation; a fetch that failed
  // stays null and makes every call with that key size fail.
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  // The key length picks the variant: 16, 24 or 32 characters. Any other length, including an
  // empty key, yields null and the operation is refused.
  switch (keyBytes) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

// A thread's AES context and the key it was last set up with.
struct CipherContext {
  // Context creation can fail; Ready reports this, and CryptSlot then refuses the operation.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = nullptr;
  int direction = -1;
  // This is the key the context was last initialised with, kept to compare against the next
  // operation's key; Forget cleanses it.
  unsigned char key[32] = {};
  std::size_t keyBytes = 0;

  CipherContext() = default;
  ~CipherContext() {
    Forget();
    EVP_CIPHER_CTX_free(ctx);
  }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;

  bool Ready() const { return ctx != nullptr; }
  void Remember(const EVP_CIPHER* c, int d, const unsigned char* k, std::size_t n) {
    cipher = c;
    direction = d;
    std::memcpy(key, k, n);
    keyBytes = n;
  }
  // Clearing the remembered key and resetting the context together means the next use always runs
  // a full init.
  void Forget() {
    cipher = nullptr;
    direction = -1;
    keyBytes = 0;
    OPENSSL_cleanse(key, sizeof key);
    if (ctx != nullptr) EVP_CIPHER_CTX_reset(ctx);
  }
};
// Contexts are lent out per operation and kept for the next one. Not
// thread_local: under mingw-w64 a thread_local destructor can run after the
// thread's TLS block is gone, and freeing the context then crashes every
// worker thread that encrypted anything.
class CipherContextPool {
 public:
  // Pops the most recently returned context under the lock. When none is free, a new one is built
  // after the lock is released.
  std::unique_ptr<CipherContext> Take() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_free.empty()) {
        std::unique_ptr<CipherContext> context = std::move(m_free.back());
        m_free.pop_back();
        return context;
      }
    }
    return std::make_unique<CipherContext>();
  }
  void Give(std::unique_ptr<CipherContext> context) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The pool never frees a context, so it holds as many contexts as were ever in use at the same
    // time.
    m_free.push_back(std::move(context));
  }

 private:
  std::mutex m_lock;
  std::vector<std::unique_ptr<CipherContext>> m_free;
};

CipherContextPool& ContextPool() {
  static CipherContextPool pool;
  return pool;
}

// One context for the length of one operation.
class CipherLease {
 public:
  // The context is borrowed in the constructor and returned in the destructor, so every return
  // path of CryptSlot, error paths included, puts it back in the pool.
  CipherLease() : m_context(ContextPool().Take()) {}
  ~CipherLease() { ContextPool().Give(std::move(m_context)); }
  CipherLease(const CipherLease&) = delete;
  CipherLease& operator=(const CipherLease&) = delete;
  CipherContext& operator*() { return *m_context; }

 private:
  std::unique_ptr<CipherContext> m_context;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Key material copied out of the store for one operation, wiped after it.
struct SlotCopy {
  unsigned char key[32];
  unsigned char iv[16];
  std::size_t keyBytes = 0;
  SlotCopy() {
    std::memset(key, 0, sizeof key);
    std::memset(iv, 0, sizeof iv);
  }
  ~SlotCopy() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
  SlotCopy(const SlotCopy&) = delete;
  SlotCopy& operator=(const SlotCopy&) = delete;
};

}  // namespace

CCryptoStore& CCryptoStore::Instance() {
  static CCryptoStore store;
  return store;
}

CCryptoStore::CCryptoStore() {
  std::memset(m_szPublicKey, 0, sizeof m_szPublicKey);
  std::memset(m_szCurrentKey, 0, sizeof m_szCurrentKey);
  std::memset(m_szCurrentIV, 0, sizeof m_szCurrentIV);
  std::memset(m_szPreviewKey, 0, sizeof m_szPreviewKey);
  std::memset(m_szPreviewIV, 0, sizeof m_szPreviewIV);
  std::memset(m_aSlots, 0, sizeof m_aSlots);
  std::memset(m_aNewKey, 0, sizeof m_aNewKey);
  m_nState = 0;
}

// Only the key and IV fields and the slots are cleansed; the public key, the flags and the state
// are left as they are.
CCryptoStore::~CCryptoStore() {
  OPENSSL_cleanse(m_szCurrentKey, sizeof m_szCurrentKey);
  OPENSSL_cleanse(m_szCurrentIV, sizeof m_szCurrentIV);
  OPENSSL_cleanse(m_szPreviewKey, sizeof m_szPreviewKey);
  OPENSSL_cleanse(m_szPreviewIV, sizeof m_szPreviewIV);
  OPENSSL_cleanse(m_aSlots, sizeof m_aSlots);
}

int CCryptoStore::CryptSlot(bool bEncrypt, const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nSlot) {
  // CBC without padding works on whole blocks only; anything else would
  // read or write past the caller's buffers.
  if (!ValidSlot(nSlot) || nLength <= 0 || nLength % kBlockSize != 0) return -1;

  // Key and IV are copied under the lock, so a concurrent SetSlotKey or BuildKeyPacket cannot
  // change them mid-operation; the lock is released before any cipher work.
  SlotCopy material;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const CryptoSlot& slot = m_aSlots[nSlot];
    // Key and IV fields are treated as text: the key's length is its count of characters before
    // the first zero, so a 16-character key selects AES-128.
    material.keyBytes = BoundedLength(slot.szKey, sizeof material.key);
    std::memcpy(material.key, slot.szKey, material.keyBytes);
    // An IV shorter than 16 characters is completed with the zeros that SlotCopy started with.
    std::memcpy(material.iv, slot.szIV, BoundedLength(slot.szIV, sizeof material.iv));
  }
  const EVP_CIPHER* cipher = AesCbcCipher(material.keyBytes);
  if (cipher == nullptr) return -1;

  // Contexts are reused: when the key is the one a context already holds
  // only the IV is reset, which spares the key schedule for every frame of
  // a share.
  CipherLease lease;
  CipherContext& cache = *lease;
  if (!cache.Ready()) return -1;
  const int direction = bEncrypt ? 1 : 0;
  // Reuse needs the same cipher, direction, key length and key bytes; CRYPTO_memcmp takes the same
  // time wherever the bytes differ.
  const bool sameKey = cache.cipher == cipher && cache.direction == direction && cache.keyBytes == material.keyBytes &&
                       CRYPTO_memcmp(cache.key, material.key, material.keyBytes) == 0;
  int written = 0;
  int tail = 0;
  // With the same key only the IV is set, and the null cipher and key keep the existing key
  // schedule. Otherwise the full init runs and padding is switched off, because the length is
  // already whole blocks.
  bool ok = sameKey ? EVP_CipherInit_ex2(cache.ctx, nullptr, nullptr, material.iv, direction, nullptr) == 1
                    : EVP_CipherInit_ex2(cache.ctx, cipher, material.key, material.iv, direction, nullptr) == 1 &&
                          EVP_CIPHER_CTX_set_padding(cache.ctx, 0) == 1;
  // The key is remembered only after a successful init, so a failed init never marks the context
  // as holding that key.
  if (ok && !sameKey) cache.Remember(cipher, direction, material.key, material.keyBytes);
  ok = ok && EVP_CipherUpdate(cache.ctx, pOut, &written, pIn, nLength) == 1 &&
       EVP_CipherFinal_ex(cache.ctx, pOut + written, &tail) == 1;
  // On any failure the context forgets its key, so the next operation rekeys rather than reuse a
  // half-set-up context. The thread's OpenSSL error queue is also cleared, so errors do not pile
  // up in it.
  if (!ok || written + tail != nLength) {
    cache.Forget();
    ERR_clear_error();
    return -1;
  }
  return nLength;
}

int CCryptoStore::EncryptSlot(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nSlot) {
  if (pIn == nullptr || pOut == nullptr) return -1;
  return CryptSlot(true, pIn, nLength, pOut, nSlot);
}

int CCryptoStore::DecryptSlot(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nSlot) {
  if (pIn == nullptr || pOut == nullptr) return 0;
  if (CryptSlot(false, pIn, nLength, pOut, nSlot) < 0) return -1;
  // Only the last byte is read as the pad count: 32 bytes ending in 5 return 27, and a value
  // outside 1 to 16 rejects the data.
  const int pad = pOut[nLength - 1];
  if (pad < 1 || pad > kBlockSize) return -1;
  return nLength - pad;
}

// The buffer must have room for up to 16 bytes past nLength. Example: 20 bytes get a pad of 12 (32
// in total), and 32 bytes get a full block of 16 (48 in total), so there is always a pad byte for
// DecryptSlot to read.
int CCryptoStore::PadAndEncrypt(std::uint8_t* pData, int nLength, int nSlot) {
  // The upper bound keeps nLength plus the pad within int.
  if (pData == nullptr || nLength < 0 || nLength > INT32_MAX - kBlockSize) return -1;
  const int pad = kBlockSize - nLength % kBlockSize;
  std::memset(pData + nLength, pad, static_cast<std::size_t>(pad));
  // Encrypts in place: input and output are the same buffer.
  return EncryptSlot(pData, nLength + pad, pData, nSlot);
}

int CCryptoStore::RsaWithPem(const char* pszPem, RsaOp op, const std::uint8_t* pIn, int nLength,
                             std::uint8_t* pOut, int nOutCapacity) {
  if (pIn == nullptr || pOut == nullptr || nLength <= 0 || nOutCapacity <= 0) return -1;
  // A length of -1 makes the BIO read the PEM up to its zero terminator.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pszPem, -1));
  if (!bio) {
    LogPrint(LOG_GENERAL, "Create key BIO Failed!");
    return -1;
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // Only an RSA public key is accepted; a PEM holding another key type is refused like an
  // unreadable one.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
    ERR_clear_error();
    LogPrint(LOG_GENERAL, "Create RSA Failed Public = %d", 1);
    return -1;
  }
  // Both operations write at most the modulus size; refuse a smaller
  // buffer instead of trusting the library's length check alone.
  const int keyBytes = EVP_PKEY_get_size(key.get());
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || keyBytes <= 0) {
    ERR_clear_error();
    return -1;
  }
  std::vector<unsigned char> result(static_cast<std::size_t>(keyBytes));
  std::size_t resultLen = result.size();
  bool ok = false;
  if (op == RsaOp::kEncrypt) {
    // Encryption always writes a modulus-sized result, so capacity is checked before encrypting.
    // Recovery writes a shorter result, so it is checked afterwards against the actual length.
    ok = nOutCapacity >= keyBytes && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_encrypt(ctx.get(), result.data(), &resultLen, pIn, static_cast<std::size_t>(nLength)) == 1;
    if (!ok) {
      const unsigned long error = ERR_get_error();
      if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        LogPrint(LOG_CRYPTO, "RSA encryption failed: %s", text);
      }
    }
  } else {
    // Recovery applies the public key to data made with the private key under PKCS#1 v1.5 padding
    // and returns the bytes that were signed.
    ok = EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify_recover(ctx.get(), result.data(), &resultLen, pIn, static_cast<std::size_t>(nLength)) == 1 &&
         resultLen <= static_cast<std::size_t>(nOutCapacity);
  }
  // The error queue is cleared on every path; only encryption failures were logged above.
  ERR_clear_error();
  if (!ok || resultLen > result.size()) {
    // The scratch buffer may hold a recovered key, so it is cleansed on both the failure and the
    // success path.
    OPENSSL_cleanse(result.data(), result.size());
    return -1;
  }
  std::memcpy(pOut, result.data(), resultLen);
  OPENSSL_cleanse(result.data(), result.size());
  return static_cast<int>(resultLen);
}

int CCryptoStore::RsaPublicEncrypt(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nOutCapacity) {
  // The PEM is copied out under the lock and used without it, so the slow RSA work does not block
  // other callers of the store.
  char pem[kPublicKeySize];
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::memcpy(pem, m_szPublicKey, sizeof pem);
  }
  return RsaWithPem(pem, RsaOp::kEncrypt, pIn, nLength, pOut, nOutCapacity);
}

int CCryptoStore::RsaPublicDecrypt(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nOutCapacity) {
  char pem[kPublicKeySize];
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::memcpy(pem, m_szPublicKey, sizeof pem);
  }
  return RsaWithPem(pem, RsaOp::kRecover, pIn, nLength, pOut, nOutCapacity);
}

int CCryptoStore::BuildKeyPacket(CFrameData* pFrame, int nSlot) {
  if (pFrame == nullptr || !ValidSlot(nSlot)) return -1;
  // Held throughout: a rotation between reading the current key and
  // switching the slot would otherwise lose its flag or switch the slot to a
  // key that was never announced.
  std::lock_guard<std::mutex> lock(m_lock);
  // Nothing happens unless this slot is flagged for a new key and encryption is on; returning -1
  // here leaves every field unchanged.
  if (!m_aNewKey[nSlot] || m_nState != CRYPTO_STATE_ON) return -1;

  CryptoSlot next;
  // Only the first kPacketIvBytes and kPacketKeyBytes characters of the current IV and key are
  // taken, so the packet and the slot hold the same texts.
  CopyKeyText(next.szIV, kPacketIvBytes, m_szCurrentIV);
  CopyKeyText(next.szKey, kPacketKeyBytes, m_szCurrentKey);

  // Room for moduli up to 16384 bits; the library refuses larger outputs.
  constexpr int kMaxRsaBytes = 2048;
  std::vector<std::uint8_t> encIv(kMaxRsaBytes);
  std::vector<std::uint8_t> encKey(kMaxRsaBytes);
  // The stored PEM is passed directly because the lock is already held; RsaPublicEncrypt would
  // lock the same non-recursive mutex again. A failed IV encryption skips the key encryption.
  const int a = RsaWithPem(m_szPublicKey, RsaOp::kEncrypt, reinterpret_cast<const std::uint8_t*>(next.szIV),
                           kPacketIvBytes, encIv.data(), kMaxRsaBytes);
  const int b = a < 0 ? -1
                      : RsaWithPem(m_szPublicKey, RsaOp::kEncrypt, reinterpret_cast<const std::uint8_t*>(next.szKey),
                                   kPacketKeyBytes, encKey.data(), kMaxRsaBytes);
  // Without the packet the base unit would not know the key: keep the old
  // one and the flag, so the next frame tries again.
  if (a < 0 || b < 0) {
    OPENSSL_cleanse(&next, sizeof next);
    return -1;
  }
  // Layout: the IV length and the key length as 16-bit little-endian values, then the encrypted
  // IV, then the encrypted key. Example: with a 2048-bit key, a and b are both 256, so the frame
  // is 516 bytes.
  const int total = 4 + a + b;
  // A failed Grow also leaves the slot and its flag as they were.
  if (!pFrame->Grow(total)) {
    OPENSSL_cleanse(&next, sizeof next);
    return -1;
  }
  std::uint8_t* out = pFrame->m_pData;
  out[0] = static_cast<std::uint8_t>(a & 0xFF);
  out[1] = static_cast<std::uint8_t>((a >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>(b & 0xFF);
  out[3] = static_cast<std::uint8_t>((b >> 8) & 0xFF);
  std::memcpy(out + 4, encIv.data(), static_cast<std::size_t>(a));
  std::memcpy(out + 4 + a, encKey.data(), static_cast<std::size_t>(b));
  pFrame->m_nDataLen = total;
  pFrame->m_byFrameType = FRAME_TYPE_AES_KEY;
  pFrame->m_byNalType = NAL_BYTE_NONE;

  // The slot switches and the flag clears only after the frame is filled, all under the one lock,
  // so the slot never holds a key that no packet carries.
  m_aSlots[nSlot] = next;
  m_aNewKey[nSlot] = 0;
  OPENSSL_cleanse(&next, sizeof next);
  return 0;
}

void CCryptoStore::SetPublicKey(const char* pszPem) {
  std::lock_guard<std::mutex> lock(m_lock);
  // At most sizeof minus 1 characters are kept, so the field always ends in a zero byte.
  CopyKeyText(m_szPublicKey, sizeof m_szPublicKey - 1, pszPem);
}

bool CCryptoStore::HasPublicKey() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_szPublicKey[0] != '\0';
}

void CCryptoStore::SetCurrentKey(const char* pszKey, const char* pszIV) {
  std::lock_guard<std::mutex> lock(m_lock);
  CopyKeyText(m_szCurrentKey, sizeof m_szCurrentKey - 1, pszKey);
  CopyKeyText(m_szCurrentIV, sizeof m_szCurrentIV - 1, pszIV);
}

void CCryptoStore::GetCurrentKey(std::string* pKey, std::string* pIV) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (pKey != nullptr) pKey->assign(m_szCurrentKey);
  if (pIV != nullptr) pIV->assign(m_szCurrentIV);
}

void CCryptoStore::SetPreviewKey(const char* pszKey, const char* pszIV) {
  std::lock_guard<std::mutex> lock(m_lock);
  CopyKeyText(m_szPreviewKey, sizeof m_szPreviewKey - 1, pszKey);
  CopyKeyText(m_szPreviewIV, sizeof m_szPreviewIV - 1, pszIV);
}

// Copies the preview key and IV into the preview slot, clears that slot's flag, and returns the
// slot by value; the returned value holds key material.
CryptoSlot CCryptoStore::TakePreviewKey() {
  std::lock_guard<std::mutex> lock(m_lock);
  CryptoSlot& slot = m_aSlots[CRYPTO_SLOT_PREVIEW];
  CopyKeyText(slot.szKey, sizeof slot.szKey - 1, m_szPreviewKey);
  CopyKeyText(slot.szIV, sizeof slot.szIV - 1, m_szPreviewIV);
  m_aNewKey[CRYPTO_SLOT_PREVIEW] = 0;
  return slot;
}

bool CCryptoStore::SetSlotKey(int nSlot, const char* pszKey, const char* pszIV) {
  if (!ValidSlot(nSlot)) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  CopyKeyText(m_aSlots[nSlot].szKey, sizeof m_aSlots[nSlot].szKey - 1, pszKey);
  CopyKeyText(m_aSlots[nSlot].szIV, sizeof m_aSlots[nSlot].szIV - 1, pszIV);
  return true;
}

CryptoSlot CCryptoStore::GetSlot(int nSlot) const {
  CryptoSlot copy{};
  // An invalid slot yields a value-initialised CryptoSlot without taking the lock.
  if (!ValidSlot(nSlot)) return copy;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_aSlots[nSlot];
}

void CCryptoStore::SetNewKeyFlag(int nSlot, bool bSet) {
  if (!ValidSlot(nSlot)) return;
  std::lock_guard<std::mutex> lock(m_lock);
  m_aNewKey[nSlot] = bSet ? 1 : 0;
}

bool CCryptoStore::GetNewKeyFlag(int nSlot) const {
  if (!ValidSlot(nSlot)) return false;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_aNewKey[nSlot] != 0;
}

void CCryptoStore::SetState(int nState) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_nState = nState;
}

int CCryptoStore::GetState() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nState;
}

}  // namespace quorvex

namespace quorvex {

// Recovers a peer's IV and key with the stored public key and stores them in `slot` as text.
// Example: a 256-byte block from a 2048-bit key recovers at most 245 bytes under PKCS#1 v1.5, well
// inside 1024.
bool LoadPeerSlotKey(CCryptoStore& store, int slot, const std::uint8_t* iv, std::size_t ivLength,
                     const std::uint8_t* key, std::size_t keyLength) {
  constexpr int kTextCapacity = 1024;
  // One spare byte each, so the texts always end.
  std::vector<std::uint8_t> ivText(kTextCapacity + 1, 0);
  std::vector<std::uint8_t> keyText(kTextCapacity + 1, 0);
  // Inputs longer than 1024 bytes are refused before any RSA work, and a failed IV recovery skips
  // the key recovery.
  const bool ok = ivLength <= kTextCapacity && keyLength <= kTextCapacity &&
                  store.RsaPublicDecrypt(iv, static_cast<int>(ivLength), ivText.data(), kTextCapacity) >= 0 &&
                  store.RsaPublicDecrypt(key, static_cast<int>(keyLength), keyText.data(), kTextCapacity) >= 0;
  // The slot changes only when both recoveries succeed; otherwise it keeps its old key.
  if (ok)
    store.SetSlotKey(slot, reinterpret_cast<const char*>(keyText.data()), reinterpret_cast<const char*>(ivText.data()));
  // Both buffers are wiped whether or not the load succeeded.
  SecureWipe(ivText);
  SecureWipe(keyText);
  return ok;
}

}  // namespace quorvex
