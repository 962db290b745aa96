// Readers of what the base unit sends the PC as control datagrams (UDP
// port 20005, or control packages through the dongle): the touch packet, the
// scrambled control command, and the preview request that a base-unit
// request or a control command carries. Every reader checks that the bytes it
// needs are there; a short datagram gives nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/shared/udp_packet.h"

namespace quorvex {

// Touch packet, after the 28-byte head: 8 bytes not read, then up to ten
// points of 6 bytes (type, identifier, x, y little-endian). Only point 0
// is acted on, so a datagram needs the head and point 0.
inline constexpr std::size_t kTouchPointsOffset = 8;
inline constexpr std::size_t kTouchPointSize = 6;
inline constexpr std::size_t kTouchMaxPoints = 10;
inline constexpr std::size_t kTouchPacketSize = kTouchPointsOffset + kTouchMaxPoints * kTouchPointSize;
inline constexpr std::size_t kTouchDatagramMin = kUdpHeadSize + kTouchPointsOffset + kTouchPointSize;
static_assert(kTouchPacketSize == 68, "ten points after eight bytes");
static_assert(kTouchDatagramMin == 42, "head, eight bytes, point 0");
// Touch coordinates are in 1/8192 of the shared screen's width and height.
inline constexpr std::int64_t kTouchScale = 8192;

struct TouchPoint {
  std::uint8_t type = 0;  // 0 released, any other value pressed
  std::uint8_t id = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};

// Point 0 of a UDP_MSG_TOUCH datagram; nothing for another message type, a
// foreign datagram or one too short to hold point 0.
std::optional<TouchPoint> ReadTouchDatagram(const std::uint8_t* data, std::size_t size);

// The control command: 20 scrambled bytes after the head of a
// UDP_MSG_COMMAND datagram (kControlCommandSize, with the datagram's other
// sizes in udp_packet.h). Its byte 3 is the command code.
inline constexpr std::size_t kControlDatagramMin = kUdpHeadSize + kControlCommandSize;
static_assert(kControlDatagramMin == 48, "head and command");
using ControlCommand = std::array<std::uint8_t, kControlCommandSize>;

// The descrambled command; nothing for another message type, a foreign
// datagram or one shorter than 48 bytes.
std::optional<ControlCommand> ReadControlCommand(const std::uint8_t* data, std::size_t size);

// Codes 6 and 7 of base-unit requests and of control commands ask for a
// preview picture.
inline constexpr std::uint8_t kPreviewCodeOff = 6;
inline constexpr std::uint8_t kPreviewCodeOn = 7;

struct PreviewRequest {
  // Wanted width in pixels: big-endian bytes 8..11, as the signed value the
  // device manager keeps; zero or less is refused by the preview.
  std::int32_t width = 0;
  int mode = 0;            // 0 for code 6, 1 for code 7
  bool encrypted = false;  // byte 12 nonzero
};

// The preview request a record carries (a 40-byte request record or a
// 20-byte control command): nothing when byte 3 is not 6 or 7 or the record
// is shorter than 13 bytes.
std::optional<PreviewRequest> ReadPreviewRequest(const std::uint8_t* record, std::size_t size);

}  // namespace quorvex
