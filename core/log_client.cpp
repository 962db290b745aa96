#include "core/log_client.h"

#include <asio/connect.hpp>
#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace quorvex {
namespace {

// Waits up to `ms` for room in the socket's send buffer.
void WaitWritable(asio::ip::tcp::socket::native_handle_type handle, int ms) {
#if defined(_WIN32)
  WSAPOLLFD entry{handle, POLLWRNORM, 0};
  WSAPoll(&entry, 1, ms);
#else
  pollfd entry{handle, POLLOUT, 0};
  poll(&entry, 1, ms);
#endif
}

}  // namespace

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
  if (m_sender.joinable()) m_sender.join();  // its writes give up within 100 ms
  asio::error_code ignored;
  m_socket.close(ignored);
}

bool CLogClient::WriteFrame(const std::vector<std::uint8_t>& frame) {
  // Non-blocking writes with short waits: a viewer that stops reading cannot
  // keep the sender (and so the program's exit) waiting.
  std::size_t done = 0;
  while (done < frame.size()) {
    if (m_nConnected.load() == 0) return false;
    asio::error_code ec;
    done += m_socket.write_some(asio::buffer(frame.data() + done, frame.size() - done), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitWritable(m_socket.native_handle(), 100);
    } else if (ec) {
      return false;
    }
  }
  return true;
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
  m_socket.non_blocking(true, ec);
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
      const bool written = WriteFrame(batch.front());
      batch.pop_front();  // written, or lost with the failed write
      if (!written) {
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
