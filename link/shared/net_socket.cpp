// The portable half of the socket layer: address text and ownership.
#include "link/shared/net_socket.h"

#include <cstring>

namespace quorvex::net {

std::uint32_t Ipv4FromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // Copying the octets into memory puts a at the lowest byte address, which is network order on
  // any host endianness.
  const std::uint8_t octets[4] = {a, b, c, d};
  std::uint32_t value = 0;
  std::memcpy(&value, octets, sizeof value);
  return value;
}

bool ParseIpv4(const char* text, std::uint32_t* address) {
  if (!text) return false;
  std::uint8_t octets[4] = {};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return false;
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (++digits > 3 || value > 255) return false;
      ++p;
    }
    octets[i] = static_cast<std::uint8_t>(value);
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  if (*p != '\0') return false;
  *address = Ipv4FromOctets(octets[0], octets[1], octets[2], octets[3]);
  return true;
}

std::string FormatIpv4(std::uint32_t address) {
  std::uint8_t octets[4];
  std::memcpy(octets, &address, sizeof octets);
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // Closes the handle held so far. The self check stops a self-move from closing the handle it
    // keeps.
    Close();
    m_handle = other.m_handle;
    other.m_handle = kInvalidNativeSocket;
  }
  return *this;
}

}  // namespace quorvex::net
