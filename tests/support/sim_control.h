// The base-unit simulator's one-line control channel, for tests that steer it
// or read what it received.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/net_socket.h"
#include "link/tcp_io.h"

namespace quorvex::test {

class SimControlChannel {
 public:
  bool Open(const std::string& address, std::uint16_t port) {
    m_socket = ConnectWithTimeout(address, port, 2000);
    return m_socket.IsValid();
  }
  // Sends one command line and returns the one-line reply.
  std::string Call(const std::string& line) {
    const std::string out = line + "\n";
    if (TCPSendData(m_socket, out.data(), out.size()) != 0) return "send failed";
    std::string reply;
    char c = 0;
    while (TCPReceiveData(m_socket, &c, 1, 10000) == kTcpReceiveOk && c != '\n') reply += c;
    return reply;
  }
  // One number of the unit's summary: section "video" or "audio", then the
  // field; -1 when it is not there.
  long long Summary(const std::string& section, const std::string& field) {
    const std::string json = Call("summary");
    const std::size_t at = json.find("\"" + section + "\":{");
    if (at == std::string::npos) return -1;
    const std::size_t key = json.find("\"" + field + "\":", at);
    return key == std::string::npos ? -1 : std::atoll(json.c_str() + key + field.size() + 3);
  }

 private:
  net::Socket m_socket;
};

}  // namespace quorvex::test
