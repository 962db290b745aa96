#include "core/log_client.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace quorvex {

std::vector<std::uint8_t> FrameLogLine(std::string_view line) {
  const std::size_t n = line.size() > 0xFFFF ? 0xFFFF : line.size();
  std::vector<std::uint8_t> frame;
  frame.reserve(6 + n);
  frame.insert(frame.end(), {0x23, 0x48, 0x06, 0x00,
                             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)});
  frame.insert(frame.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n));
  return frame;
}

std::string FormatLogLine(const LogTime& t, std::string_view message) {
  char stamp[64];
  const int n = std::snprintf(stamp, sizeof stamp, "%d/%.2d/%.2d %2d:%.2d:%2d.%.3d ", t.year, t.month, t.day,
                              t.hour, t.minute, t.second, t.millisecond);
  std::string line(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
  line.append(message);
  return line;
}

CLogClient::CLogClient(std::uint16_t port) : m_nPort(port), m_socket(m_io) {}

CLogClient::~CLogClient() {
  std::lock_guard<std::mutex> connectGuard(m_connectLock);
  m_bStopping = true;
  StopSender();
  m_io.stop();
}

void CLogClient::StopSender() {
  m_nConnected = 0;
  m_queueReady.notify_all();
  if (m_sender.joinable()) {
    // A write blocked on a stalled viewer would keep the thread forever: shut
    // the connection down underneath it (a plain OS call, safe from here).
    if (m_socket.is_open()) {
#if defined(_WIN32)
      ::shutdown(m_socket.native_handle(), SD_BOTH);
#else
      ::shutdown(m_socket.native_handle(), SHUT_RDWR);
#endif
    }
    m_sender.join();
  }
  asio::error_code ignored;
  m_socket.close(ignored);
}

bool CLogClient::Connect(const std::string& host) {
  std::lock_guard<std::mutex> connectGuard(m_connectLock);
  if (m_bStopping) return false;
  if (IsConnected()) return true;
  StopSender();  // join the sender of the previous, failed connection

  asio::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (ec) return false;
  m_socket.connect(asio::ip::tcp::endpoint(address, m_nPort), ec);
  if (ec) {
    m_socket.close(ec);
    return false;
  }
  m_nConnected = 1;
  m_sender = std::thread(&CLogClient::SenderLoop, this);
  return true;
}

void CLogClient::Send(std::string_view line) {
  auto frame = FrameLogLine(line);
  {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_queue.size() >= kMaxQueuedLines) {
      ++m_nDropped;
      return;
    }
    m_queue.push_back(std::move(frame));
  }
  m_queueReady.notify_one();
}

void CLogClient::SenderLoop() {
  std::deque<std::vector<std::uint8_t>> batch;
  while (m_nConnected.load() != 0) {
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_queueReady.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return !m_queue.empty() || m_nConnected.load() == 0; });
      batch.swap(m_queue);
    }
    // Written without the queue lock, so LogPrint never waits for the socket.
    while (!batch.empty()) {
      asio::error_code ec;
      asio::write(m_socket, asio::buffer(batch.front()), ec);
      batch.pop_front();  // written, or lost with the failed write
      if (ec) {
        // The rest go out over the next connection, ahead of newer lines.
        std::lock_guard<std::mutex> guard(m_queueLock);
        while (!batch.empty()) {
          if (m_queue.size() < kMaxQueuedLines) {
            m_queue.push_front(std::move(batch.back()));
          } else {
            ++m_nDropped;
          }
          batch.pop_back();
        }
        m_nConnected = 0;
        return;  // Connect closes the socket and joins this thread
      }
    }
  }
}

}  // namespace quorvex
