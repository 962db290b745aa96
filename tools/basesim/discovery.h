// The base unit's discovery side: answers search requests that arrive by
// broadcast on 8889 or by multicast (239.1.1.1) on 8887 with a 514 or 516
// announcement sent back to the requesting socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/basesim/event_loop.h"
#include "tools/basesim/udp.h"
#include "tools/basesim/unit_config.h"

namespace quorvex::basesim {

// The clear announcement the unit sends.
std::vector<std::uint8_t> BuildAnnouncement(const UnitConfig& unit);

// Whether a clear datagram is a search request; its client kind in *clientKind.
bool IsSearchRequest(const std::vector<std::uint8_t>& clear, std::uint16_t* clientKind);

class DiscoveryResponder {
 public:
  DiscoveryResponder(const UnitConfig& unit, EventSink events);
  bool Open(std::string* error);
  void Register(EventLoop& loop);

 private:
  void OnReadable(int fd, const char* via);

  UnitConfig m_unit;
  EventSink m_events;
  unsigned m_interfaceIndex = 0;
  Fd m_broadcast;
  Fd m_multicast;
  Fd m_reply;  // bound to the unit's address, so answers come from it
};

}  // namespace quorvex::basesim
