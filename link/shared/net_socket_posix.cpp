/*
 * Implements the socket layer on BSD sockets, with poll for waits. Each call maps to one system
 * call and reports failure through errno, which LastSocketError returns. SocketLayer does nothing
 * here, since no startup is needed. Sockets are opened close-on-exec. Sends pass MSG_NOSIGNAL, so
 * writing to a closed peer returns -1 instead of raising SIGPIPE.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/shared/net_socket.h"
#include "link/shared/net_socket_address.h"

namespace quorvex::net {
namespace {

WaitResult Wait(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int rc;
  // When a signal interrupts poll, it is restarted with the full timeout rather than failing.
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return WaitResult::kError;
  if (rc == 0) return WaitResult::kTimeout;
  // POLLNVAL means the descriptor is not open. POLLERR or POLLHUP still count as ready, and the
  // following receive or send reports the condition.
  return (p.revents & POLLNVAL) ? WaitResult::kError : WaitResult::kReady;
}

}  // namespace

int LastSocketError() { return errno; }
bool LastErrorWouldBlock() { return errno == EAGAIN; }  // EWOULDBLOCK is the same value here

SocketLayer::SocketLayer() = default;
SocketLayer::~SocketLayer() = default;

// A failed socket() yields -1, which IsValid reports as an invalid Socket.
Socket Socket::OpenUdp() { return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }
Socket Socket::OpenTcp() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

void Socket::Close() {
  if (m_handle != kInvalidNativeSocket) {
    ::close(m_handle);
    // Resetting the handle makes a second Close, or the destructor after it, do nothing.
    m_handle = kInvalidNativeSocket;
  }
}

bool Socket::SetIntOption(int level, int name, int value) {
  return ::setsockopt(m_handle, level, name, &value, sizeof value) == 0;
}

bool Socket::SetReuseAddress(bool on) { return SetIntOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
bool Socket::SetBroadcast(bool on) { return SetIntOption(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
bool Socket::SetMulticastLoopback(bool on) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0); }
bool Socket::SetMulticastTtl(int ttl) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl); }

bool Socket::SetNonBlocking(bool on) {
  // The flags are read first so that only O_NONBLOCK changes and the other file status flags stay
  // as they were.
  const int flags = ::fcntl(m_handle, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(m_handle, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool Socket::JoinMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = interfaceAddress;
  return ::setsockopt(m_handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

bool Socket::LeaveMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = interfaceAddress;
  return ::setsockopt(m_handle, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m) == 0;
}

bool Socket::Bind(const Endpoint& local) {
  const sockaddr_in a = ToSockaddr(local);
  return ::bind(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool Socket::Connect(const Endpoint& peer) {
  const sockaddr_in a = ToSockaddr(peer);
  return ::connect(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool Socket::LocalEndpoint(Endpoint* local) const {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(m_handle, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
  *local = FromSockaddr(a);
  return true;
}

bool Socket::PeerEndpoint(Endpoint* peer) const {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getpeername(m_handle, reinterpret_cast<sockaddr*>(&a), &length) != 0) return false;
  *peer = FromSockaddr(a);
  return true;
}

ConnectStart Socket::StartConnect(const Endpoint& peer) {
  const sockaddr_in a = ToSockaddr(peer);
  if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return ConnectStart::kConnected;
  // EINPROGRESS is the normal answer on a non-blocking socket; WaitConnected then finishes the
  // check.
  return errno == EINPROGRESS ? ConnectStart::kPending : ConnectStart::kFailed;
}

WaitResult Socket::WaitConnected(int timeoutMs) const {
  const WaitResult ready = Wait(m_handle, POLLOUT, timeoutMs);
  if (ready != WaitResult::kReady) return ready;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only means the attempt has ended. SO_ERROR tells success from failure, and copying
  // it into errno lets LastSocketError give the reason.
  if (::getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    errno = error;
    return WaitResult::kError;
  }
  return WaitResult::kReady;
}

bool Socket::SetAbortiveClose() {
  // Linger is on with zero seconds, so close sends a reset and drops unsent data.
  const linger l{1, 0};
  return ::setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

bool Socket::SetReceiveBuffer(int bytes) { return SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::SetSendBuffer(int bytes) { return SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes); }

void Socket::Shutdown() {
  // SHUT_RDWR wakes blocked receives without freeing the descriptor, so no other open can reuse
  // its number before Close.
  if (m_handle != kInvalidNativeSocket) ::shutdown(m_handle, SHUT_RDWR);
}

std::ptrdiff_t Socket::SendTo(const void* data, std::size_t length, const Endpoint& to) {
  const sockaddr_in a = ToSockaddr(to);
  return ::sendto(m_handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// On TCP the count returned may be below length.
std::ptrdiff_t Socket::Send(const void* data, std::size_t length) {
  return ::send(m_handle, data, length, MSG_NOSIGNAL);
}

std::ptrdiff_t Socket::ReceiveFrom(void* buffer, std::size_t capacity, Endpoint* from) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  const auto n = ::recvfrom(m_handle, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &length);
  // from may be null, and it is filled only when a datagram was received.
  if (n >= 0 && from) *from = FromSockaddr(a);
  return n;
}

std::ptrdiff_t Socket::Receive(void* buffer, std::size_t capacity) { return ::recv(m_handle, buffer, capacity, 0); }

WaitResult Socket::WaitReadable(int timeoutMs) const { return Wait(m_handle, POLLIN, timeoutMs); }
WaitResult Socket::WaitWritable(int timeoutMs) const { return Wait(m_handle, POLLOUT, timeoutMs); }

}  // namespace quorvex::net
