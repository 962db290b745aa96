// Small UDP helpers for the simulator (Linux only).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::basesim {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd = -1;
};

sockaddr_in MakeAddress(const std::string& ip, std::uint16_t port);
std::string AddressText(const sockaddr_in& a);

// A UDP socket with address reuse bound to ip:port, or -1 with *error set.
Fd BoundUdp(const std::string& ip, std::uint16_t port, std::string* error);

// Index of the interface that holds `ip`; 0 for 0.0.0.0 or an unknown address.
unsigned InterfaceIndexOf(const std::string& ip);

// One datagram with the interface it arrived on.
struct Datagram {
  std::vector<std::uint8_t> bytes;
  sockaddr_in from{};
  unsigned interfaceIndex = 0;
};
// Needs IP_PKTINFO on the socket for the interface. False when nothing was read.
bool ReceiveDatagram(int fd, Datagram* out);

// Scrambles a copy and sends it.
void SendScrambled(int fd, std::vector<std::uint8_t> clear, const sockaddr_in& to);

}  // namespace quorvex::basesim
