/*
 * Writes and reads the 28-byte head, with every word little-endian. Outgoing heads carry a kind
 * byte at 0 and "DCT" at 1..3, while IsBaseUnitDatagram looks for "DCT" at 0..2, so heads sent and
 * heads received differ in layout. BuildControlAck echoes words from the received head, fills a
 * 20-byte body from the command and the caller's fields, and scrambles only that body.
 * BuildUdpHello fills the kind, type, client kind and address, and leaves every other word zero.
 */
#include "link/shared/udp_packet.h"

#include <cstring>

#include "core/le_bytes.h"
#include "core/text.h"

namespace quorvex {
std::array<std::uint8_t, kUdpHeadSize> SerializeUdpHead(const UdpPacketHead& head) {
  // Value-initialised, so every byte starts at zero.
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
  // The size is checked first, so UdpMessageTypeOf can read bytes 8..11 of a datagram accepted
  // here.
  return size >= kUdpHeadSize && data[0] == 'D' && data[1] == 'C' && data[2] == 'T';
}

std::uint32_t UdpMessageTypeOf(const std::uint8_t* data) {
  // Little-endian assembly: the bytes B0 00 00 00 give 176, UDP_MSG_HELLO.
  return static_cast<std::uint32_t>(data[8]) | (static_cast<std::uint32_t>(data[9]) << 8) |
         (static_cast<std::uint32_t>(data[10]) << 16) | (static_cast<std::uint32_t>(data[11]) << 24);
}

std::array<std::uint8_t, kControlAckSize> BuildControlAck(const std::uint8_t* receivedHead,
                                                          const std::uint8_t* command,
                                                          const ControlAckFields& fields) {
  UdpPacketHead head;
  head.kind = fields.launcherState;
  head.word4 = GetLe32(receivedHead + 4);
  head.messageType = GetLe32(receivedHead + 8);
  head.clientKind = fields.clientKind;
  head.word16 = GetLe32(receivedHead + 4);
  head.pcAddress = fields.pcAddress;
  head.payloadLength = GetLe32(receivedHead + 24);
  // Zeroed, so body bytes 1, 4, 5 and any byte not written below go out as 0.
  std::array<std::uint8_t, kControlAckSize> out{};
  const auto h = SerializeUdpHead(head);
  std::memcpy(out.data(), h.data(), h.size());
  std::uint8_t* body = out.data() + kUdpHeadSize;
  body[0] = fields.localSegment;
  body[2] = 4;  // a reply to a query
  body[3] = 1;  // accepted
  // Bytes 6 and 7 echo the command's bytes 0 and 3; bytes 12..15 copy command bytes 9..12.
  body[6] = command[0];
  body[7] = command[3];
  PutLe32(body + 8, fields.tick);
  std::memcpy(body + 12, command + 9, 4);
  // Only the 20 body bytes are scrambled (48 - 28); the head stays in clear.
  ScrambleWithMakerKey(body, kControlAckSize - kUdpHeadSize);
  return out;
}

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
