// Blocking TCP helpers shared by the command, media and password connections:
// receive a fixed count within a deadline, send a whole buffer, wait for
// readability, connect with a time-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/shared/net_socket.h"

namespace quorvex {

// Results of TCPReceiveData; the integers are the ones callers have always
// logged.
enum TcpReceiveResult : int {
  kTcpReceiveOk = 0,
  kTcpReceiveClosed = -998,      // the peer closed the connection
  kTcpReceiveWaitFailed = -999,  // the wait for data failed or ran out
  kTcpReceiveError = -1000,      // the receive failed
  kTcpReceiveTimeout = -1001,    // the deadline passed before all bytes came
};

inline constexpr int kTcpReceiveDeadlineMs = 2000;

// Milliseconds on the monotonic clock, wrapping at 32 bits like the system's
// tick count; differences are taken in unsigned arithmetic.
std::uint32_t TickCountMs();

// Milliseconds from `then` to `now`, both from TickCountMs. A `then` stored by
// another thread after `now` was read is later than `now`: that is no time at
// all, not the 49 days an unsigned difference would make of it. A `then` more
// than 24 days back counts as none too: only for ticks kept fresher than that.
inline std::uint32_t TicksSince(std::uint32_t now, std::uint32_t then) {
  const std::uint32_t elapsed = now - then;
  return elapsed > 0x7fffffffu ? 0 : elapsed;
}

// Reads exactly `count` bytes within `deadlineMs` of the call. *received (when
// given) tells how many arrived, so that a caller can tell silence from a
// packet cut short.
int TCPReceiveData(net::Socket& socket, void* buffer, std::size_t count, int deadlineMs = kTcpReceiveDeadlineMs,
                   std::size_t* received = nullptr);

// Sends the whole buffer (a short send goes on with the rest, so the stream
// never loses its framing). 0, or -3 when the socket failed, when no byte
// could be sent for `stallMs` (a peer that stopped reading), or when *cancel
// was set. On a non-blocking socket (as ConnectWithTimeout gives) the wait is
// in short slices, so neither a stalled peer nor a stop is waited for longer.
inline constexpr int kTcpSendError = -3;
inline constexpr int kTcpSendStallMs = 3000;
int TCPSendData(net::Socket& socket, const void* data, std::size_t length, int stallMs = kTcpSendStallMs,
                const std::atomic<bool>* cancel = nullptr);

// 1 when the socket becomes readable within `ms`, else 0.
int SelectReadable(const net::Socket& socket, int ms);

// A connected non-blocking TCP socket to `host` (dotted IPv4 text, spaces
// around it ignored; names are not looked up) or an invalid one. The socket resets
// the connection when closed and has a 60 MiB receive buffer. The wait ends
// early, with no socket, once *cancel is set (checked every 50 ms), so that a
// stop never waits out the time-out of a peer that does not answer.
net::Socket ConnectWithTimeout(const std::string& host, std::uint16_t port, int timeoutMs,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace quorvex
