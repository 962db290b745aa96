// Microphone packets from the base unit: plain and encrypted packets that
// make frames, packets whose lengths do not fit, wrong keys, the key id
// across cleared slots, and the bound of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto_store.h"
#include "link/relay/mic_relay.h"
#include "support/base_unit_keys.h"

namespace quorvex {
namespace {

using test::Bytes;
using test::PutU16;
using test::PutU32;
using test::UdpPacket;
using R = MicPacketResult;

// kKey and kOtherKey are 32 characters each and kIv is 16; tests compare the slot's szKey and szIV
// strings with them directly.
const std::string kKey = "0123456789abcdefGHIJKLMNopqrstuv";
const std::string kIv = "fedcba9876543210";
const std::string kOtherKey = "ZYXWVUTSRQPONMLKjihgfedcba987654";

// The payload is a 28-byte mic head followed by the data, and UdpPacket puts its own 28-byte head
// in front, so the data starts at byte 56 of the packet.
Bytes PlainPacket(const Bytes& data) {
  Bytes payload(28, 0xEE);  // the microphone head, not read
  payload.insert(payload.end(), data.begin(), data.end());
  return UdpPacket(0, 544, payload);
}

// Payload head fields: key id at offset 10, IV length at 12, key length at 14, data length at 16.
// The IV, key and data blobs follow the 28-byte head in that order, with nothing between them.
Bytes EncryptedPacket(std::uint16_t keyId, const Bytes& rsaIv, const Bytes& rsaKey, const Bytes& aesData) {
  Bytes payload(28, 0);
  PutU16(payload, 10, keyId);
  PutU16(payload, 12, static_cast<std::uint32_t>(rsaIv.size()));
  PutU16(payload, 14, static_cast<std::uint32_t>(rsaKey.size()));
  PutU32(payload, 16, static_cast<std::uint32_t>(aesData.size()));
  payload.insert(payload.end(), rsaIv.begin(), rsaIv.end());
  payload.insert(payload.end(), rsaKey.begin(), rsaKey.end());
  payload.insert(payload.end(), aesData.begin(), aesData.end());
  return UdpPacket(0, 800, payload);
}

// Gives repeatable data that differs by seed: seed 1 gives 1, 4, 7, … and wraps modulo 256.
Bytes Sound(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 3);
  return b;
}

// The kept frame: 28 zero bytes but for the length at 24, then the data.
::testing::AssertionResult IsFrameOf(const Bytes& frame, const Bytes& data) {
  if (frame.size() != 28 + data.size()) return ::testing::AssertionFailure() << "size " << frame.size();
  for (std::size_t i = 0; i < 24; ++i) {
    if (frame[i] != 0) return ::testing::AssertionFailure() << "head byte " << i;
  }
  // Reads bytes 24..27 as little-endian: 0x40, 0x01, 0, 0 gives 320.
  const std::uint32_t n = static_cast<std::uint32_t>(frame[24] | frame[25] << 8 | frame[26] << 16) |
                          static_cast<std::uint32_t>(frame[27]) << 24;
  if (n != data.size()) return ::testing::AssertionFailure() << "length field " << n;
  if (!std::equal(data.begin(), data.end(), frame.begin() + 28)) return ::testing::AssertionFailure() << "data";
  return ::testing::AssertionSuccess();
}

// A function-local static, so every test shares one key pair, built on first use. SetUp's public
// key therefore matches whatever Encrypted encrypts with.
const test::BaseUnitKey& BaseUnit() {
  static test::BaseUnitKey key;
  return key;
}

class MicRelayTest : public ::testing::Test {
 protected:
  // The relay recovers the IV and key with this public key, so each encrypted test depends on this
  // call.
  void SetUp() override { store.SetPublicKey(BaseUnit().PublicPem().c_str()); }
  // The IV and key are each encrypted with the private key, and the data is AES-encrypted with
  // `key` and kIv.
  Bytes Encrypted(std::uint16_t keyId, const std::string& key, const Bytes& data) {
    return EncryptedPacket(keyId, BaseUnit().PrivateEncrypt(kIv), BaseUnit().PrivateEncrypt(key),
                           test::AesEncrypt(key, kIv, data));
  }
  CCryptoStore store;
  // Declared after store, so store is already built when the relay receives its address.
  CMicRelay relay{&store};
};

// ------------------------------------------------------------ plain path

struct PlainCase {
  const char* name;
  Bytes packet;
  R expected;
  std::size_t dataBytes;
};

// Overwrites the outer head's payload length at 24 without changing any bytes, so the field and
// the real size can disagree.
Bytes WithLengthField(Bytes b, std::uint32_t length) {
  PutU32(b, 24, length);
  return b;
}
// Cuts the bytes but leaves the length field stating the old size.
Bytes Truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

class MicPlain : public MicRelayTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(MicPlain, TakesOnlyWhatWasReceived) {
  const PlainCase& c = GetParam();
  const Bytes exact = c.packet;
  EXPECT_EQ(relay.PushMicData(exact.data(), exact.size()), c.expected);
  // Only a queued packet adds a frame; a rejected one must leave the list empty.
  ASSERT_EQ(relay.GetFrameCount(), c.expected == R::kQueued ? 1U : 0U);
  if (c.expected == R::kQueued) {
    Bytes frame;
    ASSERT_TRUE(relay.TakeFrame(&frame));
    // Skips the outer head and the mic head (28 + 28). dataBytes limits the comparison to what the
    // length field claims, so TrailingBytes checks only 60 of its 100 bytes.
    EXPECT_TRUE(IsFrameOf(frame, Bytes(exact.begin() + 56, exact.begin() + 56 + static_cast<long>(c.dataBytes))));
  }
}

// ShortHead has 27 bytes, one short of the outer head. CutShort's field claims 128 payload bytes
// but only 72 remain. LengthBeyondBytes claims 129 of 128. LengthHuge plus the 28-byte head would
// wrap to 27 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, MicPlain,
    ::testing::Values(PlainCase{"Data", PlainPacket(Sound(640, 1)), R::kQueued, 640},
                      PlainCase{"NoData", PlainPacket({}), R::kQueued, 0},
                      // Bytes beyond the length field are not microphone data.
                      PlainCase{"TrailingBytes", WithLengthField(PlainPacket(Sound(100, 2)), 28 + 60), R::kQueued, 60},
                      PlainCase{"Empty", {}, R::kRejected, 0},
                      PlainCase{"ShortHead", Truncated(PlainPacket({}), 27), R::kRejected, 0},
                      PlainCase{"PayloadShorterThanMicHead", WithLengthField(PlainPacket({}), 27), R::kRejected, 0},
                      PlainCase{"LengthBeyondBytes", WithLengthField(PlainPacket(Sound(100, 2)), 28 + 101),
                                R::kRejected, 0},
                      PlainCase{"LengthHuge", WithLengthField(PlainPacket(Sound(100, 2)), 0xFFFFFFFF), R::kRejected,
                                0},
                      PlainCase{"CutShort", Truncated(PlainPacket(Sound(100, 2)), 100), R::kRejected, 0}),
    [](const ::testing::TestParamInfo<PlainCase>& p) { return p.param.name; });

// A null buffer is rejected on both paths even with a nonzero size.
TEST_F(MicRelayTest, NullPacketsAreIgnored) {
  EXPECT_EQ(relay.PushMicData(nullptr, 100), R::kRejected);
  EXPECT_EQ(relay.PushEncryptedMicData(nullptr, 100), R::kRejected);
  EXPECT_EQ(relay.GetFrameCount(), 0U);
}

// Nothing takes frames off yet; the list keeps the newest.
TEST_F(MicRelayTest, ListDropsTheOldestBeyondItsBound) {
  // Packet i carries four bytes of value i. With 6 beyond the bound, frames 0..5 are dropped, so
  // the oldest kept frame's first data byte (frame byte 28) is 6.
  const std::size_t extra = 6;
  for (std::size_t i = 0; i < CMicRelay::kMaxFrames + extra; ++i) {
    const Bytes packet = PlainPacket(Bytes(4, static_cast<std::uint8_t>(i)));
    ASSERT_EQ(relay.PushMicData(packet.data(), packet.size()), R::kQueued);
  }
  EXPECT_EQ(relay.GetFrameCount(), CMicRelay::kMaxFrames);
  Bytes frame;
  ASSERT_TRUE(relay.TakeFrame(&frame));
  EXPECT_EQ(frame[28], extra);
}

// -------------------------------------------------------- encrypted path

TEST_F(MicRelayTest, EncryptedPacketDecryptsAndSameKeyIdReusesTheSlot) {
  const Bytes data = Sound(320, 5);
  Bytes packet = Encrypted(3, kKey, data);
  ASSERT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  // The first packet with key id 3 ran both RSA decryptions and stored their results in the mic
  // slot.
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_MIC).szKey), kKey);
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_MIC).szIV), kIv);
  // Same key id with RSA fields that decrypt to nothing: no RSA is done.
  packet = EncryptedPacket(3, Bytes(128, 1), Bytes(128, 2), test::AesEncrypt(kKey, kIv, data));
  ASSERT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  Bytes frame;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(relay.TakeFrame(&frame));
    EXPECT_TRUE(IsFrameOf(frame, data));
  }
}

TEST_F(MicRelayTest, FirstPacketWithKeyIdZeroLoadsItsKeys) {
  // The slot is preloaded with kOtherKey. Being queued and ending with kKey shows that id 0 on the
  // first packet still loads the packet's keys.
  store.SetSlotKey(CRYPTO_SLOT_MIC, kOtherKey.c_str(), kIv.c_str());
  const Bytes packet = Encrypted(0, kKey, Sound(32, 1));
  EXPECT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_MIC).szKey), kKey);
}

TEST_F(MicRelayTest, NewKeyIdReplacesTheKeys) {
  Bytes packet = Encrypted(1, kKey, Sound(32, 1));
  ASSERT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  // A different id with a different key: the slot ends with kOtherKey, so the old keys were not
  // kept.
  packet = Encrypted(2, kOtherKey, Sound(48, 2));
  ASSERT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_MIC).szKey), kOtherKey);
}

// A new connection clears every key slot; the base unit may go on with the
// key id it used before. The relay must take the keys again, not decrypt
// with an empty slot.
TEST_F(MicRelayTest, ClearedSlotsResetTheRememberedKeyId) {
  const Bytes data = Sound(64, 9);
  Bytes packet = Encrypted(5, kKey, data);
  ASSERT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  // Clearing the slot while id 5 stays remembered: the same id must again run RSA and refill the
  // slot, not decrypt with empty keys.
  store.SetSlotKey(CRYPTO_SLOT_MIC, "", "");
  packet = Encrypted(5, kKey, data);
  EXPECT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_MIC).szKey), kKey);
}

// Captureless lambdas in the table convert to this function pointer.
struct BadCase {
  const char* name;
  // Changes the good packet (payload starts at 28; the mic head's fields
  // at 28 + 10 onwards).
  void (*edit)(Bytes&);
};

class MicEncryptedBad : public MicRelayTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(MicEncryptedBad, AppendsNothing) {
  // Layout: outer head 28, mic head 28, IV blob 128 at 56, key blob 128, then the AES data.
  // Sound(100, 1) encrypts to 112 bytes, so 113 runs one byte past the packet, and 100 is not a
  // whole number of 16-byte blocks.
  Bytes packet = Encrypted(4, kKey, Sound(100, 1));
  GetParam().edit(packet);
  const Bytes exact = packet;
  EXPECT_EQ(relay.PushEncryptedMicData(exact.data(), exact.size()), R::kRejected);
  // Every bad packet leaves the list as it was, with no partial frame.
  EXPECT_EQ(relay.GetFrameCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MicEncryptedBad,
    ::testing::Values(BadCase{"IvLengthBeyondPayload", [](Bytes& b) { PutU16(b, 28 + 12, 0xFFFF); }},
                      BadCase{"KeyLengthBeyondPayload", [](Bytes& b) { PutU16(b, 28 + 14, 0xFFFF); }},
                      BadCase{"DataLengthHuge", [](Bytes& b) { PutU32(b, 28 + 16, 0xFFFFFFFF); }},
                      BadCase{"DataLengthOneTooMany", [](Bytes& b) { PutU32(b, 28 + 16, 112 + 1); }},
                      BadCase{"NoData", [](Bytes& b) { PutU32(b, 28 + 16, 0); }},
                      BadCase{"DataNotBlocks", [](Bytes& b) { PutU32(b, 28 + 16, 100); }},
                      BadCase{"CutShort", [](Bytes& b) { b.resize(b.size() - 1); }},
                      BadCase{"HeadOnly", [](Bytes& b) { b.resize(28 + 20); }},
                      BadCase{"RsaKeyGarbled", [](Bytes& b) { b[28 + 28 + 128 + 5] ^= 0x40; }},
                      BadCase{"PaddingNotValid",
                              [](Bytes& b) {
                                // Overwrites the 112-byte data blob with zeros encrypted without
                                // padding. The blocks decrypt, but the result ends in no padding
                                // the relay accepts.
                                const Bytes raw = test::AesEncryptNoPadding(kKey, kIv, Bytes(112, 0));
                                std::copy(raw.begin(), raw.end(), b.end() - static_cast<long>(raw.size()));
                              }}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return p.param.name; });

// A packet whose keys fail keeps the remembered key id: the next packet
// with the working id decrypts without new keys.
TEST_F(MicRelayTest, FailedKeysKeepThePreviousKeyId) {
  const Bytes data = Sound(16, 3);
  Bytes packet = Encrypted(8, kKey, data);
  ASSERT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
  // A second key pair whose public key is not in the store, so id 9's RSA fields fail.
  test::BaseUnitKey stranger;
  packet = EncryptedPacket(9, stranger.PrivateEncrypt(kIv), stranger.PrivateEncrypt(kOtherKey),
                           test::AesEncrypt(kOtherKey, kIv, data));
  EXPECT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kRejected);
  // Filler RSA fields with id 8 are queued only if the failure above left id 8 and kKey in place.
  packet = EncryptedPacket(8, Bytes(128, 1), Bytes(128, 1), test::AesEncrypt(kKey, kIv, data));
  EXPECT_EQ(relay.PushEncryptedMicData(packet.data(), packet.size()), R::kQueued);
}

}  // namespace
}  // namespace quorvex
