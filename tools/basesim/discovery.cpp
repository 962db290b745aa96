/*
 * Builds the unit's announcement, recognises search requests and answers them.
 * DiscoveryResponder::Open makes three UDP sockets: two listeners on all addresses, one for
 * broadcast and one joined to the multicast group on the unit's own interface, plus a reply socket
 * bound to the unit's address. Register hands the two listeners to the event loop. Each datagram
 * then goes through OnReadable: it is filtered by interface, unscrambled, checked as a search
 * request, and answered with a scrambled announcement sent to its sender. Open must succeed before
 * Register, because Register reads the sockets' descriptors at that moment.
 */
#include "tools/basesim/discovery.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "core/text.h"
#include "tools/basesim/password.h"
#include "tools/basesim/sim_wire.h"

namespace quorvex::basesim {
namespace {

constexpr std::uint16_t kBroadcastPort = 8889;
constexpr std::uint16_t kMulticastPort = 8887;
constexpr char kGroup[] = "239.1.1.1";

}  // namespace

std::vector<std::uint8_t> BuildAnnouncement(const UnitConfig& unit) {
  const bool update = unit.answer == 516;
  // The 8 fixed bytes are four one-byte fields plus four bytes of capabilities. Example: room
  // "Lab", text2 empty, text3 "x" gives 8+3+0+1 = 12; a 516 with identity "ab" adds 1+2, making
  // 15.
  std::uint32_t payload = static_cast<std::uint32_t>(8 + unit.room.size() + unit.text2.size() + unit.text3.size());
  if (update && !unit.identity.empty()) payload += static_cast<std::uint32_t>(1 + unit.identity.size());
  std::vector<std::uint8_t> out = Head(unit.answer, payload);
  out.push_back(static_cast<std::uint8_t>(unit.room.size()));
  out.push_back(static_cast<std::uint8_t>(unit.text2.size()));
  // The password flag is a whole byte, 1 or 0.
  out.push_back(AsksPassword(unit) ? 1 : 0);
  out.push_back(static_cast<std::uint8_t>(unit.text3.size()));
  PutLe(&out, unit.capabilities, 4);
  // The texts follow in the same order as their length bytes, with no terminators.
  for (const std::string* text : {&unit.room, &unit.text2, &unit.text3}) out.insert(out.end(), text->begin(), text->end());
  if (update && !unit.identity.empty()) {
    out.push_back(static_cast<std::uint8_t>(unit.identity.size()));
    out.insert(out.end(), unit.identity.begin(), unit.identity.end());
  }
  return out;
}

bool IsSearchRequest(const std::vector<std::uint8_t>& clear, std::uint16_t* clientKind) {
  // The datagram needs at least a full header and the value 1 in the two bytes at offset 4.
  // Otherwise it is refused and *clientKind is left untouched.
  if (clear.size() < kHeadSize || GetLe(clear.data() + 4, 2) != 1) return false;
  *clientKind = static_cast<std::uint16_t>(GetLe(clear.data() + 6, 2));
  return true;
}

DiscoveryResponder::DiscoveryResponder(const UnitConfig& unit, EventSink events)
    : m_unit(unit), m_events(std::move(events)) {}

bool DiscoveryResponder::Open(std::string* error) {
  // An index of 0 turns off the per-link filter in OnReadable.
  m_interfaceIndex = InterfaceIndexOf(m_unit.bindAddress);
  // Both listeners bind to the any-address, so that broadcasts and group datagrams reach them
  // whatever their destination address.
  m_broadcast = BoundUdp("0.0.0.0", kBroadcastPort, error);
  if (m_broadcast.get() < 0) return false;
  m_multicast = BoundUdp("0.0.0.0", kMulticastPort, error);
  if (m_multicast.get() < 0) return false;
  // Only the groups this socket joined, on the unit's own link.
  const int off = 0;
  ::setsockopt(m_multicast.get(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  // The group is joined on the interface that owns the unit's bind address, not on a default
  // interface.
  ip_mreq membership{};
  inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
  inet_pton(AF_INET, m_unit.bindAddress.c_str(), &membership.imr_interface);
  if (::setsockopt(m_multicast.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    *error = "multicast membership on " + m_unit.bindAddress + " failed";
    return false;
  }
  // Port 0 lets the system pick the port. Answers leave from the unit's address instead of from
  // the shared any-address listeners.
  m_reply = BoundUdp(m_unit.bindAddress, 0, error);
  return m_reply.get() >= 0;
}

void DiscoveryResponder::Register(EventLoop& loop) {
  // The callbacks capture this, so the responder must outlive every Run of the loop.
  loop.Watch(m_broadcast.get(), [this] { OnReadable(m_broadcast.get(), "broadcast"); });
  loop.Watch(m_multicast.get(), [this] { OnReadable(m_multicast.get(), "multicast"); });
}

void DiscoveryResponder::OnReadable(int fd, const char* via) {
  Datagram d;
  if (!ReceiveDatagram(fd, &d)) return;
  // Several units may share a host: each answers only on its own link.
  if (m_interfaceIndex != 0 && d.interfaceIndex != m_interfaceIndex) return;
  // The bytes are unscrambled in place, and only after the link filter.
  ScrambleWithMakerKey(d.bytes.data(), d.bytes.size());
  std::uint16_t clientKind = 0;
  if (!IsSearchRequest(d.bytes, &clientKind)) return;
  // The reply goes to the request's source address and port, that is, the requesting socket,
  // through the reply socket.
  SendScrambled(m_reply.get(), BuildAnnouncement(m_unit), d.from);
  m_events("search unit=" + m_unit.bindAddress + " via=" + via + " from=" + AddressText(d.from) +
           " client-kind=" + std::to_string(clientKind) + " answer=" + std::to_string(m_unit.answer) +
           " port=" + std::to_string(ntohs(d.from.sin_port)));
}

}  // namespace quorvex::basesim
