// Datagrams on the UDP command socket as the receive thread takes them: cut to
// the receive buffer, checked for the base unit's head, and handed to the
// device manager's dispatch as control packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_dispatch.h"
#include "link/udp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  // An exact-size copy, so that ASan sees any read past the received bytes.
  std::vector<std::uint8_t> datagram(data, data + std::min(size, kUdpReceiveBuffer));
  const bool fromUnit = IsBaseUnitDatagram(datagram.data(), datagram.size());
  if (fromUnit && datagram.size() < kUdpHeadSize) __builtin_trap();
  if (!fromUnit) return 0;
  (void)UdpMessageTypeOf(datagram.data());
  fuzz::DispatchRig::Instance().Dispatch(NOTIFY_CONTROL_PACKET, datagram.data(), datagram.size());
  return 0;
}
