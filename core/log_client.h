// TCP client of the log viewer: frames lines and sends them from its own
// thread, so that LogPrint never waits on the network.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvex {

// One frame: 0x23 0x48 0x06 0x00, the text length as 16-bit big-endian, the text.
std::vector<std::uint8_t> FrameLogLine(std::string_view line);

// "%d/%.2d/%.2d %2d:%.2d:%2d.%.3d %s": local date and time, then the message.
struct LogTime {
  int year, month, day, hour, minute, second, millisecond;
};
std::string FormatLogLine(const LogTime& time, std::string_view message);

class CLogClient {
 public:
  static constexpr std::uint16_t kDefaultPort = 55555;
  // Lines waiting while the viewer is slow; more are dropped.
  static constexpr std::size_t kMaxQueuedLines = 4096;

  explicit CLogClient(std::uint16_t port = kDefaultPort);
  ~CLogClient();
  CLogClient(const CLogClient&) = delete;
  CLogClient& operator=(const CLogClient&) = delete;

  // Connects to host:port and starts the sender thread; true on success.
  bool Connect(const std::string& host);
  // Frames the line and queues it for the sender thread.
  void Send(std::string_view line);
  bool IsConnected() const { return m_nConnected.load() != 0; }
  std::size_t DroppedLines() const { return m_nDropped.load(); }

 private:
  void SenderLoop();
  bool WriteFrame(const std::vector<std::uint8_t>& frame);
  void StopSender();

  const std::uint16_t m_nPort;
  asio::io_context m_io;
  asio::ip::tcp::socket m_socket;
  std::atomic<std::int32_t> m_nConnected{0};
  std::atomic<bool> m_bStopping{false};
  std::atomic<std::size_t> m_nDropped{0};

  std::mutex m_connectLock;  // one connection attempt at a time
  std::mutex m_queueLock;
  std::condition_variable m_queueReady;
  std::deque<std::vector<std::uint8_t>> m_queue;
  std::thread m_sender;
};

}  // namespace quorvex
