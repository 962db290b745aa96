/*
 * Builds the 28-byte UDP head: a kind byte at 0, "DCT" at 1..3 and six little-endian words. It
 * also recognises base-unit datagrams by "DCT" at 0..2 and reads their message type, and builds
 * the hello through the same head writer.
 */
#include "link/udp_packet.h"

#include <cstring>

#include "core/le_bytes.h"
#include "core/text.h"

namespace quorvex {
std::array<std::uint8_t, kUdpHeadSize> SerializeUdpHead(const UdpPacketHead& head) {
  std::array<std::uint8_t, kUdpHeadSize> b{};
  b[0] = head.kind;
  b[1] = 'D';
  b[2] = 'C';
  b[3] = 'T';
  PutLe32(&b[4], head.word4);
  PutLe32(&b[8], head.messageType);
  PutLe32(&b[12], head.clientKind);
  PutLe32(&b[16], head.word16);
  PutLe32(&b[20], head.pcAddress);
  PutLe32(&b[24], head.payloadLength);
  return b;
}

bool IsBaseUnitDatagram(const std::uint8_t* data, std::size_t size) {
  // Fewer than 28 bytes fails before any byte is read, which keeps the later read of bytes 8..11
  // in range.
  return size >= kUdpHeadSize && data[0] == 'D' && data[1] == 'C' && data[2] == 'T';
}

std::uint32_t UdpMessageTypeOf(const std::uint8_t* data) {
  // Little-endian: the bytes 00 01 00 00 give 256, UDP_MSG_COMMAND.
  return static_cast<std::uint32_t>(data[8]) | (static_cast<std::uint32_t>(data[9]) << 8) |
         (static_cast<std::uint32_t>(data[10]) << 16) | (static_cast<std::uint32_t>(data[11]) << 24);
}

// word4, word16 and payloadLength stay 0 in the hello.
std::array<std::uint8_t, kUdpHeadSize> BuildUdpHello(std::uint32_t clientKind, std::uint32_t localAddress) {
  UdpPacketHead head;
  head.kind = kUdpHelloKind;
  head.messageType = UDP_MSG_HELLO;
  head.clientKind = clientKind;
  // Network order in memory (x86 targets); the head wants the first octet
  // most significant.
  head.pcAddress = ByteSwap32(localAddress);
  return SerializeUdpHead(head);
}

}  // namespace quorvex
