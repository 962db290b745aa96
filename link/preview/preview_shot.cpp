/*
 * Builds and parses chunked preview packets and produces the preview picture on request.
 * OnPreviewRequest checks the status and width, sizes the picture from the primary screen and
 * grabs it as JPEG. It encrypts the picture through Encrypt when asked, then cuts it into chunks
 * of up to 61440 bytes and hands each chunk to the host as one packet from BuildPreviewPacket.
 * ParsePreviewPacket reads such a packet back, checking every length against the datagram. The
 * preview key id persists across requests and rises whenever the crypto store reports a new
 * preview key.
 */
#include "link/preview/preview_shot.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/le_bytes.h"
#include "core/log.h"
#include "core/secure_wipe.h"
#include "link/net/device_cmd.h"

namespace quorvex {

namespace {

constexpr std::uint32_t kPreviewWord4 = 8;
constexpr std::uint32_t kPreviewWord16 = 6;
// Room for the RSA block of any key the store accepts (1023 PEM characters).
constexpr int kRsaBlockCapacity = 1024;

}  // namespace

// Ceiling division: 61440 bytes give 1 chunk, 61441 give 2, and 0 give 0.
std::size_t PreviewChunkCount(std::size_t length) { return (length + kPreviewChunkBytes - 1) / kPreviewChunkBytes; }

std::vector<std::uint8_t> BuildPreviewPacket(const PreviewHeadValues& values, int mode, const PreviewKeyHead* key,
                                             std::uint16_t chunkCount, std::uint16_t chunkNumber,
                                             const std::uint8_t* bytes, std::size_t count) {
  // An encrypted chunk repeats the 18-byte key head and both RSA blocks, so its payload grows by
  // that much.
  const std::size_t keyPart =
      key ? kPreviewKeyHeadSize + key->encryptedIv.size() + key->encryptedKey.size() : std::size_t{0};
  const std::size_t payload = kPreviewChunkHeadSize + keyPart + count;

  UdpPacketHead head;
  head.kind = values.launcherState;
  head.word4 = kPreviewWord4;
  // The flags are added onto the type (mode 1 adds 1, encryption adds 256), and ParsePreviewPacket
  // masks both off again.
  head.messageType = UDP_MSG_PREVIEW + (mode == 1 ? kPreviewModeFlag : 0) + (key ? kPreviewEncryptedFlag : 0);
  head.clientKind = values.clientKind;
  head.word16 = kPreviewWord16;
  head.pcAddress = values.senderValue;
  head.payloadLength = static_cast<std::uint32_t>(payload);
  const auto headBytes = SerializeUdpHead(head);

  // The packet is zero-filled, so the chunk head's first six bytes and the key head's last eight
  // stay zero.
  std::vector<std::uint8_t> packet(kUdpHeadSize + payload, 0);
  std::copy(headBytes.begin(), headBytes.end(), packet.begin());
  std::uint8_t* chunk = packet.data() + kUdpHeadSize;
  // Chunk head: bytes 6..7 hold the key-head length (18 or 0), 8..9 the chunk count, and 10..11
  // the one-based chunk number.
  PutLe16(chunk + 6, static_cast<std::uint16_t>(key ? kPreviewKeyHeadSize : 0));
  PutLe16(chunk + 8, chunkCount);
  PutLe16(chunk + 10, chunkNumber);
  std::uint8_t* p = chunk + kPreviewChunkHeadSize;
  if (key) {
    PutLe16(p, key->keyId);
    PutLe16(p + 2, static_cast<std::uint16_t>(key->encryptedIv.size()));
    PutLe16(p + 4, static_cast<std::uint16_t>(key->encryptedKey.size()));
    PutLe32(p + 6, key->pictureLength);
    p += kPreviewKeyHeadSize;
    p = std::copy(key->encryptedIv.begin(), key->encryptedIv.end(), p);
    p = std::copy(key->encryptedKey.begin(), key->encryptedKey.end(), p);
  }
  // The copy is skipped for zero bytes, so `bytes` is never touched then.
  if (count > 0) std::memcpy(p, bytes, count);
  return packet;
}

std::optional<PreviewPacketView> ParsePreviewPacket(const std::uint8_t* data, std::size_t size) {
  // The PC's packets begin with its state byte; "DCT" follows.
  if (data == nullptr || size < kUdpHeadSize + kPreviewChunkHeadSize) return std::nullopt;
  // Byte 0, the sender's state byte, is not checked.
  if (data[1] != 'D' || data[2] != 'C' || data[3] != 'T') return std::nullopt;
  PreviewPacketView view;
  view.messageType = GetLe32(data + 8);
  // A bit set outside the two flags rejects the packet.
  if ((view.messageType & ~(kPreviewModeFlag | kPreviewEncryptedFlag)) != UDP_MSG_PREVIEW) return std::nullopt;
  const std::uint32_t payload = GetLe32(data + 24);
  // The stated payload must match the datagram exactly; `size` is at least the head here, so the
  // subtraction cannot wrap.
  if (payload != size - kUdpHeadSize) return std::nullopt;
  const std::uint8_t* chunk = data + kUdpHeadSize;
  const std::uint16_t keyHead = GetLe16(chunk + 6);
  view.chunkCount = GetLe16(chunk + 8);
  view.chunkNumber = GetLe16(chunk + 10);
  view.encrypted = (view.messageType & kPreviewEncryptedFlag) != 0;
  const std::uint8_t* p = chunk + kPreviewChunkHeadSize;
  std::size_t left = size - kUdpHeadSize - kPreviewChunkHeadSize;
  if (view.encrypted) {
    // An encrypted packet must declare an 18-byte key head and actually hold it; an unencrypted
    // one must declare 0.
    if (keyHead != kPreviewKeyHeadSize || left < kPreviewKeyHeadSize) return std::nullopt;
    view.key.keyId = GetLe16(p);
    const std::size_t ivLength = GetLe16(p + 2);
    const std::size_t keyLength = GetLe16(p + 4);
    view.key.pictureLength = GetLe32(p + 6);
    p += kPreviewKeyHeadSize;
    left -= kPreviewKeyHeadSize;
    // Each length is at most 65535, so the sum cannot overflow before it is compared with what is
    // left.
    if (ivLength + keyLength > left) return std::nullopt;
    view.key.encryptedIv.assign(p, p + ivLength);
    view.key.encryptedKey.assign(p + ivLength, p + ivLength + keyLength);
    p += ivLength + keyLength;
    left -= ivLength + keyLength;
  } else if (keyHead != 0) {
    return std::nullopt;
  }
  // `picture` points into `data`, so the view is usable only while that buffer lives.
  view.picture = p;
  view.pictureLength = left;
  return view;
}

std::optional<CPreviewShot::Size> CPreviewShot::PictureSize(std::int64_t wanted, int screenWidth, int screenHeight) {
  if (wanted <= 0 || screenWidth <= 0 || screenHeight <= 0) return std::nullopt;
  // A peer's width beyond the screen would only make a giant bitmap.
  const std::int64_t width = std::min<std::int64_t>(wanted, screenWidth);
  // The height keeps the screen's aspect: wanted 640 on 1920x1080 gives 1080*640/1920 = 360. The
  // 64-bit math avoids overflow, and at least one row is kept.
  const std::int64_t height = std::max<std::int64_t>(1, static_cast<std::int64_t>(screenHeight) * width / screenWidth);
  return Size{static_cast<int>(width), static_cast<int>(height)};
}

CPreviewShot::CPreviewShot(IPreviewHost& host, IScreenGrabber& grabber, CCryptoStore& crypto)
    : m_host(host), m_grabber(grabber), m_crypto(crypto) {}

PreviewResult CPreviewShot::OnPreviewRequest(const PreviewRequest& request) {
  const int status = m_host.DeviceStatus();
  // Only an encrypted request needs the status to be connected or streaming; a plain preview goes
  // out in any status.
  if (request.encrypted && status != DEVICE_STATUS_CONNECTED && status != DEVICE_STATUS_STREAMING)
    return PreviewResult::kNotLinked;
  if (request.width <= 0) return PreviewResult::kBadWidth;
  // The flag is set before the grab, so it is stored even when the capture then fails.
  m_host.SetPreviewEncrypted(request.encrypted);

  int screenWidth = 0, screenHeight = 0;
  if (!m_grabber.PrimaryScreenSize(&screenWidth, &screenHeight)) return PreviewResult::kNoScreen;
  const std::optional<Size> size = PictureSize(request.width, screenWidth, screenHeight);
  if (!size) return PreviewResult::kNoScreen;

  std::vector<std::uint8_t> picture;
  if (!m_grabber.GrabJpeg(size->width, size->height, &picture) || picture.empty())
    return PreviewResult::kCaptureFailed;

  // A 16-bit chunk count; far beyond any picture of a screen's width.
  if (PreviewChunkCount(picture.size() + CCryptoStore::kBlockSize) > UINT16_MAX) return PreviewResult::kCaptureFailed;

  std::vector<PreviewKeyHead> keys;
  if (request.encrypted && !Encrypt(&picture, &keys)) return PreviewResult::kKeyFailed;

  const PreviewHeadValues values = m_host.HeadValues();
  // The chunks are counted after encryption, since the padded picture can be longer than the JPEG.
  const std::size_t count = PreviewChunkCount(picture.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = i * kPreviewChunkBytes;
    const std::size_t n = std::min(kPreviewChunkBytes, picture.size() - offset);
    const std::vector<std::uint8_t> packet =
        BuildPreviewPacket(values, request.mode, request.encrypted ? &keys[i] : nullptr,
                           static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(i + 1),
                           picture.data() + offset, n);
    const int result = m_host.SendPreviewPacket(packet.data(), packet.size());
    // A failed send is only logged; the remaining chunks still go out and the result stays kSent.
    if (result != 0) LogPrint(LOG_GENERAL, "pre screen error ==%d", result);
  }
  return PreviewResult::kSent;
}

bool CPreviewShot::Encrypt(std::vector<std::uint8_t>* picture, std::vector<PreviewKeyHead>* perChunk) {
  // This keeps the padded size within int, which PadAndEncrypt takes and returns.
  if (picture->size() > static_cast<std::size_t>(INT_MAX - CCryptoStore::kBlockSize)) return false;
  // When the store has a new preview key, that key is taken, its copy is wiped, and the id rises,
  // so the chunks that follow carry the next id.
  if (m_crypto.GetNewKeyFlag(CRYPTO_SLOT_PREVIEW)) {
    // The store hands back a copy of the new key: wiped, not left on the stack.
    CryptoSlot taken = m_crypto.TakePreviewKey();
    SecureWipe(&taken, sizeof taken);
    ++m_nPreviewKeyId;
  }
  const int plain = static_cast<int>(picture->size());
  picture->resize(picture->size() + CCryptoStore::kBlockSize);
  const int length = m_crypto.PadAndEncrypt(picture->data(), plain, CRYPTO_SLOT_PREVIEW);
  // Zero or less means failure; otherwise `length` is the encrypted size, and the buffer is
  // trimmed to it.
  if (length <= 0) return false;
  picture->resize(static_cast<std::size_t>(length));

  // Only the first 16 bytes of the slot's IV and key are kept, and the slot copy is wiped at once.
  CryptoSlot slot = m_crypto.GetSlot(CRYPTO_SLOT_PREVIEW);
  std::uint8_t iv[kPreviewKeyBytes] = {};
  std::uint8_t key[kPreviewKeyBytes] = {};
  std::memcpy(iv, slot.szIV, sizeof iv);
  std::memcpy(key, slot.szKey, sizeof key);
  SecureWipe(&slot, sizeof slot);

  // Every block is made before anything is sent, so a failure sends nothing.
  bool ok = true;
  const std::size_t chunks = PreviewChunkCount(picture->size());
  std::uint8_t block[kRsaBlockCapacity];
  for (std::size_t i = 0; i < chunks; ++i) {
    PreviewKeyHead chunk;
    chunk.keyId = static_cast<std::uint16_t>(m_nPreviewKeyId);
    chunk.pictureLength = static_cast<std::uint32_t>(length);
    // The same IV and key are RSA-encrypted again for each chunk, so every chunk carries its own
    // blocks; `n` is the block's length.
    int n = m_crypto.RsaPublicEncrypt(iv, kPreviewKeyBytes, block, kRsaBlockCapacity);
    if (n <= 0) {
      ok = false;
      break;
    }
    chunk.encryptedIv.assign(block, block + n);
    n = m_crypto.RsaPublicEncrypt(key, kPreviewKeyBytes, block, kRsaBlockCapacity);
    if (n <= 0) {
      ok = false;
      break;
    }
    chunk.encryptedKey.assign(block, block + n);
    // After a failure, `perChunk` may already hold some entries, but false makes the caller send
    // nothing.
    perChunk->push_back(std::move(chunk));
  }
  // The plain IV and key are wiped on every path, failure included.
  SecureWipe(iv, sizeof iv);
  SecureWipe(key, sizeof key);
  return ok;
}

}  // namespace quorvex
