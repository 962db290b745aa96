/*
 * Decodes the base unit's control datagrams and request records into typed values: a touch point,
 * a descrambled control command and a preview request. Each reader checks the message type and
 * that every byte it reads lies within `size`. When either check fails, it returns nothing.
 */
#include "link/preview/control_packet.h"

#include <algorithm>

#include "core/le_bytes.h"
#include "core/text.h"

namespace quorvex {

std::optional<TouchPoint> ReadTouchDatagram(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || !IsBaseUnitDatagram(data, size) || UdpMessageTypeOf(data) != UDP_MSG_TOUCH) return std::nullopt;
  // The type checks run first, so a datagram of another type is refused whatever its length.
  if (size < kTouchDatagramMin) return std::nullopt;
  const std::uint8_t* p = data + kUdpHeadSize + kTouchPointsOffset;
  TouchPoint point;
  point.type = p[0];
  point.id = p[1];
  point.x = GetLe16(p + 2);
  point.y = GetLe16(p + 4);
  return point;
}

std::optional<ControlCommand> ReadControlCommand(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || !IsBaseUnitDatagram(data, size) || UdpMessageTypeOf(data) != UDP_MSG_COMMAND)
    return std::nullopt;
  if (size < kControlDatagramMin) return std::nullopt;
  ControlCommand command{};
  std::copy(data + kUdpHeadSize, data + kControlDatagramMin, command.begin());
  // The copy is descrambled, so the caller's datagram keeps its scrambled bytes.
  ScrambleWithMakerKey(command.data(), command.size());
  return command;
}

std::optional<PreviewRequest> ReadPreviewRequest(const std::uint8_t* record, std::size_t size) {
  // Thirteen bytes cover byte 3 and bytes 8..12, so one reader serves both record sizes.
  if (record == nullptr || size < 13) return std::nullopt;
  if (record[3] != kPreviewCodeOff && record[3] != kPreviewCodeOn) return std::nullopt;
  PreviewRequest request;
  const std::uint32_t width = GetBe32(record + 8);
  // Bytes 80 00 00 00 give 0x80000000, which reads as negative and is later refused as a bad
  // width.
  request.width = static_cast<std::int32_t>(width);
  request.mode = record[3] == kPreviewCodeOn ? 1 : 0;
  request.encrypted = record[12] != 0;
  return request;
}

}  // namespace quorvex
