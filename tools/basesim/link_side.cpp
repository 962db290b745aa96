// Control channel, one line each way:
//   query CODE [B8]      send a query; "answer HEX" (clear) or "none"
//   request CODE [B8]    send a request; "ack HEX" or "none"
//   query-bytes CODE HEX | request-bytes CODE HEX   the same with HEX as bytes 8..
//   answer-wait MS       how long queries and requests wait for the PC's answer
//                        (0: the default, 20 s); a short wait for a test that
//                        expects none
//   control CODE [HEX]   a control command datagram (HEX: command bytes 8..); checks
//                        the PC's acknowledgement: "ack HEX" (clear), "bad-ack FIELD HEX"
//                        or "none"
//   reply CODE RESULT [once]  result byte of later replies to command CODE (once: the
//                        next reply only; then the unit answers as before)
//   command-times CODE   when the PC's commands CODE came: "times N MS..." (ms since
//                        the unit started, the last 16)
//   fault MODE           none|silent|split|deaf for this connection (deaf: pings on, reads
//                        nothing more); close|oversize|garbage|cut once
//   media-stall          the media connections open now are read no more (new ones are)
//   pwd MODE             the TCP password check's answer from now on
//   udp HEX              a datagram from port 20005 to the PC's UDP port
//   udp-from ADDR HEX    the same from another local address
//   hello | udp-received | last-command [CODE]   "got HEX" or "none" (CODE: the last
//                        command of that code)
//   stats                counters as name=value pairs
//   share accept|refuse|full   the answer to share requests from now on
//   encrypt N            support byte of the encryption info (2: encrypted media)
//   rotation SECONDS     key-rotation interval the unit asks for
//   model TEXT | pc-version TEXT   the type and expected PC version answers
//   summary              the media summary as one line of JSON
//   touch TYPE X Y [ADDR]  a touch datagram (point 0; X, Y in 1/8192 of the screen) from
//                        port 20005, or from another local address
//   preview              the last whole preview picture the PC sent:
//                        "got COUNT WIDTH HEIGHT ENCRYPTED MODE" or "none"
//                        (preview requests: "request-bytes 7 WWWWWWWWEE" or "control 7 WWWWWWWWEE",
//                        big-endian width and the encrypted byte; 6 for preview mode off)
#include "tools/basesim/link_side.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/text.h"
#include "tools/basesim/options.h"
#include "tools/basesim/password.h"
#include "tools/basesim/sim_wire.h"

namespace quorvex::basesim {
namespace {

constexpr std::uint16_t kCmdPort = 20000;
constexpr std::uint16_t kVideoPort = 20002;
constexpr std::uint16_t kAudioPort = 20003;
constexpr std::uint16_t kUdpPort = 20005;
constexpr std::uint16_t kPasswordPort = 20006;
constexpr std::uint16_t kHelloPort = 20008;
constexpr int kKeepAliveMs = 1000;
// An answering PC on a loaded machine or a sanitizer build took over 1.5 s;
// only a missing answer takes the whole time.
constexpr int kAnswerWaitMs = 20000;
// The PC acknowledges a control command only once it has carried it out, and
// a preview request carries a whole picture: seconds on a loaded machine or
// a sanitizer build. Every caller waits for the acknowledgement; only a
// fault takes the whole time.
constexpr int kControlAckWaitMs = 20000;
constexpr int kSliceMs = 100;
constexpr std::size_t kMaxAccepted = 65535;
constexpr std::size_t kUdpInboxSize = 64;
constexpr std::size_t kTimesKept = 16;
constexpr std::uint32_t kUdpCommand = 256;
constexpr std::size_t kUdpHead = 28;
constexpr std::size_t kControlCommand = 20;

// The head of a datagram the unit sends the PC: "DCT", the tag, the message
// type, three zero words and the payload length.
Bytes UnitDatagramHead(std::uint32_t tag, std::uint32_t type, std::uint32_t payloadLength) {
  Bytes head = {'D', 'C', 'T', 0};
  PutLe(&head, tag, 4);
  PutLe(&head, type, 4);
  PutLe(&head, 0, 4);
  PutLe(&head, 0, 4);
  PutLe(&head, 0, 4);
  PutLe(&head, payloadLength, 4);
  return head;
}

Fd Listener(const std::string& ip, std::uint16_t port, std::string* error, int backlog = 4) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = MakeAddress(ip, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), backlog) != 0) {
    *error = "listen " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return Fd();
  }
  return fd;
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Exactly n bytes; false on end of stream, error, stop or deadline.
bool ReadExact(int fd, std::uint8_t* out, std::size_t n, const std::atomic<bool>& stop, int deadlineMs = -1) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t have = 0;
  while (have < n) {
    if (stop.load()) return false;
    if (deadlineMs >= 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(deadlineMs))
      return false;
    if (!Readable(fd, kSliceMs)) continue;
    const ssize_t got = ::recv(fd, out + have, n - have, 0);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool FromHex(const std::string& text, Bytes* bytes) {
  if (text.size() % 2) return false;
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

Bytes UnitPacket(std::uint8_t segment, std::uint8_t kind, std::uint8_t code, const Bytes& payload) {
  Bytes out(20, 0);
  out[0] = segment;
  out[1] = 1;
  out[2] = kind;
  out[3] = code;
  const std::size_t extra = payload.size() > 12 ? payload.size() - 12 : 0;
  out[4] = static_cast<std::uint8_t>(extra & 0xFF);
  out[5] = static_cast<std::uint8_t>(extra >> 8);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i < 12) out[8 + i] = payload[i];
    else out.push_back(payload[i]);
  }
  return out;
}

Bytes ScrambleLinkPacket(Bytes clear) {
  ScrambleWithMakerKey(clear.data(), std::min<std::size_t>(20, clear.size()));
  if (clear.size() > 20) ScrambleWithMakerKey(clear.data() + 20, clear.size() - 20);
  return clear;
}

namespace {

std::string OutputPath(const UnitConfig& unit, const char* name) {
  return unit.outputDir.empty() ? std::string() : unit.outputDir + "/" + name;
}

constexpr std::uint8_t kLinkPasswordCheck = 25;

AnswerSettings AnswersFor(const UnitConfig& unit) {
  AnswerSettings s;
  s.hostName = unit.room;
  s.address = ntohl(MakeAddress(unit.bindAddress, 0).sin_addr.s_addr);
  s.model = unit.model;
  s.share = unit.share;
  s.encryptSupport = unit.encryptSupport;
  s.rotationSeconds = unit.rotationSeconds;
  return s;
}

}  // namespace

LinkSide::LinkSide(const UnitConfig& unit, EventSink events)
    : m_unit(unit),
      m_events(std::move(events)),
      m_videoSink(true, OutputPath(unit, "video.h264"), &m_keys, &m_writer),
      m_audioSink(false, OutputPath(unit, "audio.mp3"), &m_keys, &m_writer),
      m_previewSink(OutputPath(unit, "preview.jpg"), &m_keys),
      m_fault(unit.fault),
      m_passwordMode(unit.tcpPasswordMode),
      m_answers(AnswersFor(unit), &m_keys) {
  const sockaddr_in a = MakeAddress(unit.bindAddress, 0);
  m_segment = static_cast<std::uint8_t>(ntohl(a.sin_addr.s_addr) & 0xFF);
}

LinkSide::~LinkSide() { Stop(); }

bool LinkSide::Open(std::string* error) {
  const std::string& ip = m_unit.bindAddress;
  if (!m_keys.Ok()) {
    *error = "no RSA key";
    return false;
  }
  m_cmdListen = Listener(ip, kCmdPort, error);
  if (m_cmdListen.get() < 0) return false;
  {
    // Commands are small: a small window (inherited by each connection)
    // lets a deaf unit stall the PC's sends soon, as a real unit's would.
    const int window = 4096;
    ::setsockopt(m_cmdListen.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  m_videoListen = Listener(ip, kVideoPort, error);
  if (m_videoListen.get() < 0) return false;
  m_audioListen = Listener(ip, kAudioPort, error);
  if (m_audioListen.get() < 0) return false;
  if (m_unit.passwordChecks != "udp" && m_unit.tcpPasswordMode != "closed" && !OpenPasswordListener(error))
    return false;
  if (m_unit.controlPort) {
    m_controlListen = Listener(ip, m_unit.controlPort, error);
    if (m_controlListen.get() < 0) return false;
  }
  m_helloSocket = BoundUdp(ip, kHelloPort, error);
  if (m_helloSocket.get() < 0) return false;
  m_udpSocket = BoundUdp(ip, kUdpPort, error);
  if (m_udpSocket.get() < 0) return false;
  // A full-width preview comes as a burst of chunks of 60 KiB each.
  const int buffer = 4 << 20;
  ::setsockopt(m_udpSocket.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return true;
}

bool LinkSide::OpenPasswordListener(std::string* error) {
  const bool drop = m_unit.tcpPasswordMode == "drop";
  m_passwordListen = Listener(m_unit.bindAddress, kPasswordPort, error, drop ? 0 : 4);
  if (m_passwordListen.get() < 0) return false;
  if (!drop) return true;
  // A listener that is never accepted from, its one-place queue taken by a
  // connection of our own: the kernel drops further SYNs unanswered, so the
  // PC's connect runs into its time-out as with a unit that is not there.
  m_passwordFiller = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = MakeAddress(m_unit.bindAddress == "0.0.0.0" ? "127.0.0.1" : m_unit.bindAddress, kPasswordPort);
  if (::connect(m_passwordFiller.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    *error = std::string("filling the password queue: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void LinkSide::Start() {
  m_threads.emplace_back([this] { CommandLoop(); });
  m_threads.emplace_back([this] { KeepAliveLoop(); });
  m_threads.emplace_back([this] { UdpLoop(); });
  m_threads.emplace_back([this] { MediaLoop(); });
  if (m_passwordListen.get() >= 0 && m_unit.tcpPasswordMode != "drop")
    m_threads.emplace_back([this] { PasswordLoop(); });
  if (m_controlListen.get() >= 0) m_threads.emplace_back([this] { ControlLoop(); });
}

void LinkSide::Stop() {
  m_stop.store(true);
  m_changed.notify_all();
  for (auto& t : m_threads) t.join();
  m_threads.clear();
  m_writer.Finish();
}

// ---- command link ----------------------------------------------------------

void LinkSide::CommandLoop() {
  while (!m_stop.load()) {
    if (!Readable(m_cmdListen.get(), kSliceMs)) continue;
    const int fd = ::accept4(m_cmdListen.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_conn = fd;
      m_fault = m_unit.fault;
      ++m_connections;
    }
    m_events("link unit=" + m_unit.bindAddress + " connected");
    ServeConnection(fd);
    {
      std::lock_guard<std::mutex> write(m_writeLock);
      std::lock_guard<std::mutex> lock(m_lock);
      m_conn = -1;
      ::close(fd);
    }
    m_events("link unit=" + m_unit.bindAddress + " closed");
  }
}

void LinkSide::ServeConnection(int fd) {
  while (!m_stop.load()) {
    // A deaf unit keeps pinging but takes nothing more off the connection,
    // until the PC gives the connection up.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fault != "deaf") break;
      }
      if (m_stop.load()) return;
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, kSliceMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    }
    std::uint8_t head[20];
    if (!ReadExact(fd, head, sizeof head, m_stop)) return;
    ScrambleWithMakerKey(head, sizeof head);
    const std::size_t extra = static_cast<std::size_t>(head[4] | (head[5] << 8));
    Bytes clear(head, head + 20);
    if (extra > kMaxAccepted) return;
    Bytes tail(extra);
    if (extra && !ReadExact(fd, tail.data(), extra, m_stop, 2000)) return;
    ScrambleWithMakerKey(tail.data(), tail.size());
    clear.insert(clear.end(), tail.begin(), tail.end());
    const std::uint8_t kind = clear[2];
    const std::uint8_t code = clear[3];
    if (kind == 1) {
      std::string fault;
      int result = 1;
      Bytes payload;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastCommand = clear;
        m_lastCommands[code] = clear;
        ++m_commands;
        fault = m_fault;
        payload = m_answers.Answer(code, clear, &result);
        // The password check of a connected PC, against this unit's credentials.
        if (code == kLinkPasswordCheck) payload = {static_cast<std::uint8_t>(LinkPasswordAccepted(m_unit, clear) ? 1 : 0)};
        const auto it = m_replyResult.find(code);
        if (it != m_replyResult.end()) result = it->second;
        const auto once = m_replyOnce.find(code);
        if (once != m_replyOnce.end()) {
          result = once->second;
          m_replyOnce.erase(once);
        }
        std::deque<long long>& times = m_commandTimes[code];
        times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
                            .count());
        if (times.size() > kTimesKept) times.pop_front();
      }
      m_events("command unit=" + m_unit.bindAddress + " code=" + std::to_string(code));
      Bytes reply = UnitPacket(m_segment, 2, static_cast<std::uint8_t>(result), payload);
      reply[6] = clear[0];
      reply[7] = code;
      if (fault != "silent") WritePacket(reply);
    } else if (kind == 4 || kind == 6) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_received.push_back(Pending{kind, clear});
      m_changed.notify_all();
    }
  }
}

bool LinkSide::WriteRaw(const Bytes& wire) {
  std::lock_guard<std::mutex> write(m_writeLock);
  int fd;
  bool split;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    fd = m_conn;
    split = m_fault == "split";
  }
  if (fd < 0) return false;
  if (!split) return WriteAll(fd, wire.data(), wire.size());
  // Every packet in pieces: 1 byte, 7 bytes, the rest of the head, the extra bytes.
  const std::size_t cuts[] = {1, 8, 20, wire.size()};
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    const std::size_t end = std::min(cut, wire.size());
    if (end <= at) continue;
    if (!WriteAll(fd, wire.data() + at, end - at)) return false;
    at = end;
    SleepMs(30);
  }
  return true;
}

bool LinkSide::WritePacket(const Bytes& clear) { return WriteRaw(ScrambleLinkPacket(clear)); }

void LinkSide::KeepAliveLoop() {
  auto last = std::chrono::steady_clock::now();
  while (!m_stop.load()) {
    SleepMs(kSliceMs);
    if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(kKeepAliveMs)) continue;
    last = std::chrono::steady_clock::now();
    std::string fault;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      fault = m_fault;
    }
    if (fault == "close" || fault == "oversize" || fault == "garbage" || fault == "cut") {
      RunFault(fault);
      continue;
    }
    if (fault != "silent") WritePacket(UnitPacket(m_segment, 3, 8, {}));
  }
}

void LinkSide::RunFault(const std::string& fault) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Once; after a cut packet the unit says nothing more on this connection,
    // so the packet stays cut.
    if (fault == "close" || fault == "oversize" || fault == "garbage") m_fault = "none";
    if (fault == "cut") m_fault = "silent";
    if (fault == "close" && m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
  }
  if (fault == "oversize") {
    // A ping that claims the most extra bytes the head can announce, and
    // carries them.
    constexpr std::size_t kMostExtra = 65535;
    Bytes packet = UnitPacket(m_segment, 3, 8, {});
    packet[4] = kMostExtra & 0xFF;
    packet[5] = kMostExtra >> 8;
    packet.resize(20 + kMostExtra, 0xA5);
    WritePacket(packet);
  } else if (fault == "garbage") {
    WriteRaw(Bytes(20, 0xEE));
  } else if (fault == "cut") {
    // A query that announces 10 extra bytes and sends 4 of them.
    Bytes packet = UnitPacket(m_segment, 3, 3, Bytes(22, 0x33));
    packet.resize(24);
    WritePacket(packet);
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_faults;
  }
  m_events("fault unit=" + m_unit.bindAddress + " " + fault);
}

std::string LinkSide::WaitAnswer(std::uint8_t kind, std::uint8_t code, const char* label) {
  std::unique_lock<std::mutex> lock(m_lock);
  const int waitMs = m_answerWaitMs.load();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : kAnswerWaitMs);
  while (!m_stop.load()) {
    for (auto it = m_received.begin(); it != m_received.end(); ++it) {
      if (it->kind == kind && it->clear[7] == code) {
        const Bytes clear = it->clear;
        m_received.erase(it);
        return std::string(label) + " " + ToHex(clear);
      }
    }
    if (m_changed.wait_until(lock, until) == std::cv_status::timeout) break;
  }
  return "none";
}

// ---- UDP -------------------------------------------------------------------

void LinkSide::UdpLoop() {
  pollfd fds[2] = {{m_helloSocket.get(), POLLIN, 0}, {m_udpSocket.get(), POLLIN, 0}};
  while (!m_stop.load()) {
    if (::poll(fds, 2, kSliceMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      Datagram d;
      if (!ReceiveDatagram(fds[i].fd, &d)) continue;
      if (i == 1 && PreviewSink::IsPreview(d.bytes.data(), d.bytes.size())) {
        m_previewSink.Take(d.bytes.data(), d.bytes.size());
        continue;
      }
      std::lock_guard<std::mutex> lock(m_lock);
      if (i == 0) {
        m_lastHello = d.bytes;
        m_pcUdp = d.from;
        m_havePcUdp = true;
        ++m_hellos;
      } else {
        m_lastUdp = d.bytes;
        m_udpInbox.push_back(d.bytes);
        if (m_udpInbox.size() > kUdpInboxSize) m_udpInbox.pop_front();
        m_changed.notify_all();
      }
    }
  }
}

// A control command to the PC, and the check of its acknowledgement: the
// head's words echoed, the body (scrambled on its own) a reply to a query
// that names the command.
std::string LinkSide::SendControl(std::uint8_t code, const Bytes& from8) {
  Bytes command(kControlCommand, 0);
  command[0] = m_segment;
  command[1] = 1;
  command[2] = 3;
  command[3] = code;
  std::copy(from8.begin(), from8.end(), command.begin() + 8);
  sockaddr_in to{};
  std::uint32_t tag;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_havePcUdp) return "error";
    to = m_pcUdp;
    tag = 0x5A000000u | static_cast<std::uint32_t>(++m_controls);
  }
  Bytes datagram = UnitDatagramHead(tag, kUdpCommand, kControlCommand);
  Bytes scrambled = command;
  ScrambleWithMakerKey(scrambled.data(), scrambled.size());
  datagram.insert(datagram.end(), scrambled.begin(), scrambled.end());
  ::sendto(m_udpSocket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);

  Bytes ack;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlAckWaitMs);
    auto found = [&] {
      for (auto it = m_udpInbox.begin(); it != m_udpInbox.end(); ++it) {
        if (it->size() >= 12 && GetLe(it->data() + 4, 4) == tag && GetLe(it->data() + 8, 4) == kUdpCommand) {
          ack = *it;
          m_udpInbox.erase(it);
          return true;
        }
      }
      return false;
    };
    while (!m_stop.load() && !found()) {
      if (m_changed.wait_until(lock, until) == std::cv_status::timeout) {
        found();
        break;
      }
    }
  }
  if (ack.empty()) return "none";
  if (ack.size() != kUdpHead + kControlCommand) return "bad-ack length " + ToHex(ack);
  ScrambleWithMakerKey(ack.data() + kUdpHead, kControlCommand);
  const std::uint8_t* body = ack.data() + kUdpHead;
  const char* bad = nullptr;
  if (ack[1] != 'D' || ack[2] != 'C' || ack[3] != 'T') bad = "start";
  else if (GetLe(ack.data() + 16, 4) != tag) bad = "word16";
  else if (GetLe(ack.data() + 24, 4) != kControlCommand) bad = "word24";
  else if (body[1] != 0 || body[2] != 4 || body[3] != 1 || body[4] != 0 || body[5] != 0) bad = "result";
  else if (body[6] != command[0] || body[7] != code) bad = "command";
  else if (!std::equal(body + 12, body + 16, command.begin() + 9)) bad = "echo";
  else if (GetLe(body + 16, 4) != 0) bad = "tail";
  if (bad) return std::string("bad-ack ") + bad + " " + ToHex(ack);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_controlAcks;
  }
  return "ack " + ToHex(ack);
}

// A touch packet as the room display sends it: the head, 8 bytes, then ten
// points of which only the first is set.
std::string LinkSide::SendTouch(std::istringstream& in) {
  int type = -1, x = -1, y = -1;
  std::string from;
  in >> type >> x >> y >> from;
  if (type < 0 || type > 255 || x < 0 || x > 65535 || y < 0 || y > 65535) return "error";
  constexpr std::uint32_t kUdpTouch = 162;
  constexpr std::size_t kTouchPayload = 68;
  Bytes datagram = UnitDatagramHead(0, kUdpTouch, kTouchPayload);
  Bytes payload(kTouchPayload, 0);
  payload[8] = static_cast<std::uint8_t>(type);
  payload[9] = 1;
  payload[10] = static_cast<std::uint8_t>(x & 0xFF);
  payload[11] = static_cast<std::uint8_t>(x >> 8);
  payload[12] = static_cast<std::uint8_t>(y & 0xFF);
  payload[13] = static_cast<std::uint8_t>(y >> 8);
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  sockaddr_in to{};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_havePcUdp) return "error";
    to = m_pcUdp;
  }
  int fd = m_udpSocket.get();
  Fd other;
  if (!from.empty()) {
    std::string error;
    other = BoundUdp(from, 0, &error);
    if (other.get() < 0) return "error";
    fd = other.get();
  }
  const ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n != static_cast<ssize_t>(datagram.size())) return "error";
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_touches;
  return "ok";
}

// ---- media -----------------------------------------------------------------

void LinkSide::AppendMedia(bool video, const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    (video ? m_videoBytes : m_audioBytes) += static_cast<long long>(size);
  }
  if (m_unit.outputDir.empty()) return;
  m_writer.Append(m_unit.outputDir + (video ? "/video.bin" : "/audio.bin"), data, size);
}

void LinkSide::MediaLoop() {
  struct Conn {
    int fd;
    bool video;
    bool stalled;  // read no more; closed when the PC closes it
  };
  std::vector<Conn> conns;
  std::vector<std::uint8_t> buffer(65536);
  while (!m_stop.load()) {
    if (m_stallMedia.exchange(false))
      for (Conn& c : conns) c.stalled = true;
    std::vector<pollfd> fds = {{m_videoListen.get(), POLLIN, 0}, {m_audioListen.get(), POLLIN, 0}};
    for (const Conn& c : conns) fds.push_back({c.fd, static_cast<short>(c.stalled ? 0 : POLLIN), 0});
    if (::poll(fds.data(), fds.size(), kSliceMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[static_cast<std::size_t>(i)].revents & POLLIN)) continue;
      const int fd = ::accept4(fds[static_cast<std::size_t>(i)].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      conns.push_back({fd, i == 0, false});
      std::lock_guard<std::mutex> lock(m_lock);
      ++(i == 0 ? m_videoConnections : m_audioConnections);
    }
    for (std::size_t k = 2; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn& c = conns[k - 2];
      if (c.stalled) {
        if (fds[k].revents & (POLLHUP | POLLERR)) {
          (c.video ? m_videoSink : m_audioSink).Close(c.fd);
          ::close(c.fd);
          c.fd = -1;
        }
        continue;
      }
      const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
      MediaSink& sink = c.video ? m_videoSink : m_audioSink;
      if (n > 0) {
        const auto start = std::chrono::steady_clock::now();
        AppendMedia(c.video, buffer.data(), static_cast<std::size_t>(n));
        sink.Feed(c.fd, buffer.data(), static_cast<std::size_t>(n));
        WriteSummary();
        sink.NoteReadWork(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      } else {
        sink.Close(c.fd);
        ::close(c.fd);
        c.fd = -1;
      }
    }
    std::vector<Conn> open;
    for (const Conn& c : conns)
      if (c.fd >= 0) open.push_back(c);
    conns.swap(open);
  }
  for (const Conn& c : conns) ::close(c.fd);
}

std::string LinkSide::Summary() {
  const SinkStats v = m_videoSink.Stats();
  const SinkStats a = m_audioSink.Stats();
  const bool encrypted = v.encryptedFrames + a.encryptedFrames > 0;
  int shares = 0, stops = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    shares = m_answers.ShareRequests();
    stops = m_answers.StopRequests();
  }
  return "{\"video\":" + m_videoSink.Json() + ",\"audio\":" + m_audioSink.Json() +
         ",\"encryption\":" + (encrypted ? "true" : "false") + ",\"shareRequests\":" + std::to_string(shares) +
         ",\"stopRequests\":" + std::to_string(stops) + "}";
}

void LinkSide::WriteSummary() {
  if (m_unit.outputDir.empty()) return;
  m_writer.Replace(m_unit.outputDir + "/summary.json", Summary() + "\n");
}

// ---- password check on TCP -------------------------------------------------

void LinkSide::PasswordLoop() {
  while (!m_stop.load()) {
    if (!Readable(m_passwordListen.get(), kSliceMs)) continue;
    const int fd = ::accept4(m_passwordListen.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    while (!m_stop.load()) {
      if (!Readable(fd, kSliceMs)) continue;
      std::uint8_t peek;
      if (::recv(fd, &peek, 1, MSG_PEEK) <= 0) break;
      ServePassword(fd);
    }
    ::close(fd);
  }
}

void LinkSide::ServePassword(int fd) {
  Bytes request(kHeadSize);
  if (!ReadExact(fd, request.data(), request.size(), m_stop, 2000)) return;
  Bytes head = request;
  ScrambleWithMakerKey(head.data(), head.size());
  const std::size_t payload = GetLe(head.data() + 16, 4);
  if (payload > 1024) return;
  request.resize(kHeadSize + payload);
  if (!ReadExact(fd, request.data() + kHeadSize, payload, m_stop, 2000)) return;
  ScrambleWithMakerKey(request.data(), request.size());
  PasswordRequest parsed;
  const bool readable = ParsePasswordRequest(request, &parsed);
  std::string mode;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    mode = m_passwordMode;
  }
  m_events("tcp-password unit=" + m_unit.bindAddress + " head-address=" + DottedFromHostOrder(parsed.pcAddress) +
           " strings=" + std::to_string(parsed.strings.size()) + " mode=" + mode);
  if (mode == "silent") return;
  const bool accepted = readable && (mode == "accept" || mode == "split") && CredentialsMatch(m_unit, parsed);
  Bytes reply = BuildPasswordReply(accepted, mode == "malformed");
  ScrambleWithMakerKey(reply.data(), reply.size());
  if (mode == "split") {
    WriteAll(fd, reply.data(), 9);
    SleepMs(150);
    WriteAll(fd, reply.data() + 9, reply.size() - 9);
  } else {
    WriteAll(fd, reply.data(), reply.size());
  }
}

// ---- control ---------------------------------------------------------------

void LinkSide::ControlLoop() {
  while (!m_stop.load()) {
    if (!Readable(m_controlListen.get(), kSliceMs)) continue;
    const int fd = ::accept4(m_controlListen.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char c;
    while (!m_stop.load()) {
      if (!Readable(fd, kSliceMs)) continue;
      if (::recv(fd, &c, 1, 0) <= 0) break;
      if (c == '\r') continue;
      if (c != '\n') {
        line += c;
        continue;
      }
      const std::string reply = Control(line) + "\n";
      line.clear();
      if (!WriteAll(fd, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size())) break;
    }
    ::close(fd);
  }
}

std::string LinkSide::Control(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "query" || verb == "request" || verb == "query-bytes" || verb == "request-bytes") {
    const bool query = verb.rfind("query", 0) == 0;
    int code = -1;
    in >> code;
    if (code < 0 || code > 255) return "error";
    Bytes payload;
    if (verb == "query" || verb == "request") {
      int b8 = 0;
      in >> b8;
      payload = {static_cast<std::uint8_t>(b8), 0x11, 0x22, 0x33, 0x44};
    } else {
      std::string hex;
      in >> hex;
      if (!FromHex(hex, &payload) || payload.size() > 32) return "error";
    }
    const std::uint8_t kind = query ? 3 : 5;
    const std::uint8_t wantKind = query ? 4 : 6;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_received.clear();
    }
    if (!WritePacket(UnitPacket(m_segment, kind, static_cast<std::uint8_t>(code), payload))) return "none";
    return WaitAnswer(wantKind, static_cast<std::uint8_t>(code), query ? "answer" : "ack");
  }
  if (verb == "control") {
    int code = -1;
    std::string hex;
    in >> code >> hex;
    Bytes from8;
    if (code < 0 || code > 255 || (!hex.empty() && !FromHex(hex, &from8)) || from8.size() > 12) return "error";
    return SendControl(static_cast<std::uint8_t>(code), from8);
  }
  if (verb == "reply") {
    int code = -1, result = 1;
    std::string once;
    in >> code >> result >> once;
    if (!once.empty() && once != "once") return "error";
    std::lock_guard<std::mutex> lock(m_lock);
    (once.empty() ? m_replyResult : m_replyOnce)[code] = result;
    return "ok";
  }
  if (verb == "command-times") {
    int code = -1;
    in >> code;
    std::lock_guard<std::mutex> lock(m_lock);
    const std::deque<long long>& times = m_commandTimes[code];
    std::string out = "times " + std::to_string(times.size());
    for (const long long ms : times) out += " " + std::to_string(ms);
    return out;
  }
  if (verb == "answer-wait") {
    int ms = -1;
    // A word that is no number reads as 0, the default: an error instead.
    if (!(in >> ms) || ms < 0 || ms > 600000) return "error";
    m_answerWaitMs.store(ms);
    return "ok";
  }
  if (verb == "media-stall") {
    m_stallMedia.store(true);
    return "ok";
  }
  if (verb == "fault") {
    std::string mode;
    in >> mode;
    if (!IsFaultMode(mode)) return "error";
    if (mode == "close" || mode == "oversize" || mode == "garbage" || mode == "cut") {
      RunFault(mode);
    } else {
      std::lock_guard<std::mutex> lock(m_lock);
      m_fault = mode;
      m_changed.notify_all();
    }
    return "ok";
  }
  if (verb == "pwd") {
    std::string mode;
    in >> mode;
    if (!IsTcpAnswerMode(mode)) return "error";
    std::lock_guard<std::mutex> lock(m_lock);
    m_passwordMode = mode;
    return "ok";
  }
  if (verb == "udp" || verb == "udp-from") {
    std::string from = m_unit.bindAddress;
    std::string hex;
    if (verb == "udp-from") in >> from;
    in >> hex;
    Bytes bytes;
    if (!FromHex(hex, &bytes)) return "error";
    sockaddr_in to{};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_havePcUdp) return "error";
      to = m_pcUdp;
    }
    if (verb == "udp") {
      ::sendto(m_udpSocket.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      return "ok";
    }
    std::string error;
    Fd other = BoundUdp(from, 0, &error);
    if (other.get() < 0) return "error";
    ::sendto(other.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return "ok";
  }
  if (verb == "summary") return Summary();
  if (verb == "touch") return SendTouch(in);
  if (verb == "preview") return m_previewSink.Last();
  if (verb == "share" || verb == "encrypt" || verb == "rotation" || verb == "model" || verb == "pc-version") {
    std::string value;
    in >> value;
    std::lock_guard<std::mutex> lock(m_lock);
    AnswerSettings& s = m_answers.Settings();
    if (verb == "share") return ParseShareMode(value, &s.share) ? "ok" : "error";
    if (verb == "model") s.model = value;
    if (verb == "pc-version") s.pcVersion = value;
    if (verb == "encrypt" || verb == "rotation") {
      const int number = std::atoi(value.c_str());
      if (number < 0 || number > 65535) return "error";
      if (verb == "encrypt") s.encryptSupport = static_cast<std::uint8_t>(number);
      else s.rotationSeconds = static_cast<std::uint16_t>(number);
    }
    return "ok";
  }
  std::lock_guard<std::mutex> lock(m_lock);
  auto got = [](const Bytes& b) { return b.empty() ? std::string("none") : "got " + ToHex(b); };
  if (verb == "hello") return got(m_lastHello);
  if (verb == "udp-received") return got(m_lastUdp);
  if (verb == "last-command") {
    int code = -1;
    if (!(in >> code)) return got(m_lastCommand);
    const auto it = m_lastCommands.find(code);
    return got(it != m_lastCommands.end() ? it->second : Bytes());
  }
  if (verb == "stats") {
    return "connections=" + std::to_string(m_connections) + " commands=" + std::to_string(m_commands) +
           " hellos=" + std::to_string(m_hellos) + " video-connections=" + std::to_string(m_videoConnections) +
           " audio-connections=" + std::to_string(m_audioConnections) + " video-bytes=" +
           std::to_string(m_videoBytes) + " audio-bytes=" + std::to_string(m_audioBytes) +
           " connected=" + (m_conn >= 0 ? "1" : "0") + " faults=" + std::to_string(m_faults) +
           " control-acks=" + std::to_string(m_controlAcks) + " touches=" + std::to_string(m_touches) + " " +
           m_previewSink.Stats();
  }
  return "error";
}

}  // namespace quorvex::basesim
