/*
 * Socket helpers on net::Socket, timed by steady-clock milliseconds. TCPReceiveData waits for
 * readability and then receives, over and over, until `count` bytes arrive or the deadline passes;
 * the deadline counts from the call, not from each wait. TCPSendData sends whatever is still
 * unsent and waits in 50 ms slices while the socket would block; it gives up once no byte has gone
 * for `stallMs`, or on cancel. ConnectWithTimeout parses dotted IPv4 text and starts a
 * non-blocking connect, then polls in 50 ms slices so that a cancel is seen. The socket it returns
 * stays non-blocking, which TCPSendData's slice waits rely on.
 */
#include "link/shared/tcp_io.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/text.h"

namespace quorvex {
namespace {

constexpr int kReceiveBufferBytes = 62914560;

// A steady clock, so changes to the wall clock never show up as elapsed time.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Truncating to 32 bits wraps the value: for example, 4294967396 ms becomes 100.
std::uint32_t TickCountMs() { return static_cast<std::uint32_t>(NowMs()); }

int TCPReceiveData(net::Socket& socket, void* buffer, std::size_t count, int deadlineMs, std::size_t* received) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t have = 0;
  if (received) *received = 0;
  const std::int64_t start = NowMs();
  while (have < count) {
    // Time left before the overall deadline: with 2000 ms allowed and 1500 ms already spent, the
    // next wait gets 500.
    const std::int64_t left = deadlineMs - (NowMs() - start);
    if (left <= 0) {
      LogPrint(LOG_NETWORK, "TCPReceiveData timeout");
      return kTcpReceiveTimeout;
    }
    // A wait that times out also ends here, with kTcpReceiveWaitFailed; kTcpReceiveTimeout comes
    // only when the deadline has already passed at the top of the loop.
    if (socket.WaitReadable(static_cast<int>(left)) != net::WaitResult::kReady) {
      LogPrint(LOG_NETWORK, "TCPReceiveData is can recv error code = %d", net::LastSocketError());
      return kTcpReceiveWaitFailed;
    }
    const std::ptrdiff_t n = socket.Receive(out + have, count - have);
    // Readable but nothing to take yet: the loop tries again, and the deadline check bounds how
    // long it can spin.
    if (n < 0 && net::LastErrorWouldBlock()) continue;
    // A result of 0 is an orderly close by the peer, and a negative one is an error.
    if (n <= 0) {
      LogPrint(LOG_NETWORK, "TCPReceiveData recv result vaule = %d,error code = %d", static_cast<int>(n),
               n < 0 ? net::LastSocketError() : 0);
      return n < 0 ? kTcpReceiveError : kTcpReceiveClosed;
    }
    have += static_cast<std::size_t>(n);
    // Updated after every chunk, so a failure later on still reports the bytes that did arrive;
    // with count 0 the loop never runs and the call returns Ok.
    if (received) *received = have;
  }
  return kTcpReceiveOk;
}

int TCPSendData(net::Socket& socket, const void* data, std::size_t length, int stallMs,
                const std::atomic<bool>* cancel) {
  constexpr int kSliceMs = 50;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::size_t sent = 0;
  // The stall is measured from the last send that made progress, so a peer that is slow but still
  // taking bytes may keep the call longer than stallMs in total.
  std::int64_t lastProgress = NowMs();
  while (sent < length) {
    if (cancel && cancel->load()) return kTcpSendError;
    const std::ptrdiff_t n = socket.Send(in + sent, length - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      lastProgress = NowMs();
      continue;
    }
    if (n < 0 && net::LastErrorWouldBlock()) {
      const std::int64_t waited = NowMs() - lastProgress;
      if (waited >= stallMs) {
        LogPrint(LOG_NETWORK, "TCPSendData: the peer took nothing for %d ms, %d of %d bytes sent",
                 static_cast<int>(waited), static_cast<int>(sent), static_cast<int>(length));
        return kTcpSendError;
      }
      // Waits the shorter of a slice and the stall time still left: with stallMs 3000 and 2980
      // waited, it waits 20 ms. The wait's result is ignored, because the next send decides.
      socket.WaitWritable(static_cast<int>(std::min<std::int64_t>(kSliceMs, stallMs - waited)));
      continue;
    }
    // A send that returns 0, or fails with anything but would-block, ends the call.
    LogPrint(LOG_NETWORK, "TCPSendData send result vaule = %d,error code = %d", static_cast<int>(n),
             net::LastSocketError());
    return kTcpSendError;
  }
  return 0;
}

int SelectReadable(const net::Socket& socket, int ms) {
  // A timeout and a failed wait both give 0.
  return socket.WaitReadable(ms) == net::WaitResult::kReady ? 1 : 0;
}

net::Socket ConnectWithTimeout(const std::string& host, std::uint16_t port, int timeoutMs,
                               const std::atomic<bool>* cancel) {
  std::string text = host;
  TrimLeft(text);
  TrimRight(text);
  net::Endpoint peer{0, port};
  if (!net::ParseIpv4(text.c_str(), &peer.address)) {
    LogPrint(LOG_NETWORK, "connect fail 1");
    return net::Socket();
  }
  net::Socket socket = net::Socket::OpenTcp();
  if (!socket.IsValid()) {
    LogPrint(LOG_NETWORK, "connect fail 2");
    return net::Socket();
  }
  // Shuts down and closes the half-made socket and returns an invalid one; a null reason (cancel)
  // logs nothing.
  auto fail = [&socket](const char* why) {
    if (why) LogPrint(LOG_NETWORK, "%s", why);
    socket.Shutdown();
    socket.Close();
    return net::Socket();
  };
  if (!socket.SetNonBlocking(true)) return fail("connect fail 3");
  const net::ConnectStart started = socket.StartConnect(peer);
  if (started == net::ConnectStart::kFailed) return fail("connect fail 5");
  // Any result other than pending or failed means the connect has already completed, so the wait
  // is skipped.
  if (started == net::ConnectStart::kPending) {
    constexpr int kSliceMs = 50;
    const std::int64_t start = NowMs();
    for (;;) {
      if (cancel && cancel->load()) return fail(nullptr);
      const std::int64_t left = timeoutMs - (NowMs() - start);
      if (left <= 0) return fail("connect fail 4");
      // The wait is capped at one slice so that cancel is checked about every 50 ms: a 5000 ms
      // time-out runs as roughly 100 waits.
      const net::WaitResult r = socket.WaitConnected(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
      if (r == net::WaitResult::kError) return fail("connect fail 5");
      if (r == net::WaitResult::kReady) break;
    }
  }
  // It stays non-blocking: sends wait in slices with a deadline (TCPSendData).
  socket.SetAbortiveClose();
  // Options are set only once the connection is up; a failed connect never reaches here.
  socket.SetReceiveBuffer(kReceiveBufferBytes);
  return socket;
}

}  // namespace quorvex
