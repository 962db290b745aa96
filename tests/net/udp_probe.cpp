// Sends or receives one test datagram; used by the namespace harness to prove
// that broadcast stays between the test's own hosts.
//   udp_probe send <bind-ip> <dest-ip> <port>
//   udp_probe recv <port> <expected-source-ip> <timeout-ms>
// Exit: 0 done, 1 failed, 3 refused because the network is not isolated.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/net_guard.h"

namespace {

// Because sizeof counts the terminating NUL, 14 bytes are sent, and the receiver expects exactly
// that length.
constexpr char kPayload[] = "quorvex-probe";

void CloseSocket(SocketHandle s) {
#if defined(_WIN32)
  closesocket(s);
#else
  close(s);
#endif
}

sockaddr_in Address(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port must be in network byte order, which htons provides.
  a.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int Send(const char* bindIp, const char* destIp, int port) {
  SocketHandle s = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  // SO_BROADCAST lets this socket send to a broadcast destination address.
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  // Port 0 lets the system choose the source port. Binding to bindIp fixes the source address,
  // which the receiver compares with its expected source.
  sockaddr_in local = Address(bindIp, 0);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "bind %s failed\n", bindIp);
    return 1;
  }
  sockaddr_in dest = Address(destIp, port);
  // A few copies: the receiver may still be starting.
  for (int i = 0; i < 20; ++i) {
    sendto(s, kPayload, sizeof kPayload, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
#if defined(_WIN32)
    Sleep(100);
#else
    usleep(100 * 1000);
#endif
  }
  CloseSocket(s);
  return 0;
}

int Receive(int port, const char* expectedSource, int timeoutMs) {
  SocketHandle s = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  // SO_REUSEADDR lets the port be bound again while an earlier socket on it is still closing.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  // Binding to the any-address lets broadcasts to this port arrive on every interface.
  sockaddr_in local = Address("0.0.0.0", port);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, 100 * 1000};
    // Each wait lasts at most 100 ms, so the deadline is checked again often. A timeout or a
    // select error just loops until time runs out.
    if (select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    char buffer[64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const auto n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    char fromText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
    // A datagram counts only if its length and bytes match the payload exactly and its dotted
    // source text equals expectedSource exactly. Any other datagram is ignored, and the loop keeps
    // waiting.
    if (n == static_cast<int>(sizeof kPayload) && std::memcmp(buffer, kPayload, sizeof kPayload) == 0 &&
        std::strcmp(fromText, expectedSource) == 0) {
      std::printf("received broadcast from %s\n", fromText);
      CloseSocket(s);
      return 0;
    }
  }
  std::fprintf(stderr, "nothing from %s within %d ms\n", expectedSource, timeoutMs);
  CloseSocket(s);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  // Isolation is checked before any socket is opened, so a refusal exits with 3 and sends nothing.
  if (!quorvex::test::NetworkIsIsolated(&why)) {
    std::fprintf(stderr, "refused: network not isolated (%s)\n", why.c_str());
    return 3;
  }
#if defined(_WIN32)
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  // Five arguments means the program name, the mode and three values. atoi turns text that is not
  // a number into 0.
  if (argc == 5 && std::strcmp(argv[1], "send") == 0) return Send(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "recv") == 0)
    return Receive(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: udp_probe send <bind-ip> <dest-ip> <port> | recv <port> <source-ip> <timeout-ms>\n");
  return 1;
}
