// The wire records of a share: the 52-byte head in front of every video and
// audio packet, the chunking of large video frames, and the cursor datagram
// (28-byte UDP head and cursor payload).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/shared/udp_packet.h"

namespace quorvex {

inline constexpr std::size_t kMediaHeadSize = 52;
// Bytes of the head that the length field at offset 0 counts.
inline constexpr std::size_t kMediaHeadCounted = kMediaHeadSize - 4;
static_assert(kMediaHeadSize == 12 * 4 + 4, "eleven u32, two bytes, a u16 and the sender");

// Chunk sizes of one video packet (head included).
inline constexpr std::size_t kNetworkVideoChunk = 87040;
inline constexpr std::size_t kDongleVideoChunk = 81920;

// Media types of CDeviceCmd::SendMediaPacket.
enum MediaSendType : int {
  MEDIA_SEND_VIDEO = 5,
  MEDIA_SEND_AUDIO = 6,
  MEDIA_SEND_VIDEO_CONT = 13,  // the chunks after the first, dongle only
};

// Cursor datagrams go to this UDP port of the base unit, as data-package type 10.
inline constexpr std::uint16_t kCursorUdpPort = 20005;
inline constexpr int kDataTypeCursor = 10;

struct MediaPacketHead {
  std::uint32_t payloadLength = 0;  // written as payload + 48 at offset 0
  std::uint32_t captureStartMs = 0;
  std::uint32_t captureEndMs = 0;
  std::uint32_t encodeEndMs = 0;
  std::uint32_t sendMs = 0;          // 16
  std::uint32_t timeStamp = 0;       // 20
  std::uint32_t sendMs2 = 0;         // 24
  std::uint32_t sendMs3 = 0;         // 28
  std::uint32_t sendMs4 = 0;         // 32
  std::uint32_t previousSendMs = 0;  // 36
  std::uint32_t previousSendMs2 = 0; // 40
  std::uint8_t frameType = 0;        // 44
  std::uint8_t nalType = 0;          // 45
  std::uint16_t reserved = 0;        // 46
  std::uint32_t senderAddress = 0;   // 48: first octet most significant
};

std::array<std::uint8_t, kMediaHeadSize> SerializeMediaHead(const MediaPacketHead& head);
// False when fewer than 52 bytes or the length field is below 48.
bool ParseMediaHead(const std::uint8_t* data, std::size_t size, MediaPacketHead* head);

// The sizes in which `total` bytes (head and payload) leave, in order.
std::vector<std::size_t> PlanVideoChunks(std::size_t total, std::size_t chunk);

// The local address "a.b.c.d" as a·2^24 + b·2^16 + c·2^8 + d; nothing when the
// text is not four octets.
std::optional<std::uint32_t> AddressValue(const std::string& dotted);

// Cursor payload after the UDP head; coordinates big-endian.
inline constexpr std::size_t kCursorPayloadFixed = 17;
inline constexpr std::size_t kCursorBufferSize = 2048;
inline constexpr std::size_t kCursorMaxImage = kCursorBufferSize - kUdpHeadSize - kCursorPayloadFixed;
static_assert(kCursorMaxImage == 2003, "head and fixed payload leave this much of the buffer");

struct CursorPacket {
  std::uint8_t launcherState = 1;
  std::uint32_t sequence = 0;
  std::uint32_t messageType = UDP_MSG_CURSOR_POS;
  std::uint32_t clientKind = 20;
  std::uint32_t senderValue = 6;
  std::int32_t x = 0, y = 0, hotspotX = 0, hotspotY = 0;
  std::uint8_t visible = 0;
  std::vector<std::uint8_t> image;  // type 160 only
};

// The datagram; an image that would not fit the 2048-byte buffer is left
// out and the packet goes as a position (type 161).
std::vector<std::uint8_t> BuildCursorPacket(const CursorPacket& packet);

}  // namespace quorvex
