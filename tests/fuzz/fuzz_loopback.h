// Loopback peers for the targets that drive a reader on a real socket: the
// target plays the base unit on 127.0.0.0/8 at ports the system gives, and
// the reader's socket is made as the link makes it. Any failure to set up
// traps: a fuzzer that cannot reach its reader must not report clean runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/shared/net_socket.h"
#include "link/shared/tcp_io.h"

namespace quorvex::fuzz {

inline sockaddr_in LoopbackAddress(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) __builtin_trap();
  return a;
}

inline std::uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) __builtin_trap();
  return ntohs(a.sin_port);
}

// The unit's end of one TCP connection, and the reader's end as the link
// opens it (ConnectWithTimeout).
struct TcpPair {
  net::Socket reader;
  int unit = -1;
  TcpPair() = default;
  TcpPair(TcpPair&& o) noexcept : reader(std::move(o.reader)), unit(o.unit) { o.unit = -1; }
  TcpPair(const TcpPair&) = delete;
  ~TcpPair() {
    if (unit >= 0) close(unit);
  }
  // Sends what the socket takes at once (at most `size`) and ends the unit's
  // sending side, so that the reader meets the end of the stream instead of
  // a deadline. Returns the bytes sent.
  std::size_t SendAndEnd(const std::uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(unit, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(unit, SHUT_WR);
    return sent;
  }
  // What the reader's side wrote, as far as it has arrived.
  std::vector<std::uint8_t> Received() {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = recv(unit, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
};

// A TCP listener on 127.0.0.1 at a port the system gives.
class LoopbackListener {
 public:
  LoopbackListener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = LoopbackAddress("127.0.0.1", 0);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 16) != 0)
      __builtin_trap();
    m_port = BoundPort(m_fd);
  }
  ~LoopbackListener() { close(m_fd); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return m_port; }

  // The unit's end of the next connection (one that the reader opened).
  int Accept() {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) __builtin_trap();
    const int fd = accept(m_fd, nullptr, nullptr);
    if (fd < 0) __builtin_trap();
    return fd;
  }

  TcpPair Connect() {
    TcpPair pair;
    pair.reader = ConnectWithTimeout("127.0.0.1", m_port, 5000);
    if (!pair.reader.IsValid()) __builtin_trap();
    pair.unit = Accept();
    return pair;
  }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// A UDP socket of the unit's, bound to `ip` (an address of 127.0.0.0/8) at a
// port the system gives.
class UnitUdp {
 public:
  explicit UnitUdp(const char* ip) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = LoopbackAddress(ip, 0);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) __builtin_trap();
    m_endpoint.port = BoundPort(m_fd);
    if (!net::ParseIpv4(ip, &m_endpoint.address)) __builtin_trap();
  }
  ~UnitUdp() { close(m_fd); }
  UnitUdp(const UnitUdp&) = delete;
  UnitUdp& operator=(const UnitUdp&) = delete;

  const net::Endpoint& Endpoint() const { return m_endpoint; }
  // One datagram to `to`; loopback queues it before this returns.
  void SendTo(const std::uint8_t* data, std::size_t size, const net::Endpoint& to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    a.sin_addr.s_addr = to.address;
    if (sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) != static_cast<ssize_t>(size))
      __builtin_trap();
  }

 private:
  int m_fd = -1;
  net::Endpoint m_endpoint;
};

// The reader's UDP socket as the link opens it: non-blocking, bound to
// 127.0.0.1 at a port the system gives.
inline net::Socket ReaderUdp() {
  net::Socket s = net::Socket::OpenUdp();
  std::uint32_t loopback = 0;
  net::ParseIpv4("127.0.0.1", &loopback);
  if (!s.IsValid() || !s.SetReuseAddress(true) || !s.SetNonBlocking(true) || !s.Bind(net::Endpoint{loopback, 0}))
    __builtin_trap();
  return s;
}

inline net::Endpoint LocalEndpointOf(const net::Socket& s) {
  net::Endpoint e;
  if (!s.LocalEndpoint(&e)) __builtin_trap();
  return e;
}

}  // namespace quorvex::fuzz
