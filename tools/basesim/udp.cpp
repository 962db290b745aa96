#include "tools/basesim/udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/text.h"

namespace quorvex::basesim {

Fd::~Fd() {
  if (m_fd >= 0) ::close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

sockaddr_in MakeAddress(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

Fd BoundUdp(const std::string& ip, std::uint16_t port, std::string* error) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return Fd();
  }
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  const sockaddr_in a = MakeAddress(ip, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    *error = "bind " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return Fd();
  }
  return fd;
}

unsigned InterfaceIndexOf(const std::string& ip) {
  const sockaddr_in wanted = MakeAddress(ip, 0);
  if (wanted.sin_addr.s_addr == INADDR_ANY) return 0;
  unsigned index = 0;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == wanted.sin_addr.s_addr) {
      index = ::if_nametoindex(it->ifa_name);
      break;
    }
  }
  ::freeifaddrs(list);
  return index;
}

bool ReceiveDatagram(int fd, Datagram* out) {
  out->bytes.assign(65536, 0);  // a preview chunk fills most of a datagram
  iovec iov{out->bytes.data(), out->bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &out->from;
  msg.msg_namelen = sizeof out->from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return false;
  out->bytes.resize(static_cast<std::size_t>(n));
  out->interfaceIndex = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      out->interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  return true;
}

void SendScrambled(int fd, std::vector<std::uint8_t> clear, const sockaddr_in& to) {
  ScrambleWithMakerKey(clear.data(), clear.size());
  ::sendto(fd, clear.data(), clear.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace quorvex::basesim
