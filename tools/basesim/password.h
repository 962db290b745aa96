// The base unit's password check on UDP 6777: reads the password datagram and
// answers with a 515 reply according to the unit's password mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/basesim/event_loop.h"
#include "tools/basesim/udp.h"
#include "tools/basesim/unit_config.h"

namespace quorvex::basesim {

struct PasswordRequest {
  std::uint32_t pcAddress = 0;  // as the head carries it: first octet most significant
  std::vector<std::string> strings;
};

// Parses a clear password datagram; false when it is not one or its strings
// run past the received bytes or past the payload length.
bool ParsePasswordRequest(const std::vector<std::uint8_t>& clear, PasswordRequest* out);

// Whether the unit announces that it asks for a password.
bool AsksPassword(const UnitConfig& unit);

// Whether the unit accepts the credentials (in accept mode).
bool CredentialsMatch(const UnitConfig& unit, const PasswordRequest& request);

// Whether the unit accepts the password check a connected PC sends over the
// link (command 25). Its payload (from byte 8 of the clear packet, ending at
// a zero byte) is the receiver password, or 0xFF, the administrator password
// and the dongle's serial.
bool LinkPasswordAccepted(const UnitConfig& unit, const std::vector<std::uint8_t>& clear);

// The clear reply: 21 bytes with the verdict byte, or 22 bytes when malformed.
std::vector<std::uint8_t> BuildPasswordReply(bool accepted, bool malformed);

class PasswordResponder {
 public:
  PasswordResponder(const UnitConfig& unit, EventSink events);
  bool Open(std::string* error);
  void Register(EventLoop& loop);
  std::uint16_t Port() const;

 private:
  void OnReadable();

  UnitConfig m_unit;
  EventSink m_events;
  Fd m_socket;
};

}  // namespace quorvex::basesim
