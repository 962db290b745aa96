/*
 * Implements the socket layer on Winsock, with select for waits. Errors come from WSAGetLastError.
 * The wait for a connect also watches the exception set, where Winsock reports failed connects.
 * SocketLayer pairs each successful WSAStartup with exactly one WSACleanup, so nested instances
 * keep Winsock's own start count balanced. Every send and receive length is cut to fit an int.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "link/shared/net_socket.h"
#include "link/shared/net_socket_address.h"

namespace quorvex::net {
namespace {

// SOCKET and NativeSocket are both pointer-sized unsigned values, so the cast keeps the handle
// unchanged.
SOCKET Handle(NativeSocket s) { return static_cast<SOCKET>(s); }

// Winsock takes int lengths; datagrams and our TCP writes stay far below.
int ClampLength(std::size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

WaitResult Wait(NativeSocket s, bool forWrite, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Handle(s), &set);
  // Milliseconds are split into seconds and microseconds: 1500 gives {1, 500000}.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Winsock ignores select's first argument, so 0 is passed. Only the read set or the write set is
  // watched.
  const int rc = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
  if (rc == SOCKET_ERROR) return WaitResult::kError;
  return rc == 0 ? WaitResult::kTimeout : WaitResult::kReady;
}

}  // namespace

int LastSocketError() { return ::WSAGetLastError(); }
bool LastErrorWouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

SocketLayer::SocketLayer() {
  WSADATA data;
  // A nonzero result is the startup error and leaves Started false.
  m_error = ::WSAStartup(MAKEWORD(2, 2), &data);
  // A library that offers only another version is released at once and reported as
  // WSAVERNOTSUPPORTED, so the destructor makes no second cleanup.
  if (m_error == 0 && (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2)) {
    ::WSACleanup();
    m_error = WSAVERNOTSUPPORTED;
  }
}

SocketLayer::~SocketLayer() {
  // Only a successful startup is undone; a failed one holds no Winsock reference.
  if (m_error == 0) ::WSACleanup();
}

// A failed socket() yields INVALID_SOCKET, which is the same value as kInvalidNativeSocket.
Socket Socket::OpenUdp() { return Socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP))); }
Socket Socket::OpenTcp() { return Socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP))); }

void Socket::Close() {
  if (m_handle != kInvalidNativeSocket) {
    ::closesocket(Handle(m_handle));
    // Resetting the handle makes a later Close, or the destructor, do nothing.
    m_handle = kInvalidNativeSocket;
  }
}

bool Socket::SetIntOption(int level, int name, int value) {
  // Options are passed as a 4-byte DWORD, the size Winsock expects for integer options.
  const DWORD v = static_cast<DWORD>(value);
  return ::setsockopt(Handle(m_handle), level, name, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

bool Socket::SetReuseAddress(bool on) { return SetIntOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
bool Socket::SetBroadcast(bool on) { return SetIntOption(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
bool Socket::SetMulticastLoopback(bool on) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0); }
bool Socket::SetMulticastTtl(int ttl) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl); }

bool Socket::SetNonBlocking(bool on) {
  // FIONBIO takes a nonzero value for non-blocking mode and zero for blocking mode.
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(Handle(m_handle), FIONBIO, &mode) == 0;
}

bool Socket::JoinMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = interfaceAddress;
  return ::setsockopt(Handle(m_handle), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m) == 0;
}

bool Socket::LeaveMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = interfaceAddress;
  return ::setsockopt(Handle(m_handle), IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&m), sizeof m) ==
         0;
}

bool Socket::Bind(const Endpoint& local) {
  const sockaddr_in a = ToSockaddr(local);
  return ::bind(Handle(m_handle), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool Socket::Connect(const Endpoint& peer) {
  const sockaddr_in a = ToSockaddr(peer);
  return ::connect(Handle(m_handle), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool Socket::LocalEndpoint(Endpoint* local) const {
  sockaddr_in a{};
  int length = sizeof a;
  if (::getsockname(Handle(m_handle), reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
  *local = FromSockaddr(a);
  return true;
}

bool Socket::PeerEndpoint(Endpoint* peer) const {
  sockaddr_in a{};
  int length = sizeof a;
  if (::getpeername(Handle(m_handle), reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
  *peer = FromSockaddr(a);
  return true;
}

ConnectStart Socket::StartConnect(const Endpoint& peer) {
  const sockaddr_in a = ToSockaddr(peer);
  if (::connect(Handle(m_handle), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return ConnectStart::kConnected;
  // Winsock answers a non-blocking connect with WSAEWOULDBLOCK where BSD sockets give EINPROGRESS.
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::kPending : ConnectStart::kFailed;
}

WaitResult Socket::WaitConnected(int timeoutMs) const {
  // Winsock reports a failed connect in the exception set, not as writable.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(Handle(m_handle), &writable);
  FD_SET(Handle(m_handle), &failed);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int rc = ::select(0, nullptr, &writable, &failed, &tv);
  if (rc == SOCKET_ERROR) return WaitResult::kError;
  if (rc == 0) return WaitResult::kTimeout;
  // The reason for a failed connect sits in SO_ERROR. Storing it with WSASetLastError lets
  // LastSocketError report it.
  if (FD_ISSET(Handle(m_handle), &failed)) {
    int error = 0;
    int length = sizeof error;
    ::getsockopt(Handle(m_handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    ::WSASetLastError(error);
    return WaitResult::kError;
  }
  // Writable with no exception means the connection is up.
  return WaitResult::kReady;
}

bool Socket::SetAbortiveClose() {
  // Linger is on with zero seconds, so closesocket resets the connection and drops unsent data.
  const linger l{1, 0};
  return ::setsockopt(Handle(m_handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) == 0;
}

bool Socket::SetReceiveBuffer(int bytes) { return SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::SetSendBuffer(int bytes) { return SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes); }

void Socket::Shutdown() {
  // SD_BOTH wakes a thread blocked in recv or send, while the handle stays open until Close.
  if (m_handle != kInvalidNativeSocket) ::shutdown(Handle(m_handle), SD_BOTH);
}

std::ptrdiff_t Socket::SendTo(const void* data, std::size_t length, const Endpoint& to) {
  const sockaddr_in a = ToSockaddr(to);
  // Winsock raises no SIGPIPE, so flags 0 serve where the BSD side needs MSG_NOSIGNAL.
  return ::sendto(Handle(m_handle), static_cast<const char*>(data), ClampLength(length), 0,
                  reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::ptrdiff_t Socket::Send(const void* data, std::size_t length) {
  return ::send(Handle(m_handle), static_cast<const char*>(data), ClampLength(length), 0);
}

std::ptrdiff_t Socket::ReceiveFrom(void* buffer, std::size_t capacity, Endpoint* from) {
  sockaddr_in a{};
  int length = sizeof a;
  const int n = ::recvfrom(Handle(m_handle), static_cast<char*>(buffer), ClampLength(capacity), 0,
                           reinterpret_cast<sockaddr*>(&a), &length);
  // from may be null, and it is written only when a datagram arrived.
  if (n >= 0 && from) *from = FromSockaddr(a);
  return n;
}

std::ptrdiff_t Socket::Receive(void* buffer, std::size_t capacity) {
  // Returns 0 when the peer has closed the connection and -1 on error.
  return ::recv(Handle(m_handle), static_cast<char*>(buffer), ClampLength(capacity), 0);
}

// false selects the read set and true the write set.
WaitResult Socket::WaitReadable(int timeoutMs) const { return Wait(m_handle, false, timeoutMs); }
WaitResult Socket::WaitWritable(int timeoutMs) const { return Wait(m_handle, true, timeoutMs); }

}  // namespace quorvex::net
