// A loopback TCP listener for tests that reads log frames
// (0x23 0x48 0x06 0x00, 16-bit big-endian length, text).
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace quorvex::test {

class FrameListener {
 public:
  // port 0 picks a free port.
  explicit FrameListener(std::uint16_t port = 0) : m_acceptor(m_io) {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    m_acceptor.open(ep.protocol());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(ep, m_error);
    if (!m_error) m_acceptor.listen(asio::socket_base::max_listen_connections, m_error);
    if (!m_error) m_acceptor.non_blocking(true);
  }

  bool ok() const { return !m_error; }
  std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

  // Waits up to `timeout` for a connection; false if none came.
  bool Accept(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      asio::error_code ec;
      m_peer.emplace(m_io);
      m_acceptor.accept(*m_peer, ec);
      if (!ec) {
        m_peer->non_blocking(false);
        return true;
      }
      m_peer.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  struct Frame {
    std::uint8_t marker[4];
    std::uint16_t length;
    std::string text;
  };

  // Reads one frame from the accepted connection (blocking).
  std::optional<Frame> ReadFrame() {
    if (!m_peer) return std::nullopt;
    std::uint8_t head[6];
    asio::error_code ec;
    asio::read(*m_peer, asio::buffer(head), ec);
    if (ec) return std::nullopt;
    Frame f{{head[0], head[1], head[2], head[3]}, static_cast<std::uint16_t>((head[4] << 8) | head[5]), {}};
    f.text.resize(f.length);
    asio::read(*m_peer, asio::buffer(f.text), ec);
    if (ec) return std::nullopt;
    return f;
  }

  void ClosePeer() { m_peer.reset(); }

 private:
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor;
  std::optional<asio::ip::tcp::socket> m_peer;
  asio::error_code m_error;
};

}  // namespace quorvex::test
