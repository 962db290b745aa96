// The base-unit simulator's one-line control channel, for tests that steer it
// or read what it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/shared/net_socket.h"
#include "link/shared/tcp_io.h"

namespace quorvex::test {

class SimControlChannel {
 public:
  bool Open(const std::string& address, std::uint16_t port) {
    m_socket = ConnectWithTimeout(address, port, 2000);
    return m_socket.IsValid();
  }
  // Sends one command line and returns the one-line reply (what came before
  // the connection failed or the 30-s deadline passed, without its end).
  std::string Call(const std::string& line) {
    const std::string out = line + "\n";
    if (TCPSendData(m_socket, out.data(), out.size()) != 0) return "send failed";
    // Read in chunks: a call per byte costs a wineserver round trip each under
    // Wine, long enough for a loaded run to miss the link's own deadlines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t end;
    while ((end = m_pending.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || m_socket.WaitReadable(static_cast<int>(left.count())) != net::WaitResult::kReady) break;
      char chunk[4096];
      const std::ptrdiff_t n = m_socket.Receive(chunk, sizeof chunk);
      if (n <= 0) break;
      m_pending.append(chunk, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) end = m_pending.size();
    std::string reply = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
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
  std::string m_pending;  // bytes after the last reply's end
};

}  // namespace quorvex::test
