// The reference results come from OpenSSL's low-level calls that the store's
// byte format is defined by (AES_cbc_encrypt, RSA_public_decrypt).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/crypto_store.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_data.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seeded, so every run draws the same bytes; each byte keeps the low 8 bits of one draw.
Bytes RandomBytes(std::size_t n, std::mt19937& rng) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// AES-CBC as the low-level call computes it: key bytes from the text, the
// IV text zero-filled to 16 bytes.
Bytes ReferenceCbc(const Bytes& in, const std::string& key, const std::string& iv, bool encrypt) {
  AES_KEY aesKey;
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  // 16, 24 or 32 key characters give a 128-, 192- or 256-bit key.
  const int bits = static_cast<int>(key.size() * 8);
  if (encrypt) {
    AES_set_encrypt_key(keyBytes, bits, &aesKey);
  } else {
    AES_set_decrypt_key(keyBytes, bits, &aesKey);
  }
  unsigned char ivBlock[16] = {};
  // At most 16 IV bytes are copied over zeros, so "short" and "" become full IVs.
  std::memcpy(ivBlock, iv.data(), std::min<std::size_t>(iv.size(), 16));
  Bytes out(in.size());
  // The low-level call does no padding, so the input must already be whole blocks; it advances
  // ivBlock, which is a local copy.
  AES_cbc_encrypt(in.data(), out.data(), in.size(), &aesKey, ivBlock, encrypt ? AES_ENCRYPT : AES_DECRYPT);
  return out;
}

// ---------------------------------------------------------------- RSA keys

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct TestKey {
  Pkey key;
  std::string publicPem;
  int bytes = 0;
};

// Generated once per program: a 4096-bit key takes a noticeable time.
const TestKey& RsaKey(unsigned bits) {
  // Static and keyed by bit size, so each size is generated once per program; references to
  // entries stay valid because std::map does not move them on insert.
  static std::map<unsigned, TestKey> keys;
  auto found = keys.find(bits);
  if (found != keys.end()) return found->second;
  TestKey& entry = keys[bits];
  entry.key.reset(EVP_RSA_gen(bits));
  BIO* bio = BIO_new(BIO_s_mem());
  // The PEM text of the public half is what the store is given through SetPublicKey.
  PEM_write_bio_PUBKEY(bio, entry.key.get());
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  entry.publicPem.assign(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  // The modulus size in bytes, e.g. 128 for 1024 bits; every RSA block here is this long.
  entry.bytes = EVP_PKEY_get_size(entry.key.get());
  return entry;
}

// Decrypts with the private key as a receiver would; an empty result on failure makes the caller's
// comparison fail rather than read bad output.
Bytes PrivateDecrypt(const TestKey& key, const std::uint8_t* in, std::size_t len) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.key.get(), nullptr);
  Bytes out(static_cast<std::size_t>(key.bytes));
  std::size_t outLen = out.size();
  const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &outLen, in, len) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  out.resize(outLen);
  return out;
}

// What the base unit sends: data encrypted with its private key.
Bytes PrivateEncrypt(const TestKey& key, const Bytes& in) {
  const RSA* rsa = EVP_PKEY_get0_RSA(key.key.get());
  Bytes out(static_cast<std::size_t>(key.bytes));
  const int n = RSA_private_encrypt(static_cast<int>(in.size()), in.data(), out.data(), const_cast<RSA*>(rsa),
                                    RSA_PKCS1_PADDING);
  // A negative count means the encryption failed; the empty result then fails the caller's size
  // check.
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const char kKey16[] = "0123456789abcdef";
const char kKey24[] = "0123456789abcdefGHIJKLMN";
const char kKey32[] = "0123456789abcdefGHIJKLMNopqrstuv";
const char kIv16[] = "fedcba9876543210";

// ---------------------------------------------------------------- AES

struct AesKeyCase {
  const char* key;
  const char* iv;
};

class CryptoAes : public ::testing::TestWithParam<AesKeyCase> {};

// For each length, encrypts in place with padding, checks the bytes against the reference CBC of
// the padded data, then decrypts back to the original length.
TEST_P(CryptoAes, PadAndEncryptMatchesTheReferenceAndDecryptsBack) {
  CCryptoStore store;
  ASSERT_TRUE(store.SetSlotKey(CRYPTO_SLOT_VIDEO, GetParam().key, GetParam().iv));
  std::mt19937 rng(7);
  for (int length : {0, 1, 15, 16, 17, 31, 32, 33, 100, 417, 1023, 4096, 65535}) {
    SCOPED_TRACE(length);
    const Bytes plain = RandomBytes(static_cast<std::size_t>(length), rng);
    // Exactly the room the caller must give: the data and 16 more bytes.
    Bytes buffer(plain.size() + 16);
    if (!plain.empty()) std::memcpy(buffer.data(), plain.data(), plain.size());
    const int padded = store.PadAndEncrypt(buffer.data(), length, CRYPTO_SLOT_VIDEO);
    // There is always padding: 0 gives 16, 15 gives 1, 16 gives a whole extra block of 16, and 17
    // gives 15 for 32 bytes.
    const int pad = 16 - length % 16;
    ASSERT_EQ(padded, length + pad);

    Bytes expectedPlain = plain;
    // Each padding byte holds the padding count.
    expectedPlain.insert(expectedPlain.end(), static_cast<std::size_t>(pad), static_cast<std::uint8_t>(pad));
    buffer.resize(static_cast<std::size_t>(padded));
    EXPECT_EQ(buffer, ReferenceCbc(expectedPlain, GetParam().key, GetParam().iv, true));

    Bytes decrypted(buffer.size());
    // DecryptSlot returns the length left after padding is removed, not the ciphertext length.
    ASSERT_EQ(store.DecryptSlot(buffer.data(), padded, decrypted.data(), CRYPTO_SLOT_VIDEO), length);
    decrypted.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(decrypted, plain);
  }
}

// The three key sizes with a full IV, then the 32-byte key with IVs of 5 and 0 characters.
INSTANTIATE_TEST_SUITE_P(KeySizes, CryptoAes,
                         ::testing::Values(AesKeyCase{kKey16, kIv16}, AesKeyCase{kKey24, kIv16},
                                           AesKeyCase{kKey32, kIv16},
                                           AesKeyCase{kKey32, "short"},  // IV zero-filled after its text
                                           AesKeyCase{kKey32, ""}));

// The in-place call runs second, after out was filled from the untouched input, so both outputs
// come from the same plaintext.
TEST(CryptoStore, EncryptInPlaceAndToAnotherBufferAgree) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_AUDIO, kKey32, kIv16);
  std::mt19937 rng(3);
  Bytes plain = RandomBytes(160, rng);
  Bytes out(160);
  ASSERT_EQ(store.EncryptSlot(plain.data(), 160, out.data(), CRYPTO_SLOT_AUDIO), 160);
  ASSERT_EQ(store.EncryptSlot(plain.data(), 160, plain.data(), CRYPTO_SLOT_AUDIO), 160);
  EXPECT_EQ(plain, out);
}

TEST(CryptoStore, SlotsKeysAndDirectionsInterleaveOnOneThread) {
  // Cipher contexts are reused while the key stays the same; any
  // change of slot, key, IV or direction must still give the reference bytes.
  CCryptoStore store;
  const AesKeyCase keys[] = {{kKey16, kIv16}, {kKey24, "iv-of-the-audio"}, {kKey32, kIv16}};
  // Slots 0 to 2 each get their own key size and IV.
  for (int slot = 0; slot < 3; ++slot) store.SetSlotKey(slot, keys[slot].key, keys[slot].iv);
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    const int slot = static_cast<int>(rng() % 3);
    const bool encrypt = rng() % 2 == 0;
    // Every 50th round changes one slot's IV, so a context kept from earlier rounds would give
    // different bytes.
    if (round % 50 == 49) store.SetSlotKey(slot, keys[slot].key, "a-new-iv-now");
    // Copied after any IV change, so the reference uses exactly the key and IV this call sees.
    const CryptoSlot current = store.GetSlot(slot);
    const Bytes in = RandomBytes(16 * (1 + rng() % 8), rng);
    Bytes out(in.size());
    const int n = static_cast<int>(in.size());
    if (encrypt) {
      ASSERT_EQ(store.EncryptSlot(in.data(), n, out.data(), slot), n);
    } else {
      // Random input: the padding check may refuse it, the bytes are there.
      const int plain = store.DecryptSlot(in.data(), n, out.data(), slot);
      // A refused decrypt returns -1; an accepted one loses 1 to 16 bytes of padding.
      ASSERT_TRUE(plain == -1 || (plain >= n - 16 && plain < n));
    }
    // The full raw output is compared in both directions, padding bytes included.
    EXPECT_EQ(out, ReferenceCbc(in, current.szKey, current.szIV, encrypt)) << round;
  }
}

TEST(CryptoStore, UnusableKeysAreRefusedAndNothingIsWritten) {
  // Lengths 0, 7, 15, 17 and 31: none is 16, 24 or 32, so every call on the slot fails and out
  // keeps its 0xEE bytes.
  for (const char* key : {"", "0123456", "0123456789abcde", "0123456789abcdefg", "0123456789abcdef0123456789abcde"}) {
    SCOPED_TRACE(std::strlen(key));
    CCryptoStore store;
    store.SetSlotKey(CRYPTO_SLOT_CAMERA, key, kIv16);
    Bytes in(32, 0x41);
    Bytes out(32, 0xEE);
    EXPECT_EQ(store.EncryptSlot(in.data(), 32, out.data(), CRYPTO_SLOT_CAMERA), -1);
    EXPECT_EQ(store.DecryptSlot(in.data(), 32, out.data(), CRYPTO_SLOT_CAMERA), -1);
    EXPECT_EQ(store.PadAndEncrypt(in.data(), 16, CRYPTO_SLOT_CAMERA), -1);
    EXPECT_EQ(out, Bytes(32, 0xEE));
  }
  // A key text longer than 32 characters is cut to 32 and works.
  CCryptoStore store;
  // 35 characters: the first 32 are kept, exactly kKey32.
  store.SetSlotKey(CRYPTO_SLOT_CAMERA, "0123456789abcdefGHIJKLMNopqrstuvXYZ", kIv16);
  EXPECT_STREQ(store.GetSlot(CRYPTO_SLOT_CAMERA).szKey, kKey32);
  Bytes block(16, 1);
  EXPECT_EQ(store.EncryptSlot(block.data(), 16, block.data(), CRYPTO_SLOT_CAMERA), 16);
}

TEST(CryptoStore, LengthsThatAreNotWholeBlocksAreRefused) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_MIC, kKey16, kIv16);
  for (int length : {0, -16, -1, 1, 15, 17, 33, 1000}) {
    SCOPED_TRACE(length);
    // Buffers of exactly |length| bytes: any access past them trips ASan.
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 1;
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[size]());
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]());
    EXPECT_EQ(store.EncryptSlot(in.get(), length, out.get(), CRYPTO_SLOT_MIC), -1);
    EXPECT_EQ(store.DecryptSlot(in.get(), length, out.get(), CRYPTO_SLOT_MIC), -1);
  }
  std::uint8_t byte = 0;
  // A negative length is refused for padding as it is for whole blocks.
  EXPECT_EQ(store.PadAndEncrypt(&byte, -1, CRYPTO_SLOT_MIC), -1);
}

TEST(CryptoStore, MissingBuffersAndBadSlots) {
  CCryptoStore store;
  for (int slot = 0; slot < CRYPTO_SLOT_COUNT; ++slot) store.SetSlotKey(slot, kKey16, kIv16);
  Bytes buffer(32);
  // The directions differ on a missing buffer: encryption returns -1, decryption returns 0, and
  // padding returns -1.
  EXPECT_EQ(store.EncryptSlot(nullptr, 16, buffer.data(), 0), -1);
  EXPECT_EQ(store.EncryptSlot(buffer.data(), 16, nullptr, 0), -1);
  EXPECT_EQ(store.DecryptSlot(nullptr, 16, buffer.data(), 0), 0);
  EXPECT_EQ(store.DecryptSlot(buffer.data(), 16, nullptr, 0), 0);
  EXPECT_EQ(store.PadAndEncrypt(nullptr, 0, 0), -1);
  // Slots below zero, at CRYPTO_SLOT_COUNT and far past it are refused by every call, including
  // setting a key.
  for (int slot : {-1, static_cast<int>(CRYPTO_SLOT_COUNT), 1000}) {
    EXPECT_EQ(store.EncryptSlot(buffer.data(), 16, buffer.data(), slot), -1);
    EXPECT_EQ(store.DecryptSlot(buffer.data(), 16, buffer.data(), slot), -1);
    EXPECT_FALSE(store.SetSlotKey(slot, kKey16, kIv16));
  }
}

// The last decrypted byte is read as the padding count: a plaintext ending in 0, 17 or 255 is
// refused, 1 leaves 31 bytes and 16 leaves 16.
TEST(CryptoStore, PaddingByteOutsideOneToSixteenIsRefused) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_MIC, kKey32, kIv16);
  const struct {
    std::uint8_t last;
    int result;
  } cases[] = {{0, -1}, {17, -1}, {255, -1}, {1, 31}, {16, 16}};
  for (const auto& c : cases) {
    Bytes block(32, 0x30);
    block[31] = c.last;
    // Encrypted without padding, so the chosen byte is the one decryption finds last.
    ASSERT_EQ(store.EncryptSlot(block.data(), 32, block.data(), CRYPTO_SLOT_MIC), 32);
    Bytes out(32);
    EXPECT_EQ(store.DecryptSlot(block.data(), 32, out.data(), CRYPTO_SLOT_MIC), c.result) << int(c.last);
  }
}

TEST(CryptoStore, MalformedCiphertextNeverReadsOrWritesPastTheBuffers) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_CAMERA, kKey32, kIv16);
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    // Lengths 0 to 199; buffers are one byte longer so a zero length still allocates.
    const int length = static_cast<int>(rng() % 200);
    const Bytes garbage = RandomBytes(static_cast<std::size_t>(length), rng);
    std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[static_cast<std::size_t>(length) + 1]);
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[static_cast<std::size_t>(length) + 1]);
    if (length > 0) std::memcpy(in.get(), garbage.data(), garbage.size());
    const int result = store.DecryptSlot(in.get(), length, out.get(), CRYPTO_SLOT_CAMERA);
    // Lengths that are not positive multiples of 16 are refused; the rest may be refused on
    // padding or give 1 to 16 bytes less.
    if (length <= 0 || length % 16 != 0) {
      EXPECT_EQ(result, -1) << length;
    } else {
      EXPECT_TRUE(result == -1 || (result >= length - 16 && result < length)) << length << " " << result;
    }
  }
}

// ---------------------------------------------------------------- RSA

class CryptoRsa : public ::testing::TestWithParam<unsigned> {
 protected:
  // RsaKey caches, so each parameter's key is made once for all tests using it.
  const TestKey& Key() const { return RsaKey(GetParam()); }
};

TEST_P(CryptoRsa, PublicEncryptDecryptsWithThePrivateKey) {
  CCryptoStore store;
  store.SetPublicKey(Key().publicPem.c_str());
  std::mt19937 rng(GetParam());
  // PKCS#1 v1.5 needs 11 bytes of padding, so bytes - 11 is the longest input, e.g. 117 for a
  // 1024-bit key; the result is always one full modulus long.
  for (std::size_t length : {std::size_t{1}, std::size_t{16}, std::size_t{32},
                             static_cast<std::size_t>(Key().bytes - 11)}) {
    const Bytes plain = RandomBytes(length, rng);
    Bytes out(static_cast<std::size_t>(Key().bytes));
    ASSERT_EQ(store.RsaPublicEncrypt(plain.data(), static_cast<int>(length), out.data(), Key().bytes), Key().bytes);
    EXPECT_EQ(PrivateDecrypt(Key(), out.data(), out.size()), plain) << length;
  }
  // Too long for PKCS#1 v1.5 padding, or an output smaller than the key.
  Bytes big(static_cast<std::size_t>(Key().bytes - 10));
  Bytes out(static_cast<std::size_t>(Key().bytes), 0xEE);
  // bytes - 10 is one over that limit; the next call has a short enough input but an output one
  // byte smaller than the modulus, and neither writes to out.
  EXPECT_EQ(store.RsaPublicEncrypt(big.data(), static_cast<int>(big.size()), out.data(), Key().bytes), -1);
  EXPECT_EQ(store.RsaPublicEncrypt(big.data(), 16, out.data(), Key().bytes - 1), -1);
  EXPECT_EQ(out, Bytes(static_cast<std::size_t>(Key().bytes), 0xEE));
}

TEST_P(CryptoRsa, PublicDecryptRecoversWhatThePrivateKeyEncrypted) {
  CCryptoStore store;
  store.SetPublicKey(Key().publicPem.c_str());
  std::mt19937 rng(GetParam() + 1);
  const Bytes secret = RandomBytes(48, rng);
  const Bytes packet = PrivateEncrypt(Key(), secret);
  ASSERT_EQ(packet.size(), static_cast<std::size_t>(Key().bytes));

  Bytes out(48);
  // The output buffer is exactly the 48 recovered bytes.
  ASSERT_EQ(store.RsaPublicDecrypt(packet.data(), static_cast<int>(packet.size()), out.data(), 48), 48);
  EXPECT_EQ(out, secret);

  // The same bytes as the low-level public decryption.
  Bytes reference(static_cast<std::size_t>(Key().bytes));
  const int n = RSA_public_decrypt(static_cast<int>(packet.size()), packet.data(), reference.data(),
                                   const_cast<RSA*>(EVP_PKEY_get0_RSA(Key().key.get())), RSA_PKCS1_PADDING);
  ASSERT_EQ(n, 48);
  reference.resize(48);
  EXPECT_EQ(reference, out);

  // Output too small for the recovered bytes; tampered and truncated input.
  Bytes small(47, 0xEE);
  // One byte short of the recovered size is refused without writing.
  EXPECT_EQ(store.RsaPublicDecrypt(packet.data(), static_cast<int>(packet.size()), small.data(), 47), -1);
  EXPECT_EQ(small, Bytes(47, 0xEE));
  Bytes tampered = packet;
  tampered[tampered.size() / 2] ^= 0x01;
  // A flipped bit in the middle breaks the padding found after decryption.
  EXPECT_EQ(store.RsaPublicDecrypt(tampered.data(), static_cast<int>(tampered.size()), out.data(), 48), -1);
  // One byte less than the modulus size is refused.
  EXPECT_EQ(store.RsaPublicDecrypt(packet.data(), static_cast<int>(packet.size()) - 1, out.data(), 48), -1);
}

// The key packet holds two 16-bit little-endian lengths, then the RSA-encrypted IV and key, each
// one modulus long; building it also moves the current key into the slot, clears the slot's flag
// and marks the frame as a key frame with NAL type 0.
TEST_P(CryptoRsa, KeyPacketCarriesTheCurrentKeyAndSwitchesTheSlot) {
  CCryptoStore store;
  store.SetPublicKey(Key().publicPem.c_str());
  store.SetCurrentKey(kKey32, kIv16);
  store.SetState(CRYPTO_STATE_ON);
  store.SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);

  CFrameData frame;
  frame.m_byNalType = 0x65;
  // Returns 0 on success and -1 when no packet is built.
  ASSERT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_VIDEO), 0);
  EXPECT_FALSE(store.GetNewKeyFlag(CRYPTO_SLOT_VIDEO));
  EXPECT_EQ(frame.m_byFrameType, FRAME_TYPE_AES_KEY);
  EXPECT_EQ(frame.m_byNalType, 0);
  const int k = Key().bytes;
  ASSERT_EQ(frame.m_nDataLen, 4 + k + k);
  const std::uint8_t* p = frame.m_pData;
  EXPECT_EQ(p[0] | p[1] << 8, k);  // length of the encrypted IV, little-endian
  EXPECT_EQ(p[2] | p[3] << 8, k);  // length of the encrypted key
  const Bytes iv = PrivateDecrypt(Key(), p + 4, static_cast<std::size_t>(k));
  const Bytes key = PrivateDecrypt(Key(), p + 4 + k, static_cast<std::size_t>(k));
  EXPECT_EQ(std::string(iv.begin(), iv.end()), kIv16);
  EXPECT_EQ(std::string(key.begin(), key.end()), kKey32);
  EXPECT_STREQ(store.GetSlot(CRYPTO_SLOT_VIDEO).szKey, kKey32);
  EXPECT_STREQ(store.GetSlot(CRYPTO_SLOT_VIDEO).szIV, kIv16);

  // Announced once: the flag is spent.
  EXPECT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_VIDEO), -1);
}

INSTANTIATE_TEST_SUITE_P(KeyBits, CryptoRsa, ::testing::Values(1024u, 2048u, 4096u));

// For 1024 bits: 4 + 128 + 128 = 260.
TEST(CryptoStore, KeyPacketWithA1024BitKeyIs260Bytes) {
  CCryptoStore store;
  store.SetPublicKey(RsaKey(1024).publicPem.c_str());
  store.SetCurrentKey(kKey32, kIv16);
  store.SetState(CRYPTO_STATE_ON);
  store.SetNewKeyFlag(CRYPTO_SLOT_AUDIO, true);
  CFrameData frame;
  ASSERT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_AUDIO), 0);
  EXPECT_EQ(frame.m_nDataLen, 4 + 128 + 128);
}

TEST(CryptoStore, KeyPacketOnlyWhenFlaggedAndEncryptionIsOn) {
  CCryptoStore store;
  store.SetPublicKey(RsaKey(1024).publicPem.c_str());
  store.SetCurrentKey(kKey32, kIv16);
  store.SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);
  CFrameData frame;
  // Each state other than CRYPTO_STATE_ON is refused and leaves the flag set.
  for (int state : {0, 1, 3}) {
    store.SetState(state);
    EXPECT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_VIDEO), -1);
    EXPECT_TRUE(store.GetNewKeyFlag(CRYPTO_SLOT_VIDEO));
  }
  store.SetState(CRYPTO_STATE_ON);
  // Null frame, out-of-range slot and an unflagged slot are refused; none writes data to the frame
  // or clears the video flag.
  EXPECT_EQ(store.BuildKeyPacket(nullptr, CRYPTO_SLOT_VIDEO), -1);
  EXPECT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_COUNT), -1);
  EXPECT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_AUDIO), -1);  // not flagged
  EXPECT_EQ(frame.m_nDataLen, 0);
  EXPECT_TRUE(store.GetNewKeyFlag(CRYPTO_SLOT_VIDEO));
}

// With no usable public key BuildKeyPacket fails and changes nothing: the slot keeps its previous
// key, the flag stays set for a later try, and the frame keeps its type, NAL type and zero length.
TEST(CryptoStore, FailedRsaLeavesSlotFlagAndFrameUntouched) {
  const struct {
    const char* name;
    std::string pem;
  } cases[] = {
      {"no key", ""},
      {"malformed", "-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n"},
      {"cut short", RsaKey(2048).publicPem.substr(0, 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CCryptoStore store;
    store.SetPublicKey(c.pem.c_str());
    store.SetSlotKey(CRYPTO_SLOT_VIDEO, kKey16, kIv16);
    store.SetCurrentKey(kKey32, "0000000000000000");
    store.SetState(CRYPTO_STATE_ON);
    store.SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);
    CFrameData frame;
    frame.m_byFrameType = FRAME_TYPE_AES_VIDEO;
    frame.m_byNalType = 0x65;
    EXPECT_EQ(store.BuildKeyPacket(&frame, CRYPTO_SLOT_VIDEO), -1);
    EXPECT_TRUE(store.GetNewKeyFlag(CRYPTO_SLOT_VIDEO));
    EXPECT_STREQ(store.GetSlot(CRYPTO_SLOT_VIDEO).szKey, kKey16);
    EXPECT_STREQ(store.GetSlot(CRYPTO_SLOT_VIDEO).szIV, kIv16);
    EXPECT_EQ(frame.m_byFrameType, FRAME_TYPE_AES_VIDEO);
    EXPECT_EQ(frame.m_byNalType, 0x65);
    EXPECT_EQ(frame.m_nDataLen, 0);
    Bytes data(16);
    // The direct RSA calls fail the same way.
    EXPECT_EQ(store.RsaPublicEncrypt(data.data(), 16, data.data(), 16), -1);
    EXPECT_EQ(store.RsaPublicDecrypt(data.data(), 16, data.data(), 16), -1);
  }
}

TEST(CryptoStore, NonRsaPublicKeyIsRefused) {
  // An EC key gives valid PEM that is still not RSA.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  ASSERT_NE(ec, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, ec);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  const std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(ec);

  CCryptoStore store;
  store.SetPublicKey(pem.c_str());
  Bytes in(16, 1);
  Bytes out(512);
  // Refused even with a 512-byte output.
  EXPECT_EQ(store.RsaPublicEncrypt(in.data(), 16, out.data(), 512), -1);
}

// TakePreviewKey returns the key held by SetPreviewKey, clears the preview flag and leaves the
// slot able to encrypt.
TEST(CryptoStore, PreviewKeyMovesIntoItsSlot) {
  CCryptoStore store;
  store.SetPreviewKey(kKey16, kIv16);
  store.SetNewKeyFlag(CRYPTO_SLOT_PREVIEW, true);
  const CryptoSlot slot = store.TakePreviewKey();
  EXPECT_STREQ(slot.szKey, kKey16);
  EXPECT_STREQ(slot.szIV, kIv16);
  EXPECT_FALSE(store.GetNewKeyFlag(CRYPTO_SLOT_PREVIEW));
  Bytes block(16, 9);
  EXPECT_EQ(store.EncryptSlot(block.data(), 16, block.data(), CRYPTO_SLOT_PREVIEW), 16);
}

// ---------------------------------------------------------------- threads

// The key thread rotates keys while an encoder announces and uses them: a
// receiver that follows the stream of key packets and frames must be able
// to decrypt every frame with the key announced last before it.
TEST(CryptoStoreThreads, EveryFrameDecryptsUnderTheLastAnnouncedKey) {
  // A rotator thread sets a new current key and flag about every 200 µs while this thread builds
  // key packets and frames into stream; a fresh receiver store then replays stream, loading each
  // announced key before decrypting the frames after it.
  const TestKey& rsa = RsaKey(1024);
  CCryptoStore store;
  store.SetPublicKey(rsa.publicPem.c_str());
  store.SetCurrentKey(kKey32, kIv16);
  store.SetState(CRYPTO_STATE_ON);
  store.SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);

  struct Sent {
    bool isKey;
    Bytes payload;
    std::uint32_t seq;
  };
  std::vector<Sent> stream;
  std::atomic<bool> done{false};

  std::thread rotator([&] {
    std::mt19937 rng(5);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    while (!done.load()) {
      char key[33] = {};
      char iv[17] = {};
      for (int i = 0; i < 32; ++i) key[i] = alphabet[rng() % 36];
      for (int i = 0; i < 16; ++i) iv[i] = alphabet[rng() % 36];
      store.SetCurrentKey(key, iv);
      store.SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  CFrameData frame;
  // At least 400 frames and at least three key changes, however the threads
  // are scheduled (a loaded machine may rotate rarely within 400 frames).
  int keyPackets = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline ends the loop even if the rotator never gets to run.
  for (std::uint32_t seq = 0; seq < 400 || (keyPackets < 3 && std::chrono::steady_clock::now() < deadline); ++seq) {
    // A packet is built only when the flag is set, and it carries the key that the frames after it
    // use.
    if (store.BuildKeyPacket(&frame, CRYPTO_SLOT_VIDEO) == 0) {
      stream.push_back({true, Bytes(frame.m_pData, frame.m_pData + frame.m_nDataLen), 0});
      ++keyPackets;
    }
    Bytes data(64 + 16);
    // Each frame's bytes depend on seq, so a frame decrypted with the wrong key or mixed up with
    // another shows.
    for (int i = 0; i < 64; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq + static_cast<unsigned>(i));
    // 64 bytes, a whole number of blocks, take a full 16-byte padding block: 80.
    const int n = store.PadAndEncrypt(data.data(), 64, CRYPTO_SLOT_VIDEO);
    ASSERT_EQ(n, 80);
    stream.push_back({false, data, seq});
  }
  done.store(true);
  rotator.join();

  // The receiver's side.
  CCryptoStore receiver;
  int keys = 0;
  for (const Sent& item : stream) {
    if (item.isKey) {
      const std::uint8_t* p = item.payload.data();
      // The first length field gives the size of the encrypted IV; the key fills the rest.
      const int a = p[0] | p[1] << 8;
      const Bytes iv = PrivateDecrypt(rsa, p + 4, static_cast<std::size_t>(a));
      const Bytes key = PrivateDecrypt(rsa, p + 4 + a, item.payload.size() - 4 - static_cast<std::size_t>(a));
      receiver.SetSlotKey(CRYPTO_SLOT_VIDEO, std::string(key.begin(), key.end()).c_str(),
                          std::string(iv.begin(), iv.end()).c_str());
      ++keys;
      continue;
    }
    Bytes out(80);
    // A frame decrypted under a stale key fails here, on padding or on content.
    ASSERT_EQ(receiver.DecryptSlot(item.payload.data(), 80, out.data(), CRYPTO_SLOT_VIDEO), 64) << item.seq;
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(item.seq + static_cast<unsigned>(i))) << item.seq;
    }
  }
  // The first packet is flagged before the rotator starts, so two means at least one rotation was
  // followed.
  EXPECT_GE(keys, 2);
}

}  // namespace
}  // namespace quorvex
