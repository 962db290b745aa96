// The preview picture the base unit asks of a connected PC (for its list of
// PCs waiting to share): the primary screen scaled to the asked width, as
// JPEG, optionally AES-encrypted under the preview key, sent in chunks of at
// most 61440 picture bytes, one control packet each.
//
// Hook for the notification dispatch: on a base-unit request 6 or 7, or a
// control command 6 or 7, read the request with ReadPreviewRequest
// (link/preview/control_packet.h) and call CPreviewShot::OnPreviewRequest on the
// dispatch thread. The device manager provides IPreviewHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto_store.h"
#include "link/preview/control_packet.h"
#include "link/shared/udp_packet.h"

namespace quorvex {

// ---- wire ------------------------------------------------------------------

inline constexpr std::size_t kPreviewChunkBytes = 61440;  // picture bytes per packet
inline constexpr std::size_t kPreviewChunkHeadSize = 12;
inline constexpr std::size_t kPreviewKeyHeadSize = 18;
static_assert(kPreviewChunkHeadSize == 6 + 2 + 2 + 2, "zeros, key-head length, count, number");
static_assert(kPreviewKeyHeadSize == 2 + 2 + 2 + 4 + 8, "key id, two lengths, total, zeros");
inline constexpr std::uint32_t kPreviewModeFlag = 1;
inline constexpr std::uint32_t kPreviewEncryptedFlag = 256;
// Bytes of the preview slot's IV and key that go RSA-encrypted into every
// chunk of an encrypted picture.
inline constexpr int kPreviewKeyBytes = 16;

// The head values that come from the device manager's state.
struct PreviewHeadValues {
  std::uint8_t launcherState = 1;
  std::uint32_t clientKind = 20;   // 8 with the dongle's volume found
  std::uint32_t senderValue = 6;   // the PC's address value, or 6
};

// What an encrypted picture repeats in every chunk.
struct PreviewKeyHead {
  std::uint16_t keyId = 0;
  std::vector<std::uint8_t> encryptedIv;
  std::vector<std::uint8_t> encryptedKey;
  std::uint32_t pictureLength = 0;  // the whole encrypted picture
};

// Number of chunks for `length` picture bytes (0 for none).
std::size_t PreviewChunkCount(std::size_t length);

// One packet: UDP head, chunk head, the key head with its two RSA blocks
// when `key` is given, then `count` picture bytes.
std::vector<std::uint8_t> BuildPreviewPacket(const PreviewHeadValues& values, int mode, const PreviewKeyHead* key,
                                             std::uint16_t chunkCount, std::uint16_t chunkNumber,
                                             const std::uint8_t* bytes, std::size_t count);

// A packet as the base unit reads it; lengths are checked against the
// datagram, so the spans stay inside it.
struct PreviewPacketView {
  std::uint32_t messageType = 0;
  std::uint16_t chunkCount = 0;
  std::uint16_t chunkNumber = 0;
  bool encrypted = false;
  PreviewKeyHead key;  // encrypted packets only
  const std::uint8_t* picture = nullptr;
  std::size_t pictureLength = 0;
};
std::optional<PreviewPacketView> ParsePreviewPacket(const std::uint8_t* data, std::size_t size);

// ---- seams -----------------------------------------------------------------

// The primary screen, scaled and encoded.
class IScreenGrabber {
 public:
  virtual ~IScreenGrabber() = default;
  // Size of the primary screen in pixels; false when it cannot be read.
  virtual bool PrimaryScreenSize(int* width, int* height) = 0;
  // The whole primary screen scaled to width x height, as JPEG.
  virtual bool GrabJpeg(int width, int height, std::vector<std::uint8_t>* jpeg) = 0;
};

// GDI scaling and the system's JPEG encoder on Windows; elsewhere a grabber
// that always fails.
std::unique_ptr<IScreenGrabber> MakePlatformScreenGrabber();

// The device manager as the preview sees it. Called on the dispatch thread.
class IPreviewHost {
 public:
  virtual ~IPreviewHost() = default;
  virtual int DeviceStatus() const = 0;
  // CDeviceManage::m_bPreviewEncrypted (keeps key rotation running).
  virtual void SetPreviewEncrypted(bool encrypted) = 0;
  virtual PreviewHeadValues HeadValues() const = 0;
  // One packet as data of type HID_DATA_TYPE_PREVIEW (a datagram to the base
  // unit, or a dongle data package): 0 when sent.
  virtual int SendPreviewPacket(const std::uint8_t* data, std::size_t length) = 0;
};

// ---- the preview -----------------------------------------------------------

enum class PreviewResult {
  kSent,            // every chunk was handed to the sender (some may have failed)
  kNotLinked,       // encrypted, and the status is neither 5 nor 6
  kBadWidth,        // width zero or less
  kNoScreen,        // the screen size could not be read
  kCaptureFailed,   // no picture
  kKeyFailed,       // the picture could not be encrypted: nothing sent
};

class CPreviewShot {
 public:
  CPreviewShot(IPreviewHost& host, IScreenGrabber& grabber, CCryptoStore& crypto);

  // Grabs, encodes, encrypts when asked and sends the picture. A width
  // larger than the screen's is taken as the screen's width. Dispatch
  // thread only.
  PreviewResult OnPreviewRequest(const PreviewRequest& request);

  // The preview key id: one up for each new preview key taken.
  int PreviewKeyId() const { return m_nPreviewKeyId; }

  // The picture size for a wanted width on a screen; nothing when the width
  // is zero or less or the screen has no size.
  struct Size {
    int width;
    int height;
  };
  static std::optional<Size> PictureSize(std::int64_t wanted, int screenWidth, int screenHeight);

 private:
  // Pads and encrypts the picture in place and makes each chunk's key head;
  // false when any step failed.
  bool Encrypt(std::vector<std::uint8_t>* picture, std::vector<PreviewKeyHead>* perChunk);

  IPreviewHost& m_host;
  IScreenGrabber& m_grabber;
  CCryptoStore& m_crypto;
  int m_nPreviewKeyId = 0;
};

}  // namespace quorvex
