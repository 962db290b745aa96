/*
 * Answers the PC's password check on UDP and holds the credential rules the link shares.
 * OnReadable reads one datagram, unscrambles it in place and parses it with ParsePasswordRequest.
 * Unless the unit has only the TCP check, it then replies according to the configured mode and
 * sends a verdict line to the event sink. CredentialsMatch compares the request's strings,
 * LinkPasswordAccepted checks the zero-ended password inside a command-link packet, and
 * BuildPasswordReply builds the 515 reply.
 */
#include "tools/basesim/password.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "core/text.h"
#include "quorvex/build_settings.h"
#include "tools/basesim/sim_wire.h"

namespace quorvex::basesim {

bool ParsePasswordRequest(const std::vector<std::uint8_t>& clear, PasswordRequest* out) {
  // Needs a full head whose 2-byte value at offset 4 is 4. The PC address is read from offset 8
  // and the payload length from offset 16.
  if (clear.size() < kHeadSize || GetLe(clear.data() + 4, 2) != 4) return false;
  out->pcAddress = GetLe(clear.data() + 8, 4);
  const std::size_t payload = GetLe(clear.data() + 16, 4);
  // The payload must be non-zero and fit after the head; any bytes beyond it are ignored.
  if (payload > clear.size() - kHeadSize || payload == 0) return false;
  const std::size_t end = kHeadSize + payload;
  out->strings.clear();
  // Each string is a length byte followed by that many bytes: a 5-byte payload 03 'a' 'b' 'c' 00
  // gives "abc" and "".
  for (std::size_t at = kHeadSize; at < end;) {
    const std::size_t length = clear[at];
    if (at + 1 + length > end) return false;
    out->strings.emplace_back(reinterpret_cast<const char*>(clear.data() + at + 1), length);
    at += 1 + length;
  }
  // More than three strings fail. On failure `out` may already hold the address and some strings.
  return out->strings.size() <= 3;
}

bool AsksPassword(const UnitConfig& unit) { return !unit.password.empty() && unit.passwordChecks != "none"; }

bool CredentialsMatch(const UnitConfig& unit, const PasswordRequest& request) {
  // With checks "none", every request matches, even one with no strings.
  if (unit.passwordChecks == "none") return true;
  if (request.strings.empty()) return false;
  // With two or more strings and an admin password set, only the default device password followed
  // by the admin password matches. The plain password is not tried.
  if (request.strings.size() >= 2 && !unit.adminPassword.empty())
    return request.strings[0] == settings::DEFAULT_DEVICE_PASSWORD && request.strings[1] == unit.adminPassword;
  return unit.password.empty() || request.strings[0] == unit.password;
}

bool LinkPasswordAccepted(const UnitConfig& unit, const std::vector<std::uint8_t>& clear) {
  if (!AsksPassword(unit)) return true;
  std::string given;
  // The password runs from byte 8 up to the first zero byte or the end of the packet.
  for (std::size_t i = 8; i < clear.size() && clear[i] != 0; ++i) given += static_cast<char>(clear[i]);
  // A first byte of 0xFF marks an admin login. Only the admin password's length is compared, so
  // "\xFFsecret123" matches the admin password "secret".
  if (!given.empty() && static_cast<std::uint8_t>(given[0]) == 0xFF) {
    // The serial follows the administrator password without a separator.
    return !unit.adminPassword.empty() && given.compare(1, unit.adminPassword.size(), unit.adminPassword) == 0;
  }
  return given == unit.password;
}

std::vector<std::uint8_t> BuildPasswordReply(bool accepted, bool malformed) {
  // Code 515, then 1 for accepted or 0 for refused. The malformed form passes 2 to Head and
  // appends an extra zero byte.
  std::vector<std::uint8_t> out = Head(515, malformed ? 2 : 1);
  out.push_back(accepted ? 1 : 0);
  if (malformed) out.push_back(0);
  return out;
}

PasswordResponder::PasswordResponder(const UnitConfig& unit, EventSink events)
    : m_unit(unit), m_events(std::move(events)) {}

bool PasswordResponder::Open(std::string* error) {
  m_socket = BoundUdp(m_unit.bindAddress, m_unit.passwordPort, error);
  return m_socket.get() >= 0;
}

void PasswordResponder::Register(EventLoop& loop) {
  loop.Watch(m_socket.get(), [this] { OnReadable(); });
}

std::uint16_t PasswordResponder::Port() const {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

void PasswordResponder::OnReadable() {
  Datagram d;
  if (!ReceiveDatagram(m_socket.get(), &d)) return;
  // Unscrambled in place before parsing. An unreadable request is logged and gets no reply.
  ScrambleWithMakerKey(d.bytes.data(), d.bytes.size());
  PasswordRequest request;
  if (!ParsePasswordRequest(d.bytes, &request)) {
    m_events("password unit=" + m_unit.bindAddress + " from=" + AddressText(d.from) + " unreadable");
    return;
  }
  std::string verdict;
  // With only the TCP check, the request is parsed and logged but never answered, whatever the
  // password mode.
  if (m_unit.passwordChecks == "tcp") {
    verdict = "no-udp-check";
  } else switch (m_unit.passwordMode) {
    case PasswordMode::kAccept: {
      const bool ok = CredentialsMatch(m_unit, request);
      SendScrambled(m_socket.get(), BuildPasswordReply(ok, false), d.from);
      verdict = ok ? "accepted" : "refused";
      break;
    }
    case PasswordMode::kRefuse:
      SendScrambled(m_socket.get(), BuildPasswordReply(false, false), d.from);
      verdict = "refused";
      break;
    case PasswordMode::kMalformed:
      SendScrambled(m_socket.get(), BuildPasswordReply(true, true), d.from);
      verdict = "malformed";
      break;
    case PasswordMode::kSilent:
      verdict = "silent";
      break;
  }
  m_events("password unit=" + m_unit.bindAddress + " from=" + AddressText(d.from) +
           " head-address=" + DottedFromHostOrder(request.pcAddress) +
           " strings=" + std::to_string(request.strings.size()) + " verdict=" + verdict);
}

}  // namespace quorvex::basesim
