// Camera frames from the base unit: fragments that make a frame, fragments
// that must not (short, overlong, out of order, wrongly keyed), and the
// two-frame limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/base_unit_keys.h"
#include "core/crypto_store.h"
#include "media/camera_relay.h"

namespace quorvex {
namespace {

using test::Bytes;
using test::PutU16;
using test::PutU32;
using test::UdpPacket;
using R = CameraFragmentResult;

// Value of the type field UdpPacket writes for fragments fed to InsertFrame; kEncryptedType below
// is the one used for fragments fed to InsertEncryptedFrame.
constexpr std::uint32_t kPlainType = 560;
constexpr std::uint32_t kEncryptedType = 816;

// One fragment as the tests build it: the packet's sequence number, the frame's fragment count,
// this fragment's 1-based position, and its slice of the frame bytes.
struct Piece {
  std::uint32_t sequence;
  std::uint16_t total;
  std::uint16_t number;
  Bytes data;
};

// The fragment head is 16 bytes: format at byte 0, bytes 1-3 zero, width at 4, height at 8, total
// at 12 and number at 14, followed by the slice. UdpPacket then adds the packet head with the
// sequence and kPlainType.
Bytes PlainFragment(std::uint8_t format, std::uint32_t width, std::uint32_t height, const Piece& f) {
  Bytes payload(16, 0);
  payload[0] = format;
  PutU32(payload, 4, width);
  PutU32(payload, 8, height);
  PutU16(payload, 12, f.total);
  PutU16(payload, 14, f.number);
  payload.insert(payload.end(), f.data.begin(), f.data.end());
  return UdpPacket(f.sequence, kPlainType, payload);
}

// Byte i is seed + 7*i, wrapping at 256, so a slice that lands at the wrong offset no longer
// matches the original frame (seed 3 gives 3, 10, 17, ...).
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// A frame cut into `count` fragments with consecutive sequence numbers.
std::vector<Piece> Cut(const Bytes& frame, std::uint16_t count, std::uint32_t firstSequence) {
  std::vector<Piece> out;
  // Ceiling division, so the first pieces are full and the last one takes the rest: 614400 bytes
  // in 10 gives 61440 each, and 5000 in 3 gives 1667, 1667 and 1666.
  const std::size_t step = (frame.size() + count - 1) / count;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Both bounds are clamped to the frame size, so a piece past the end is empty instead of
    // reading outside the frame.
    const std::size_t from = std::min(frame.size(), i * step);
    const std::size_t to = std::min(frame.size(), from + step);
    out.push_back({firstSequence + i, count, static_cast<std::uint16_t>(i + 1),
                   Bytes(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(to))});
  }
  return out;
}

std::uint32_t ReadU32(const Bytes& b, std::size_t at) {
  // Little-endian read. The top byte is widened to 32 bits before the shift by 24, so a value of
  // 0x80 or more does not shift into the sign bit of int.
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// ----------------------------------------------------------- plain path

struct PlainCase {
  const char* name;
  std::uint8_t format;
  std::uint32_t width;
  std::uint32_t height;
  std::size_t frameBytes;
  std::uint16_t fragments;
  // Applied to the fragment list before sending.
  void (*edit)(std::vector<Piece>&);
  // The result of the last InsertFrame call only. framesKept is GetFrameCount once every fragment
  // has been sent.
  R lastResult;
  std::size_t framesKept;
};

class CameraPlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(CameraPlain, Reassembles) {
  const PlainCase& c = GetParam();
  CCryptoStore store;
  CCameraRelay relay(&store);
  const Bytes frame = Pattern(c.frameBytes, 3);
  std::vector<Piece> fragments = Cut(frame, c.fragments, 1000);
  if (c.edit != nullptr) c.edit(fragments);
  // Starts as kRejected, so an edit that removes every fragment would expect a rejection.
  R last = R::kRejected;
  for (const Piece& f : fragments) {
    const Bytes packet = PlainFragment(c.format, c.width, c.height, f);
    last = relay.InsertFrame(packet.data(), packet.size());
  }
  EXPECT_EQ(last, c.lastResult);
  ASSERT_EQ(relay.GetFrameCount(), c.framesKept);
  // The kept frame has a 16-byte head (format, width at 4, height at 8, payload length at 12)
  // followed by the reassembled bytes. The fragment counts are not carried into it.
  if (c.framesKept == 1) {
    Bytes kept;
    ASSERT_TRUE(relay.TakeFrame(&kept));
    ASSERT_EQ(kept.size(), 16 + frame.size());
    EXPECT_EQ(kept[0], c.format);
    EXPECT_EQ(ReadU32(kept, 4), c.width);
    EXPECT_EQ(ReadU32(kept, 8), c.height);
    EXPECT_EQ(ReadU32(kept, 12), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), kept.begin() + 16));
  }
}

// The cases expect the following. A YUYV frame two bytes short is dropped when it completes.
// Holes, swaps and repeats are rejected at the offending fragment. An unfinished frame ends at
// kAccepted. A sequence gap drops the frame on the last fragment. A frame one byte over
// kWorkBufferSize is dropped, while one of exactly that size is queued.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraPlain,
    ::testing::Values(
        PlainCase{"Yuyv640x480InTen", 1, 640, 480, 640 * 480 * 2, 10, nullptr, R::kFrameQueued, 1},
        PlainCase{"JpegInOne", 0, 1280, 720, 54321, 1, nullptr, R::kFrameQueued, 1},
        PlainCase{"JpegInThree", 7, 1280, 720, 3000, 3, nullptr, R::kFrameQueued, 1},
        PlainCase{"YuyvWrongLength", 1, 640, 480, 640 * 480 * 2 - 2, 10, nullptr, R::kFrameDropped, 0},
        PlainCase{"OneFragmentMissing", 1, 640, 480, 640 * 480 * 2, 10,
                  [](std::vector<Piece>& f) { f.erase(f.begin() + 4); }, R::kRejected, 0},
        PlainCase{"LastFragmentMissing", 0, 64, 64, 4000, 4, [](std::vector<Piece>& f) { f.pop_back(); },
                  R::kAccepted, 0},
        PlainCase{"Swapped", 0, 64, 64, 4000, 4, [](std::vector<Piece>& f) { std::swap(f[1], f[2]); },
                  R::kRejected, 0},
        PlainCase{"Repeated", 0, 64, 64, 4000, 4,
                  [](std::vector<Piece>& f) { f.insert(f.begin() + 2, f[1]); }, R::kRejected, 0},
        PlainCase{"SequenceGap", 0, 64, 64, 4000, 4, [](std::vector<Piece>& f) { f[3].sequence += 5; },
                  R::kFrameDropped, 0},
        PlainCase{"NumberBeyondTotal", 0, 64, 64, 4000, 4, [](std::vector<Piece>& f) { f[3].number = 9; },
                  R::kRejected, 0},
        PlainCase{"TotalChangesMidFrame", 0, 64, 64, 4000, 4, [](std::vector<Piece>& f) { f[2].total = 3; },
                  R::kRejected, 0},
        PlainCase{"LargerThanTheWorkBuffer", 0, 1920, 1080, CCameraRelay::kWorkBufferSize + 1, 40, nullptr,
                  R::kFrameDropped, 0},
        PlainCase{"ExactlyTheWorkBuffer", 1, 1920, 540, CCameraRelay::kWorkBufferSize, 40, nullptr, R::kFrameQueued,
                  1},
        // A new first fragment abandons the frame in progress.
        PlainCase{"RestartedFrame", 0, 64, 64, 4000, 4,
                  [](std::vector<Piece>& f) {
                    // Sends fragments 1 and 2, then the whole frame again from sequence 1000. The
                    // repeated first fragment must restart reassembly rather than count as a
                    // repeat.
                    std::vector<Piece> again = f;
                    f.erase(f.begin() + 2, f.end());
                    f.insert(f.end(), again.begin(), again.end());
                  },
                  R::kFrameQueued, 1}),
    [](const ::testing::TestParamInfo<PlainCase>& p) { return p.param.name; });

struct MalformedCase {
  const char* name;
  Bytes packet;
};

// Overwrites the 32-bit payload length at byte 24 of the packet head and leaves the bytes
// themselves unchanged.
Bytes WithLengthField(Bytes b, std::uint32_t length) {
  PutU32(b, 24, length);
  return b;
}

class CameraMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CameraMalformed, RejectedOnBothPaths) {
  CCryptoStore store;
  CCameraRelay relay(&store);
  const Bytes& p = GetParam().packet;
  // An exact-size copy, so that ASan sees any read beyond it.
  std::vector<std::uint8_t> exact(p.begin(), p.end());
  // The same bytes go to both entry points. A head too short or a length that disagrees with the
  // bytes must be refused before either path decodes anything.
  EXPECT_EQ(relay.InsertFrame(exact.data(), exact.size()), R::kRejected);
  EXPECT_EQ(relay.InsertEncryptedFrame(exact.data(), exact.size()), R::kRejected);
  EXPECT_EQ(relay.GetFrameCount(), 0U);
}

// A 28-byte packet head, a 16-byte fragment head and 40 data bytes, 84 bytes in all with a payload
// of 56. It is used only as raw material for the malformed cases.
const Bytes kGood = PlainFragment(0, 8, 8, {1, 1, 1, Pattern(40, 1)});

// HeadOnly27 is one byte short of the packet head. PayloadShorterThanFragmentHead carries 15 of
// the 16 head bytes. LengthBeyondBytes claims 57 where 56 follow. LengthHuge sets every bit, so
// adding it to the head size wraps in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraMalformed,
    ::testing::Values(MalformedCase{"Empty", {}}, MalformedCase{"HeadOnly27", Bytes(kGood.begin(), kGood.begin() + 27)},
                      MalformedCase{"NoPayload", WithLengthField(Bytes(kGood.begin(), kGood.begin() + 28), 0)},
                      MalformedCase{"PayloadShorterThanFragmentHead",
                                    WithLengthField(Bytes(kGood.begin(), kGood.begin() + 28 + 15), 15)},
                      MalformedCase{"LengthBeyondBytes", WithLengthField(kGood, 57)},
                      MalformedCase{"LengthHuge", WithLengthField(kGood, 0xFFFFFFFF)}),
    [](const ::testing::TestParamInfo<MalformedCase>& p) { return p.param.name; });

// Three one-fragment frames whose first data byte is 1, 2 and 3. The third arrives while two are
// queued and is dropped, and TakeFrame then returns 1 before 2.
TEST(CameraRelay, KeepsAtMostTwoFramesOldestFirst) {
  CCryptoStore store;
  CCameraRelay relay(&store);
  std::uint32_t sequence = 1;
  for (std::uint8_t n = 1; n <= 3; ++n) {
    const Bytes packet = PlainFragment(0, 8, 8, {sequence++, 1, 1, Bytes(100, n)});
    EXPECT_EQ(relay.InsertFrame(packet.data(), packet.size()), n <= 2 ? R::kFrameQueued : R::kFrameDropped);
  }
  Bytes kept;
  ASSERT_TRUE(relay.TakeFrame(&kept));
  // Byte 16 is the first payload byte after the kept frame's head.
  EXPECT_EQ(kept[16], 1);
  ASSERT_TRUE(relay.TakeFrame(&kept));
  EXPECT_EQ(kept[16], 2);
  EXPECT_FALSE(relay.TakeFrame(&kept));
}

// Stop discards the queued frame and makes later inserts fail.
TEST(CameraRelay, NothingAfterStop) {
  CCryptoStore store;
  CCameraRelay relay(&store);
  const Bytes packet = PlainFragment(0, 8, 8, {1, 1, 1, Bytes(10, 1)});
  ASSERT_EQ(relay.InsertFrame(packet.data(), packet.size()), R::kFrameQueued);
  relay.Stop();
  EXPECT_EQ(relay.GetFrameCount(), 0U);
  EXPECT_EQ(relay.InsertFrame(packet.data(), packet.size()), R::kRejected);
  EXPECT_EQ(relay.GetFrameCount(), 0U);
}

TEST(CameraRelay, NullPacketIgnored) {
  CCryptoStore store;
  CCameraRelay relay(&store);
  // A null pointer with a nonzero length must be refused on both paths.
  EXPECT_EQ(relay.InsertFrame(nullptr, 100), R::kRejected);
  EXPECT_EQ(relay.InsertEncryptedFrame(nullptr, 100), R::kRejected);
}

// The notification is one leading byte followed by 6-byte entries. For entry i, width is at 1+6i,
// height at 3+6i and format at 6+6i, so 31 bytes hold five entries. Widths 0 and 5001 are skipped,
// while 5000 and 1 are kept.
TEST(CameraRelay, ResolutionsWithinRangeAreRecorded) {
  CCryptoStore store;
  CCameraRelay relay(&store);
  Bytes b(31, 0);
  const std::uint16_t widths[5] = {640, 0, 5000, 5001, 1};
  for (std::size_t i = 0; i < 5; ++i) {
    PutU16(b, 1 + i * 6, widths[i]);
    PutU16(b, 3 + i * 6, 480);
    b[6 + i * 6] = static_cast<std::uint8_t>(i);
  }
  relay.ReviceCameraResolution(b.data(), b.size());
  const auto list = relay.GetResolutions();
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0].nWidth, 640);
  EXPECT_EQ(list[0].nHeight, 480);
  EXPECT_EQ(list[1].nWidth, 5000);
  // Format 2 because the 5000-wide resolution is entry 2.
  EXPECT_EQ(list[1].byFormat, 2);
  EXPECT_EQ(list[2].nWidth, 1);
  // Only whole entries of a short notification are read.
  relay.ReviceCameraResolution(b.data(), 12);
  // The first 12 bytes hold one whole entry (bytes 1-6) and half of the next. Only the 640x480
  // entry is read, and it is added to the three already recorded.
  EXPECT_EQ(relay.GetResolutions().size(), 4U);
  relay.ReviceCameraResolution(nullptr, 31);
}

// --------------------------------------------------------- encrypted path

const std::string kKey = "0123456789abcdefGHIJKLMNopqrstuv";
const std::string kIv = "fedcba9876543210";

// The defaults describe a one-fragment 16x8 frame under key id 7 with sequence 50.
struct EncFields {
  std::uint8_t format = 0;
  std::uint16_t total = 1;
  std::uint16_t number = 1;
  std::uint16_t keyId = 7;
  std::uint16_t width = 16;
  std::uint16_t height = 8;
  std::uint32_t sequence = 50;
};

// The encrypted head is 30 bytes: format at 0, total at 8, number at 10, key id at 12, then 16-bit
// lengths of the RSA-wrapped IV (14) and key (16), the 32-bit AES data length (18), width (22) and
// height (24). The three blobs follow in that order.
Bytes EncryptedFragment(const EncFields& f, const Bytes& rsaIv, const Bytes& rsaKey, const Bytes& aesData) {
  Bytes payload(30, 0);
  payload[0] = f.format;
  PutU16(payload, 8, f.total);
  PutU16(payload, 10, f.number);
  PutU16(payload, 12, f.keyId);
  PutU16(payload, 14, static_cast<std::uint32_t>(rsaIv.size()));
  PutU16(payload, 16, static_cast<std::uint32_t>(rsaKey.size()));
  PutU32(payload, 18, static_cast<std::uint32_t>(aesData.size()));
  PutU16(payload, 22, f.width);
  PutU16(payload, 24, f.height);
  payload.insert(payload.end(), rsaIv.begin(), rsaIv.end());
  payload.insert(payload.end(), rsaKey.begin(), rsaKey.end());
  payload.insert(payload.end(), aesData.begin(), aesData.end());
  return UdpPacket(f.sequence, kEncryptedType, payload);
}

class CameraEncrypted : public ::testing::Test {
 protected:
  // The store gets the base unit's public key, which the relay needs to unwrap the RSA fields of a
  // new key id.
  void SetUp() override { store.SetPublicKey(baseUnit().PublicPem().c_str()); }
  static const test::BaseUnitKey& baseUnit() {
    // A function-local static, so one key pair is made once and shared by every test in the
    // fixture.
    static test::BaseUnitKey key;
    return key;
  }
  Bytes Encrypt(const EncFields& f, const std::string& key, const Bytes& plain) {
    return EncryptedFragment(f, baseUnit().PrivateEncrypt(kIv), baseUnit().PrivateEncrypt(key),
                             test::AesEncrypt(key, kIv, plain));
  }
  CCryptoStore store;
  CCameraRelay relay{&store};
};

TEST_F(CameraEncrypted, NewKeyIdTakesKeysThenSameIdReusesThem) {
  // 256 bytes, which is 16*8*2 for a 16x8 YUYV frame.
  const Bytes plain = Pattern(16 * 8 * 2, 9);
  EncFields f;
  f.format = CAMERA_FORMAT_YUYV;
  Bytes packet = Encrypt(f, kKey, plain);
  ASSERT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kFrameQueued);
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_CAMERA).szKey), kKey);
  EXPECT_EQ(std::string(store.GetSlot(CRYPTO_SLOT_CAMERA).szIV), kIv);
  // Same key id, RSA fields that decrypt to nothing: the slot's keys serve.
  f.sequence = 51;
  // The RSA fields are filler, so only the key and IV stored by the first packet can decrypt this
  // data.
  packet = EncryptedFragment(f, Bytes(128, 1), Bytes(128, 2), test::AesEncrypt(kKey, kIv, plain));
  EXPECT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kFrameQueued);
  Bytes kept;
  ASSERT_TRUE(relay.TakeFrame(&kept));
  EXPECT_EQ(ReadU32(kept, 4), 16U);
  EXPECT_EQ(ReadU32(kept, 8), 8U);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), kept.begin() + 16));
}

TEST_F(CameraEncrypted, FragmentsOfOneFrameAcrossPackets) {
  const Bytes plain = Pattern(5000, 4);
  // Each of the three pieces (sequences 200-202) is encrypted on its own. The kept length of 5000
  // shows they were joined after decryption.
  const std::vector<Piece> parts = Cut(plain, 3, 200);
  R last = R::kRejected;
  for (const auto& part : parts) {
    EncFields f;
    f.total = part.total;
    f.number = part.number;
    f.sequence = part.sequence;
    const Bytes packet = Encrypt(f, kKey, part.data);
    last = relay.InsertEncryptedFrame(packet.data(), packet.size());
  }
  EXPECT_EQ(last, R::kFrameQueued);
  Bytes kept;
  ASSERT_TRUE(relay.TakeFrame(&kept));
  EXPECT_EQ(ReadU32(kept, 12), plain.size());
}

TEST_F(CameraEncrypted, WronglyKeyedPacketsAreDropped) {
  const Bytes plain = Pattern(100, 1);
  EncFields f;
  // RSA fields from another key pair: the keys cannot be taken.
  test::BaseUnitKey stranger;
  Bytes packet = EncryptedFragment(f, stranger.PrivateEncrypt(kIv), stranger.PrivateEncrypt(kKey),
                                   test::AesEncrypt(kKey, kIv, plain));
  EXPECT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kRejected);
  // The camera slot's key stays empty when the RSA fields cannot be unwrapped.
  EXPECT_EQ(store.GetSlot(CRYPTO_SLOT_CAMERA).szKey[0], '\0');
  // Keys taken, but the data does not end in valid padding.
  packet = EncryptedFragment(f, baseUnit().PrivateEncrypt(kIv), baseUnit().PrivateEncrypt(kKey),
                             test::AesEncryptNoPadding(kKey, kIv, Bytes(112, 0)));
  EXPECT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kRejected);
  EXPECT_EQ(relay.GetFrameCount(), 0U);
}

TEST_F(CameraEncrypted, LengthsBeyondThePayloadAreRejected) {
  const Bytes plain = Pattern(100, 1);
  EncFields f;
  const Bytes good = Encrypt(f, kKey, plain);
  // Size of the packet head, so e.at is an offset inside the encrypted head.
  const std::size_t head = 28;
  struct Edit {
    std::size_t at;
    bool wide;
    std::uint32_t value;
  };
  for (const Edit& e : {Edit{14, false, 0xFFFF}, Edit{16, false, 0xFFFF}, Edit{18, true, 0xFFFFFFFF},
                        Edit{18, true, 0}, Edit{18, true, 112 + 1}}) {
    Bytes packet = good;
    if (e.wide) {
      PutU32(packet, head + e.at, e.value);
    } else {
      PutU16(packet, head + e.at, e.value);
    }
    EXPECT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kRejected) << e.at << " " << e.value;
  }
  EXPECT_EQ(relay.GetFrameCount(), 0U);
}

// A new connection clears the key slots; the base unit may go on with the
// same key id, which must load the keys again.
TEST_F(CameraEncrypted, ClearedSlotsTakeTheKeysAgain) {
  const Bytes plain = Pattern(64, 2);
  EncFields f;
  Bytes packet = Encrypt(f, kKey, plain);
  ASSERT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kFrameQueued);
  Bytes kept;
  relay.TakeFrame(&kept);
  // Emptying the slot as a new connection does. The next packet carries the same key id 7 and must
  // unwrap its RSA fields again instead of using the empty slot.
  store.SetSlotKey(CRYPTO_SLOT_CAMERA, "", "");
  f.sequence = 60;
  packet = Encrypt(f, kKey, plain);
  EXPECT_EQ(relay.InsertEncryptedFrame(packet.data(), packet.size()), R::kFrameQueued);
}

}  // namespace
}  // namespace quorvex
