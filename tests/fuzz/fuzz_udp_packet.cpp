// Datagrams on the UDP command socket as the network client's receiving step
// (CNetClient::ReadUdpDatagram) takes them from a loopback socket, then the
// device manager's dispatch of the control packets it queued: touch, control
// commands with their acknowledgement, and the preview requests inside them.
// The input is a list of datagrams (selector byte, 16-bit length, bytes); an
// odd selector sends the datagram from another address than the base unit's.
//
// Only the base unit's datagrams that start as its packets are queued, each
// exactly as sent; every control command of full length is acknowledged once,
// with the acknowledgement's head echoing the command's and its body a
// well-formed reply naming the command.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/le_bytes.h"
#include "core/text.h"
#include "fuzz_dispatch.h"
#include "fuzz_loopback.h"
#include "fuzz_records.h"
#include "link/net/net_client.h"
#include "link/shared/udp_packet.h"

namespace {

using namespace quorvex;

constexpr std::size_t kMaxDatagram = 65507;  // IPv4: 65535 less the IP and UDP heads

void CheckAck(const std::vector<std::uint8_t>& command, const std::vector<std::uint8_t>& ack) {
  if (ack.size() != kControlAckSize) __builtin_trap();
  // The head's words echo the command's.
  for (std::size_t at : {4u, 8u, 24u})
    if (GetLe32(ack.data() + at) != GetLe32(command.data() + at)) __builtin_trap();
  if (std::memcmp(ack.data() + 1, "DCT", 3) != 0) __builtin_trap();
  std::uint8_t body[kControlAckSize - kUdpHeadSize];
  std::memcpy(body, ack.data() + kUdpHeadSize, sizeof body);
  ScrambleWithMakerKey(body, sizeof body);
  std::uint8_t clear[kControlCommandSize];
  std::memcpy(clear, command.data() + kUdpHeadSize, sizeof clear);
  ScrambleWithMakerKey(clear, sizeof clear);
  if (body[0] != fuzz::DispatchRig::kLocalSegment || body[2] != 4 || body[3] != 1 || body[6] != clear[0] ||
      body[7] != clear[3] || std::memcmp(body + 12, clear + 9, 4) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::DispatchRig rig;
  static CNetClient client(rig.Cmd(), CNetClient::Options{});
  static net::Socket reader = fuzz::ReaderUdp();
  static const net::Endpoint readerAt = fuzz::LocalEndpointOf(reader);
  static fuzz::UnitUdp unit("127.0.0.1");
  static fuzz::UnitUdp stranger("127.0.0.2");
  rig.Reset();

  fuzz::ForEachPacket(data, size, [&](std::uint8_t selector, const std::vector<std::uint8_t>& datagram) {
    // More than one datagram can carry is no input the socket could see.
    if (datagram.size() > kMaxDatagram) return;
    const bool fromUnit = (selector & 1) == 0;
    (fromUnit ? unit : stranger).SendTo(datagram.data(), datagram.size(), readerAt);
    if (!client.ReadUdpDatagram(reader, unit.Endpoint().address, 1000)) __builtin_trap();
    // What the receive buffer holds of it.
    const std::vector<std::uint8_t> received(datagram.begin(),
                                             datagram.begin() + std::min(datagram.size(), kUdpReceiveBuffer));

    const std::vector<fuzz::DispatchRig::Notified> queued = rig.DispatchAll();
    const bool wanted = fromUnit && IsBaseUnitDatagram(received.data(), received.size());
    if (queued.size() != (wanted ? 1u : 0u)) __builtin_trap();
    if (!wanted) return;
    const fuzz::DispatchRig::Notified& n = queued.front();
    if (n.type != NOTIFY_CONTROL_PACKET || n.data != received || n.source.address != unit.Endpoint().address ||
        n.source.viaDongle)
      __builtin_trap();

    const auto acks = rig.TakeDatagrams();
    const bool command = UdpMessageTypeOf(received.data()) == UDP_MSG_COMMAND &&
                         received.size() >= kUdpHeadSize + kControlCommandSize;
    if (acks.size() != (command ? 1u : 0u)) __builtin_trap();
    if (command) CheckAck(received, acks.front());
  });
  rig.Reset();
  return 0;
}
