/*
 * Packs and unpacks the 52-byte media head with little-endian fields, splits a video packet's
 * total size into chunk sizes, turns dotted IPv4 text into a number, and builds the cursor
 * datagram from a UDP head and a big-endian payload. SerializeMediaHead and ParseMediaHead mirror
 * each other: the length field is written as payload + 48, and parsing subtracts it, so a round
 * trip gives back the same payloadLength.
 */
#include "link/device_manager/media_packet.h"

#include <cstdio>

#include "core/le_bytes.h"

namespace quorvex {
namespace {

// Most significant byte first; -1 appends FF FF FF FF.
void PutBe32(std::vector<std::uint8_t>* out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::array<std::uint8_t, kMediaHeadSize> SerializeMediaHead(const MediaPacketHead& head) {
  std::array<std::uint8_t, kMediaHeadSize> out{};
  std::uint8_t* p = out.data();
  // A 1000-byte payload writes 1048.
  PutLe32(p + 0, head.payloadLength + static_cast<std::uint32_t>(kMediaHeadCounted));
  PutLe32(p + 4, head.captureStartMs);
  PutLe32(p + 8, head.captureEndMs);
  PutLe32(p + 12, head.encodeEndMs);
  PutLe32(p + 16, head.sendMs);
  PutLe32(p + 20, head.timeStamp);
  PutLe32(p + 24, head.sendMs2);
  PutLe32(p + 28, head.sendMs3);
  PutLe32(p + 32, head.sendMs4);
  PutLe32(p + 36, head.previousSendMs);
  PutLe32(p + 40, head.previousSendMs2);
  p[44] = head.frameType;
  p[45] = head.nalType;
  p[46] = static_cast<std::uint8_t>(head.reserved & 0xFF);
  p[47] = static_cast<std::uint8_t>(head.reserved >> 8);
  PutLe32(p + 48, head.senderAddress);
  return out;
}

bool ParseMediaHead(const std::uint8_t* data, std::size_t size, MediaPacketHead* head) {
  if (data == nullptr || head == nullptr || size < kMediaHeadSize) return false;
  const std::uint32_t counted = GetLe32(data);
  // A stored 1048 gives payloadLength 1000; below 48 the head is refused.
  if (counted < kMediaHeadCounted) return false;
  head->payloadLength = counted - static_cast<std::uint32_t>(kMediaHeadCounted);
  head->captureStartMs = GetLe32(data + 4);
  head->captureEndMs = GetLe32(data + 8);
  head->encodeEndMs = GetLe32(data + 12);
  head->sendMs = GetLe32(data + 16);
  head->timeStamp = GetLe32(data + 20);
  head->sendMs2 = GetLe32(data + 24);
  head->sendMs3 = GetLe32(data + 28);
  head->sendMs4 = GetLe32(data + 32);
  head->previousSendMs = GetLe32(data + 36);
  head->previousSendMs2 = GetLe32(data + 40);
  head->frameType = data[44];
  head->nalType = data[45];
  // Low byte at 46, high at 47, as written.
  head->reserved = static_cast<std::uint16_t>(data[46] | (data[47] << 8));
  head->senderAddress = GetLe32(data + 48);
  return true;
}

// Chunk 0 gives the whole total as one size; total 0 gives none. Total 100 with chunk 40 gives 40,
// 40, 20.
std::vector<std::size_t> PlanVideoChunks(std::size_t total, std::size_t chunk) {
  std::vector<std::size_t> sizes;
  if (chunk == 0) {
    if (total) sizes.push_back(total);
    return sizes;
  }
  for (std::size_t at = 0; at < total; at += chunk) sizes.push_back(total - at < chunk ? total - at : chunk);
  return sizes;
}

std::optional<std::uint32_t> AddressValue(const std::string& dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (std::sscanf(dotted.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return std::nullopt;
  if (a > 255 || b > 255 || c > 255 || d > 255) return std::nullopt;
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The image goes only with type 160 and 1 to 2003 bytes, otherwise the packet becomes type 161;
// the payload length is 17 plus the image, so a 500-byte icon gives 517.
std::vector<std::uint8_t> BuildCursorPacket(const CursorPacket& packet) {
  const bool withImage = packet.messageType == UDP_MSG_CURSOR_IMAGE && !packet.image.empty() &&
                         packet.image.size() <= kCursorMaxImage;
  UdpPacketHead head;
  head.kind = packet.launcherState;
  head.word4 = packet.sequence;
  head.messageType = withImage ? UDP_MSG_CURSOR_IMAGE : UDP_MSG_CURSOR_POS;
  head.clientKind = packet.clientKind;
  head.word16 = 6;
  head.pcAddress = packet.senderValue;
  head.payloadLength = static_cast<std::uint32_t>(kCursorPayloadFixed + (withImage ? packet.image.size() : 0));
  const auto headBytes = SerializeUdpHead(head);
  std::vector<std::uint8_t> out(headBytes.begin(), headBytes.end());
  PutBe32(&out, packet.x);
  PutBe32(&out, packet.y);
  PutBe32(&out, packet.hotspotX);
  PutBe32(&out, packet.hotspotY);
  // After the four big-endian 4-byte values comes the 17th fixed byte, the visible flag.
  out.push_back(packet.visible);
  if (withImage) out.insert(out.end(), packet.image.begin(), packet.image.end());
  return out;
}

}  // namespace quorvex
