// The 28-byte head of every UDP datagram between the PC and the base unit (and
// of the control packages sent through the dongle), and the hello.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvex {

// Where a datagram came from.
struct DatagramSource {
  bool viaDongle = false;     // a control package from the transmitter dongle
  std::uint32_t address = 0;  // otherwise the UDP sender, as net::ParseIpv4 gives it
};

inline constexpr std::size_t kUdpHeadSize = 28;
static_assert(kUdpHeadSize == 1 + 3 + 4 + 4 + 4 + 4 + 4 + 4, "head layout");
// Receive buffer of the UDP command socket; longer datagrams are cut.
inline constexpr std::size_t kUdpReceiveBuffer = 2047;

enum UdpMessageType : std::uint32_t {
  UDP_MSG_CURSOR_IMAGE = 160,
  UDP_MSG_CURSOR_POS = 161,
  UDP_MSG_TOUCH = 162,
  UDP_MSG_HELLO = 176,
  UDP_MSG_COMMAND = 256,
  UDP_MSG_PREVIEW = 512,
  // Camera and microphone packets that the base unit forwards.
  UDP_MSG_MIC = 544,
  UDP_MSG_CAMERA = 560,
  UDP_MSG_MIC_ENCRYPTED = 800,
  UDP_MSG_CAMERA_ENCRYPTED = 816,
  UDP_MSG_CONNECT_REQUEST = 1024,
};

inline constexpr std::uint8_t kUdpHelloKind = 3;

struct UdpPacketHead {
  std::uint8_t kind = 0;          // 0: 3 in the hello, else the writer's state byte
  std::uint32_t word4 = 0;        // 4: writer-specific
  std::uint32_t messageType = 0;  // 8
  std::uint32_t clientKind = 0;   // 12: 8 with the dongle volume present, else 20
  std::uint32_t word16 = 0;       // 16: writer-specific
  std::uint32_t pcAddress = 0;    // 20: first octet in the most significant byte
  std::uint32_t payloadLength = 0;  // 24
};

// Writes "DCT" at 1..3 and the fields around it.
std::array<std::uint8_t, kUdpHeadSize> SerializeUdpHead(const UdpPacketHead& head);

// A datagram from the base unit: "DCT" at 0..2, message type at 8, payload
// length at 24. False when fewer than 28 bytes or another start.
bool IsBaseUnitDatagram(const std::uint8_t* data, std::size_t size);
std::uint32_t UdpMessageTypeOf(const std::uint8_t* data);  // needs 28 bytes

// A control command datagram (message UDP_MSG_COMMAND): the head, then a
// 20-byte command, scrambled from key index 0; byte 3 of the clear command is
// its code.
inline constexpr std::size_t kControlCommandSize = 20;
inline constexpr std::size_t kControlAckSize = kUdpHeadSize + 20;
static_assert(kControlAckSize == 48, "acknowledgement = head + 20-byte body");

// What the PC fills into the acknowledgement of a control command.
struct ControlAckFields {
  std::uint8_t launcherState = 0;
  std::uint32_t clientKind = 0;
  std::uint32_t pcAddress = 0;  // the PC's address value, or the received head's word at 20
  std::uint8_t localSegment = 0;
  std::uint32_t tick = 0;
};

// The 48-byte acknowledgement, body already scrambled. `receivedHead` is the
// command datagram's 28-byte head, `command` its 20 descrambled bytes.
std::array<std::uint8_t, kControlAckSize> BuildControlAck(const std::uint8_t* receivedHead,
                                                          const std::uint8_t* command,
                                                          const ControlAckFields& fields);

// The hello: `localAddress` in network byte order.
std::array<std::uint8_t, kUdpHeadSize> BuildUdpHello(std::uint32_t clientKind, std::uint32_t localAddress);

}  // namespace quorvex
