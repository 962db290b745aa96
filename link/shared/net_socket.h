// A small portable socket layer (Winsock on Windows, BSD sockets elsewhere)
// shared by every network part of the link. IPv4 only.
//
// Addresses are 32-bit values in network byte order, as inet_addr gives them
// and as the socket layer stores them; ports are in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex::net {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket kInvalidNativeSocket = ~static_cast<NativeSocket>(0);
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidNativeSocket = -1;
#endif

struct Endpoint {
  std::uint32_t address = 0;  // network byte order
  std::uint16_t port = 0;     // host order
};
inline bool operator==(const Endpoint& a, const Endpoint& b) {
  return a.address == b.address && a.port == b.port;
}
inline bool operator!=(const Endpoint& a, const Endpoint& b) { return !(a == b); }

// a.b.c.d in network byte order.
std::uint32_t Ipv4FromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// Dotted-quad text only; never a name lookup.
bool ParseIpv4(const char* text, std::uint32_t* address);
std::string FormatIpv4(std::uint32_t address);

// The platform's last socket error (WSAGetLastError / errno).
int LastSocketError();
// The last call on a non-blocking socket would have had to wait.
bool LastErrorWouldBlock();

// Holds the platform socket layer for its lifetime (WSAStartup 2.2 on Windows;
// nothing elsewhere). Instances may nest.
class SocketLayer {
 public:
  SocketLayer();
  ~SocketLayer();
  SocketLayer(const SocketLayer&) = delete;
  SocketLayer& operator=(const SocketLayer&) = delete;
  bool Started() const { return m_error == 0; }
  int Error() const { return m_error; }

 private:
  int m_error = 0;
};

enum class WaitResult { kReady, kTimeout, kError };

// Outcome of a connect started on a non-blocking TCP socket.
enum class ConnectStart { kConnected, kPending, kFailed };

// Owns one socket; closes it on destruction. Move-only. Every call returns
// false / -1 on failure with the reason in LastSocketError().
class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kInvalidNativeSocket; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  static Socket OpenUdp();
  static Socket OpenTcp();

  bool IsValid() const { return m_handle != kInvalidNativeSocket; }
  NativeSocket Native() const { return m_handle; }
  void Close();

  bool SetReuseAddress(bool on);
  bool SetBroadcast(bool on);
  bool SetNonBlocking(bool on);
  // Membership of `group` on the interface with address `interfaceAddress`
  // (0: the system's default interface).
  bool JoinMulticast(std::uint32_t group, std::uint32_t interfaceAddress);
  bool LeaveMulticast(std::uint32_t group, std::uint32_t interfaceAddress);
  bool SetMulticastLoopback(bool on);
  bool SetMulticastTtl(int ttl);

  bool Bind(const Endpoint& local);
  // UDP: fixes the peer (only its datagrams are received). TCP: connects.
  bool Connect(const Endpoint& peer);
  bool LocalEndpoint(Endpoint* local) const;
  bool PeerEndpoint(Endpoint* peer) const;

  // TCP: a connect on a non-blocking socket, then its wait: kReady once
  // connected, kError when the connect failed, kTimeout when neither happened.
  ConnectStart StartConnect(const Endpoint& peer);
  WaitResult WaitConnected(int timeoutMs) const;
  // Zero-time linger: closing resets the connection instead of lingering.
  bool SetAbortiveClose();
  bool SetReceiveBuffer(int bytes);
  bool SetSendBuffer(int bytes);
  // Ends both directions without releasing the handle: a thread blocked on
  // the socket wakes up, and the handle stays valid until Close.
  void Shutdown();

  // Bytes sent or received, -1 on failure.
  std::ptrdiff_t SendTo(const void* data, std::size_t length, const Endpoint& to);
  std::ptrdiff_t Send(const void* data, std::size_t length);
  std::ptrdiff_t ReceiveFrom(void* buffer, std::size_t capacity, Endpoint* from);
  std::ptrdiff_t Receive(void* buffer, std::size_t capacity);

  WaitResult WaitReadable(int timeoutMs) const;
  WaitResult WaitWritable(int timeoutMs) const;

 private:
  explicit Socket(NativeSocket handle) : m_handle(handle) {}
  bool SetIntOption(int level, int name, int value);

  NativeSocket m_handle = kInvalidNativeSocket;
};

}  // namespace quorvex::net
