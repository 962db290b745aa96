// Seeds for the fuzz targets. Against the base-unit simulator it plays the PC
// and keeps what the unit sends: discovery answers, password replies over UDP
// and TCP, the command link's stream with the replies to each command and the
// unit's queries and requests, the UDP datagrams, and the web side's texts and
// archive (run by make-seeds.sh inside a network namespace of its own). On
// its own it writes hand-made edge cases of the protocol, in each target's
// input form.
//
//   fuzz_seed_maker discovery NAME OUTDIR   one search; the answer as NAME
//   fuzz_seed_maker link OUTDIR             everything else (unit at 127.0.0.1)
//   fuzz_seed_maker examples OUTDIR         the edge cases
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/le_bytes.h"
#include "core/text.h"
#include "link/net/discovery_wire.h"
#include "link/shared/device_cmd_wire.h"
#include "link/shared/udp_packet.h"
#include "support/dongle_fixture.h"

namespace {

using namespace quorvex;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Every socket here binds to or connects to this one address: the simulated unit listens on it,
// and the UDP sockets the tool replies from are bound to it as well.
constexpr char kUnit[] = "127.0.0.1";
constexpr std::uint16_t kControlPort = 7001;
constexpr std::uint16_t kHttpPort = 8080;
constexpr char kPassword[] = "482913";
constexpr std::uint8_t kSegment = 1;  // 127.0.0.1

// Prints the reason and ends the process with status 1. Seeds already written stay on disk, and no
// later capture step runs.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_seed_maker: %s\n", what.c_str());
  std::exit(1);
}

// Port and address are stored in network byte order. Port 0 asks the kernel to pick a free port on
// bind.
sockaddr_in Address(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Bound to kUnit with port 0, so each socket gets its own ephemeral port. The unit's answers to
// what is sent from it arrive back on the same fd. A failure to create or bind ends the run.
int Udp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in a = Address(kUnit, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) Fail("udp socket");
  return fd;
}

// A blocking connect to the unit on the given port. A refused connection ends the run and names
// the port, which tells which simulator service was not up.
int Tcp(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Address(kUnit, port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    Fail("connect to port " + std::to_string(port));
  return fd;
}

// poll returns the number of descriptors with events, so the result is 1 on data, on hangup or on
// error, and 0 on timeout. A hangup therefore counts as readable, and the following recv returns 0
// and ends the caller's loop.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Datagrams that arrive within `ms` of each other.
std::vector<Bytes> Datagrams(int fd, int ms) {
  // The `ms` window restarts after every datagram, so a steady trickle keeps collecting. Each
  // datagram is received into a fresh 4096-byte buffer that is cut to the received size.
  std::vector<Bytes> out;
  while (Readable(fd, ms)) {
    Bytes b(4096);
    const ssize_t n = recv(fd, b.data(), b.size(), 0);
    // A receive error keeps what was collected so far instead of failing the run.
    if (n < 0) break;
    b.resize(static_cast<std::size_t>(n));
    out.push_back(b);
  }
  return out;
}

// Everything a stream sends until it closes or falls silent for `ms`.
Bytes Drain(int fd, int ms) {
  Bytes out;
  std::uint8_t b[4096];
  while (Readable(fd, ms)) {
    const ssize_t n = recv(fd, b, sizeof b, 0);
    // Zero means the peer closed and a negative value means an error. Either ends the drain with
    // the bytes gathered so far.
    if (n <= 0) break;
    out.insert(out.end(), b, b + n);
  }
  return out;
}

// send may take only part of the buffer, so the loop resumes at `at` until all bytes are out.
// MSG_NOSIGNAL turns a closed peer into an error return, which ends the run through Fail, instead
// of a SIGPIPE.
void SendAll(int fd, const Bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) Fail("send");
    at += static_cast<std::size_t>(n);
  }
}

// The same ScrambleWithMakerKey call is used in this file both to prepare outgoing requests and to
// turn received bytes into clear ones. The argument is taken by value, so the caller's bytes are
// left unchanged.
Bytes Clear(Bytes b) {
  ScrambleWithMakerKey(b.data(), b.size());
  return b;
}

// The printed line names only the last folder of `dir`, which is the target's name, followed by
// the seed name and its size.
void Write(const fs::path& dir, const std::string& name, const Bytes& b) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                     static_cast<std::streamsize>(b.size()));
  std::printf("%s/%s (%zu bytes)\n", dir.filename().c_str(), name.c_str(), b.size());
}

// A record of the targets that take a list: selector, 16-bit length, bytes.
void AppendRecord(Bytes* out, std::uint8_t selector, const Bytes& b) {
  // The length is written low byte first, which is how ForEachPacket reads it (data[at+1] |
  // data[at+2] << 8). For example, a 300-byte record starts selector, 0x2C, 0x01.
  out->push_back(selector);
  out->push_back(static_cast<std::uint8_t>(b.size()));
  out->push_back(static_cast<std::uint8_t>(b.size() >> 8));
  out->insert(out->end(), b.begin(), b.end());
}

// Each character becomes the unit's low byte with a zero high byte. For example, "1.0" gives 31 00
// 2E 00 30 00, the little-endian UTF-16 units that Units in fuzz_viewer_texts reads back.
Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// The address as inet_pton stores it, in network byte order, handed to the datagram builders
// below.
std::uint32_t LocalAddressValue() {
  std::uint32_t a = 0;
  inet_pton(AF_INET, kUnit, &a);
  return a;
}

// ---- discovery -------------------------------------------------------------

void CaptureDiscovery(const std::string& name, const fs::path& out) {
  // One search only. The request is scrambled before sending, and the first answer that arrives
  // within 1.5 s of silence is cleared and saved under the caller's name.
  const int fd = Udp();
  Bytes request = BuildSearchRequest(kClientKindNoDongle);
  ScrambleWithMakerKey(request.data(), request.size());
  const sockaddr_in to = Address(kUnit, kDiscoveryBroadcastPort);
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const std::vector<Bytes> answers = Datagrams(fd, 1500);
  if (answers.empty()) Fail("no discovery answer");
  Write(out / "fuzz_discovery", name, Clear(answers.front()));
  close(fd);
}

// ---- password checks ---------------------------------------------------------

Bytes PasswordRequest(const std::string& password) {
  Bytes b;
  if (!BuildPasswordDatagram(kClientKindNoDongle, LocalAddressValue(), password, "", "", &b)) Fail("password");
  ScrambleWithMakerKey(b.data(), b.size());
  return b;
}

void CapturePasswords(const fs::path& out) {
  // The loop runs twice: once with the simulator's password and once with a wrong one. Each round
  // sends the same scrambled request over UDP to the password port and then over TCP, and saves
  // each reply behind a leading 0 byte. In the hand-made password examples, that 0 is replaced by
  // 1 for the device-credentials case.
  const fs::path dir = out / "fuzz_password_reply";
  for (const auto& [password, verdict] : {std::pair<std::string, std::string>{kPassword, "accepted"},
                                         std::pair<std::string, std::string>{"000111", "refused"}}) {
    const int udp = Udp();
    const sockaddr_in to = Address(kUnit, kPasswordCheckPort);
    const Bytes request = PasswordRequest(password);
    sendto(udp, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const std::vector<Bytes> replies = Datagrams(udp, 1500);
    if (replies.empty()) Fail("no udp password reply");
    Bytes seed{0};
    const Bytes clear = Clear(replies.front());
    seed.insert(seed.end(), clear.begin(), clear.end());
    Write(dir, "sim-udp-" + verdict, seed);
    close(udp);

    // Over TCP the reply is everything the unit sends until it closes or stays silent for 1.5 s.
    const int tcp = Tcp(20006);
    SendAll(tcp, request);
    const Bytes reply = Drain(tcp, 1500);
    if (reply.empty()) Fail("no tcp password reply");
    Bytes tcpSeed{0};
    const Bytes tcpClear = Clear(reply);
    tcpSeed.insert(tcpSeed.end(), tcpClear.begin(), tcpClear.end());
    Write(dir, "sim-tcp-" + verdict, tcpSeed);
    close(tcp);
  }
}

// ---- command link ------------------------------------------------------------

class CommandLink {
 public:
  // Members are initialised in declaration order. m_fd is connected before m_reader starts, and
  // m_reader is declared last, so the mutexes, maps and condition variable already exist when the
  // thread first runs.
  CommandLink() : m_fd(Tcp(20000)), m_reader([this] { Read(); }) {}
  ~CommandLink() {
    // shutdown makes the reader's blocked recv return 0, so Read returns and join can finish. The
    // fd is closed only after join, so the thread never reads from a closed descriptor.
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    m_reader.join();
    close(m_fd);
  }

  // Sends the command and waits for its reply (clear record); empty on none.
  Bytes Command(std::uint8_t code, const Bytes& payload = {}, std::uint8_t kind = CMD_KIND_REQUEST) {
    // Only request-kind commands carry kSegment; any other kind is sent with 0.
    const DeviceCmdRecord r =
        BuildCommand(code, kind, kind == CMD_KIND_REQUEST ? kSegment : 0, payload.data(), payload.size());
    const Bytes wire = EncodeLinkPacket(r);
    // m_lock is held from the erase until the wait starts. The reader needs this lock to store a
    // reply, so a fast reply cannot slip in before the wait begins. The erase keeps an older reply
    // to the same code from being taken for this one.
    std::unique_lock<std::mutex> lock(m_lock);
    m_replies.erase(code);
    {
      // m_write keeps this send from interleaving with the answers the reader thread writes. The
      // reader never holds both locks at once, so the nesting here cannot deadlock.
      std::lock_guard<std::mutex> write(m_write);
      SendAll(m_fd, wire);
    }
    // Waits up to 3 s. On timeout the command returns empty and adds nothing to m_log, so Log
    // holds only answered commands.
    m_changed.wait_for(lock, std::chrono::seconds(3), [&] { return m_replies.count(code) != 0; });
    const auto it = m_replies.find(code);
    if (it == m_replies.end()) return {};
    m_log.emplace_back(code, it->second);
    return it->second;
  }
  // Every reply in the order the commands were sent.
  std::vector<std::pair<std::uint8_t, Bytes>> Log() {
    // A copy taken under the lock, because the reader thread keeps appending.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
  }
  Bytes Stream() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stream;
  }

 private:
  // Loops over short reads. Returns false on close or on error, which ends Read.
  bool ReadExactly(std::uint8_t* b, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
      const ssize_t got = recv(m_fd, b + at, n - at, 0);
      if (got <= 0) return false;
      at += static_cast<std::size_t>(got);
    }
    return true;
  }
  void Read() {
    while (!m_stop) {
      std::uint8_t head[kCmdHeadSize];
      // Each packet is a head of kCmdHeadSize bytes, then the number of extra bytes its head
      // announces.
      if (!ReadExactly(head, sizeof head)) return;
      std::uint8_t kind = 0;
      std::uint16_t extra = 0;
      PeekLinkHead(head, &kind, &extra);
      Bytes tail(extra);
      if (extra > 0 && !ReadExactly(tail.data(), extra)) return;
      // All announced bytes are read off the socket, so the stream stays in step, but decoding
      // gets at most kCmdMaxExtra of them.
      if (extra > kCmdMaxExtra) tail.resize(kCmdMaxExtra);
      const DeviceCmdRecord r = DecodeLinkPacket(head, tail);
      const CmdBytes clear = SerializeCmdRecord(r);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stream.insert(m_stream.end(), head, head + sizeof head);
        m_stream.insert(m_stream.end(), tail.begin(), tail.end());
        // Replies are keyed by the code they answer. A later reply to the same code replaces the
        // stored one.
        if (kind == CMD_KIND_REPLY) m_replies[r.answered] = Bytes(clear.begin(), clear.end());
      }
      // The notification comes after the lock is released, so the waiting Command can take the
      // lock at once.
      m_changed.notify_all();
      // The unit's queries get an answer-kind packet and its requests get an ack. Both carry a
      // zero payload, except the protocol query, which is answered with "1.1".
      if (kind == CMD_KIND_QUERY || kind == CMD_KIND_TCR_REQUEST) {
        std::array<std::uint8_t, kCmdPayloadSize> body{};
        if (kind == CMD_KIND_QUERY && r.code == QRY_TCR2PC_GET_PROTOCOL) std::memcpy(body.data(), "1.1", 3);
        const Bytes answer = EncodeLinkPacket(
            BuildAnswer(r, kSegment, kind == CMD_KIND_QUERY ? CMD_KIND_ANSWER : CMD_KIND_ACK, body));
        std::lock_guard<std::mutex> write(m_write);
        SendAll(m_fd, answer);
      }
    }
  }

  int m_fd;
  bool m_stop = false;
  std::mutex m_lock, m_write;
  std::condition_variable m_changed;
  // The latest clear reply for each answered command code.
  std::map<std::uint8_t, Bytes> m_replies;
  std::vector<std::pair<std::uint8_t, Bytes>> m_log;
  // Every received byte in arrival order, head then tail, saved whole as the command-link seed.
  Bytes m_stream;
  std::thread m_reader;
};

class Control {
 public:
  // A line-based text channel to the simulator's control port. Each call sends one line and
  // returns the next reply line.
  Control() : m_fd(Tcp(kControlPort)) {}
  ~Control() { close(m_fd); }
  std::string operator()(const std::string& line) {
    SendAll(m_fd, Bytes(line.begin(), line.end()));
    SendAll(m_fd, Bytes{'\n'});
    std::string reply;
    char c = 0;
    while (Readable(m_fd, 10000) && recv(m_fd, &c, 1, 0) == 1 && c != '\n') reply += c;
    return reply;
  }

 private:
  int m_fd;
};

// Little-endian. For example, 50123 (0xC3CB) gives CB C3 00 00.
Bytes Le32(std::uint32_t v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// A script entry that answers a command with the reply's bytes 8.. (the
// command-replies target's form).
void AppendAnswer(Bytes* script, const Bytes& reply) {
  // A leading 0 control byte, then the clear reply from byte 8 on. The reply must hold at least 8
  // bytes, which the clear records from Command do.
  script->push_back(0);
  script->insert(script->end(), reply.begin() + 8, reply.end());
}

Bytes Operation(std::uint8_t op, std::initializer_list<std::uint8_t> params = {}) {
  // The result is always 7 bytes: 0, the op, then the params zero-padded or cut to 5. For example,
  // Operation(12, {a, b, c, d, e}) gives 0, 12, a, b, c, d, e.
  Bytes b{0, op};  // one operation
  b.insert(b.end(), params.begin(), params.end());
  b.resize(1 + 6, 0);
  return b;
}

void CaptureLink(const fs::path& out) {
  CommandLink link;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the unit takes the connection

  // The link-up sequence, in the device manager's order.
  link.Command(CMD_PC2TCR_SET_LAUNCHER, Bytes{1, 0, 0, 127});
  link.Command(CMD_PC2TCR_GET_REMOTE_CONTROL_STATUS);
  const std::string user = "Fuzz User";
  link.Command(CMD_PC2TCR_SET_NAME, Bytes(user.begin(), user.end()));
  link.Command(CMD_PC2TCR_SET_TOUCH_ENABLE, Bytes{1});
  link.Command(CMD_PC2TCR_SET_UDP_PORT, Le32(50123));
  link.Command(CMD_PC2TCR_SET_HDMI_DONGLE_STATE, Bytes{1});
  link.Command(CMD_PC2TCR_GET_IP);
  link.Command(CMD_PC2TCR_GET_HOST_NAME);
  link.Command(CMD_PC2TCR_CHECK_PC_VERSION);
  link.Command(CMD_PC2TCR_GET_TYPE);
  link.Command(CMD_PC2TCR_GET_VERSION);
  const Bytes info = link.Command(CMD_PC2TCR_GET_ENCRYPT_INFO);
  if (info.empty()) Fail("no encryption info");
  // The key length is read little-endian at byte 10 of the clear info reply. The key is then read
  // in chunks of at most 32 bytes: a length of 70 gives reads at offsets 0, 32 and 64 of 32, 32
  // and 6 bytes.
  const std::uint16_t keyLength = GetLe16(info.data() + 10);
  Bytes body;
  for (std::uint32_t at = 0; at < keyLength; at += 32) {
    const std::uint32_t n = std::min<std::uint32_t>(32, keyLength - at);
    Bytes payload = Le32(at);
    const Bytes length = Le32(n);
    payload.insert(payload.end(), length.begin(), length.end());
    const Bytes chunk = link.Command(CMD_PC2TCR_READ_RSA_KEY, payload);
    if (chunk.empty()) Fail("no key chunk");
    // Each chunk reply carries its key bytes from byte 8 on. Only the n bytes asked for are kept.
    body.insert(body.end(), chunk.begin() + 8, chunk.begin() + 8 + n);
  }
  link.Command(CMD_PC2TCR_GET_INFO);
  // The size of the log at this point marks where the link-up replies end. The command-replies
  // seed below replays only these.
  const std::size_t linkUpCount = link.Log().size();

  // The other commands of the share pass and the panes.
  link.Command(CMD_PC2TCR_SET_DISPLAY_SIZE, Bytes{0x80, 0x07, 0x38, 0x04, 0, 0});
  link.Command(CMD_PC2TCR_REQUEST_SHARE, Bytes{0, 0, 0, 0, 1, 2, 3, 4, 0x80, 0x07, 0x38, 0x04});
  link.Command(CMD_PC2TCR_GET_SHARE_STATUS, Bytes{1});
  link.Command(CMD_PC2TCR_VERIFY_PASSWORD, Bytes(kPassword, kPassword + 6));
  link.Command(CMD_PC2TCR_SET_CURSOR_MODE, Bytes{2});
  link.Command(CMD_PC2TCR_CHECK_TCD_VERSION);
  link.Command(CMD_PC2TCR_VALUE_43, Bytes{1});

  // The unit's own queries and requests, and its datagrams.
  const int udp = Udp();
  // The hello goes out from the same socket whose incoming datagrams are collected after the
  // control lines.
  const auto hello = BuildUdpHello(kClientKindNoDongle, LocalAddressValue());
  const sockaddr_in helloTo = Address(kUnit, 20008);
  sendto(udp, hello.data(), hello.size(), 0, reinterpret_cast<const sockaddr*>(&helloTo), sizeof helloTo);
  Control control;
  // Only what the unit sends is recorded: no answer is waited for long.
  control("answer-wait 300");
  for (const char* line :
       {"query 0", "query 3", "query 8", "query 11", "query 12 2", "query 12 16", "query 14", "query 15",
        "query 16", "query 21 5", "query 24", "query 27 1", "query 31", "query 32", "query 33 3", "query 34",
        "request 0 1", "request 1 1", "request-bytes 2 0000000001", "request 3", "request-bytes 4 1903800738040000",
        "request 5", "request-bytes 6 000000c801", "request-bytes 7 0000014000", "request 10 1", "request 11 1",
        "request 12 1", "request 16 50", "request 17 3", "request 18 1", "request 19 2",
        "request-bytes 22 0100436164654361", "request-bytes 23 01074d6963", "request 24 1", "request 25 7",
        "request 26 1", "touch 1 4096 4096", "touch 2 8191 0", "control 6 000000c801", "control 7 0000014000",
        "control 12"}) {
    const std::string reply = control(line);
    // Each reply is printed cut to 60 characters, as a progress trace.
    std::printf("  %s -> %s\n", line, reply.substr(0, 60).c_str());
  }
  // A pause so that datagrams prompted by the last control lines arrive. Collection then stops
  // after 500 ms of silence.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<Bytes> datagrams = Datagrams(udp, 500);
  close(udp);

  Write(out / "fuzz_cmd_link", "sim-session", link.Stream());

  Bytes list;
  int n = 0;
  for (const Bytes& d : datagrams) {
    // Selector 0 makes fuzz_udp_packet send each datagram from the unit's address, where an odd
    // selector would send it from the stranger's address.
    AppendRecord(&list, 0, d);
    Write(out / "fuzz_control_packet", "sim-datagram-" + std::to_string(n++), d);
  }
  Write(out / "fuzz_udp_packet", "sim-datagrams", list);

  // Bytes 8 to 17 of the info reply, the same 10-byte form EncryptInfo builds, followed by the
  // whole key. The reply must hold at least 18 bytes.
  Bytes keySeed(info.begin() + 8, info.begin() + 18);
  keySeed.insert(keySeed.end(), body.begin(), body.end());
  Write(out / "fuzz_encrypt_info", "sim-key", keySeed);

  // The command-replies target: the link-up sequence, then one operation per
  // reply reader with the unit's reply.
  const auto log = link.Log();
  Bytes linkUp = Operation(18);
  // The log is in send order, so the entries follow the link-up sequence above.
  for (std::size_t i = 0; i < linkUpCount; ++i) AppendAnswer(&linkUp, log[i].second);
  Write(out / "fuzz_command_replies", "sim-link-up", linkUp);
  // Returns the first logged reply to `code`. Fail never returns, so the lambda cannot fall off
  // its end.
  auto replyTo = [&](std::uint8_t code) {
    for (const auto& [c, reply] : log)
      if (c == code) return reply;
    Fail("no reply to " + std::to_string(code));
  };
  const struct {
    std::uint8_t op;
    std::uint8_t code;
    const char* name;
  } single[] = {{0, CMD_PC2TCR_CHECK_PC_VERSION, "check-pc-version"},
                {1, CMD_PC2TCR_CHECK_TCD_VERSION, "check-tcd-version"},
                {2, CMD_PC2TCR_GET_IP, "ip"},
                {3, CMD_PC2TCR_GET_HOST_NAME, "host-name"},
                {4, CMD_PC2TCR_GET_TYPE, "type"},
                {5, CMD_PC2TCR_GET_VERSION, "version"},
                {6, CMD_PC2TCR_VERIFY_PASSWORD, "password"},
                {7, CMD_PC2TCR_GET_INFO, "info"},
                {8, CMD_PC2TCR_GET_REMOTE_CONTROL_STATUS, "remote-control"},
                {13, CMD_PC2TCR_REQUEST_SHARE, "share"},
                {14, CMD_PC2TCR_GET_SHARE_STATUS, "share-status"},
                {16, CMD_PC2TCR_SET_DISPLAY_SIZE, "display-size"}};
  for (const auto& s : single) {
    // Every single-reply operation gets the same five parameter bytes and one script entry holding
    // the unit's reply.
    Bytes seed = Operation(s.op, {0, 0xF0, 0x87, 0, 0});
    AppendAnswer(&seed, replyTo(s.code));
    Write(out / "fuzz_command_replies", std::string("sim-") + s.name, seed);
  }
  Bytes encrypt = Operation(11);
  // The info reply comes first, then every key-chunk reply in the order the chunks were read.
  AppendAnswer(&encrypt, replyTo(CMD_PC2TCR_GET_ENCRYPT_INFO));
  for (const auto& [c, reply] : log)
    if (c == CMD_PC2TCR_READ_RSA_KEY) AppendAnswer(&encrypt, reply);
  Write(out / "fuzz_command_replies", "sim-encryption", encrypt);
  unsigned sum = 0;
  // The plain byte sum of the key, stored in three bytes, low first, after the two-byte length.
  // The hand-made key-sum example uses the same parameter layout.
  for (std::uint8_t b : body) sum += b;
  Bytes key = Operation(12, {std::uint8_t(keyLength), std::uint8_t(keyLength >> 8), std::uint8_t(sum),
                             std::uint8_t(sum >> 8), std::uint8_t(sum >> 16)});
  for (const auto& [c, reply] : log)
    if (c == CMD_PC2TCR_READ_RSA_KEY) AppendAnswer(&key, reply);
  Write(out / "fuzz_command_replies", "sim-public-key", key);
}

// ---- web side ----------------------------------------------------------------

Bytes HttpBody(const std::string& path) {
  const int fd = Tcp(kHttpPort);
  // Connection: close makes the server end the stream, so Drain returns as soon as the body is
  // complete, not only after 3 s of silence.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  SendAll(fd, Bytes(request.begin(), request.end()));
  const Bytes reply = Drain(fd, 3000);
  close(fd);
  const std::string text(reply.begin(), reply.end());
  const std::size_t at = text.find("\r\n\r\n");
  if (at == std::string::npos) Fail("no http reply for " + path);
  // Everything after the first blank line, with the status line and headers dropped. The body is
  // returned as received.
  return Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at + 4), reply.end());
}

void CaptureWeb(const fs::path& out) {
  const Bytes key = HttpBody("/lookback/key");
  const Bytes versionFile = HttpBody("/version.ini");
  const std::string text(versionFile.begin(), versionFile.end());
  const std::size_t at = text.find("version=");
  // The value after "version=" up to the first CR or LF. For example, "version=2.10\r\n" at 0 has
  // the CR at 12, so the length is 12 - 0 - 8 = 4, giving "2.10". With no line end, npos makes the
  // count huge and substr keeps the rest of the text.
  const std::string remote = at == std::string::npos ? "" : text.substr(at + 8, text.find_first_of("\r\n", at) - at - 8);
  Bytes seed;
  AppendRecord(&seed, 0, key);
  AppendRecord(&seed, 0, Utf16("1.0"));  // no local version file yet
  AppendRecord(&seed, 0, Utf16(remote));
  Write(out / "fuzz_viewer_texts", "sim-key-and-versions", seed);
  Write(out / "fuzz_viewer_archive", "sim-peerscope.zip", HttpBody("/peerscope.zip"));
}

// ---- the hand-made edge cases ----------------------------------------------

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A clear discovery datagram: head with `command` and payload length, then the payload.
Bytes Datagram(std::uint16_t command, const Bytes& payload, std::uint32_t payloadLength) {
  // The announced payload length need not match the payload's real size; the discovery examples
  // use this to claim more or fewer bytes. After serializing, the head's first four bytes are
  // overwritten with a fixed tag.
  DiscoveryDatagramHead head;
  head.command = command;
  head.clientKind = kClientKindNoDongle;
  head.payloadLength = payloadLength;
  Bytes out(kDiscoveryHeadSize);
  SerializeDiscoveryHead(head, out.data());
  std::memcpy(out.data(), "1TCD", 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Announcement(std::uint16_t command, const std::string& room, const std::string& t2, const std::string& t3,
                   int extraLength, const Bytes& tail = {}) {
  // An 8-byte payload head: the room, t2 and t3 lengths, with fixed bytes between them. The
  // announced length is the three texts plus 8 plus extraLength, so an extraLength of 1 announces
  // one byte more than is sent.
  Bytes payload{std::uint8_t(room.size()), std::uint8_t(t2.size()), 1, std::uint8_t(t3.size()), 7, 0, 0, 0};
  payload = Concat({payload, Text(room), Text(t2), Text(t3), tail});
  return Datagram(command, payload, static_cast<std::uint32_t>(room.size() + t2.size() + t3.size() + 8 + extraLength));
}

// A clear command-link packet of the unit, on the wire.
Bytes UnitPacket(std::uint8_t kind, std::uint8_t code, const Bytes& from8, std::uint16_t extra = 0) {
  // Payload bytes beyond kCmdPayloadSize are dropped. The tail takes at most kCmdMaxExtra bytes of
  // the serialized record and is padded with 0x33 up to `extra`. Head and tail are scrambled
  // separately, as they would be on the wire.
  DeviceCmdRecord r;
  r.sender = 9;
  r.kind = kind;
  r.code = code;
  r.extra = extra;
  for (std::size_t i = 0; i < from8.size() && i < kCmdPayloadSize; ++i) r.payload[i] = from8[i];
  const CmdBytes clear = SerializeCmdRecord(r);
  Bytes head(clear.begin(), clear.begin() + kCmdHeadSize);
  Bytes tail(clear.begin() + kCmdHeadSize, clear.begin() + kCmdHeadSize + std::min<std::size_t>(extra, kCmdMaxExtra));
  tail.resize(extra, 0x33);
  ScrambleWithMakerKey(head.data(), head.size());
  ScrambleWithMakerKey(tail.data(), tail.size());
  return Concat({head, tail});
}

// A datagram the unit sends on UDP: "DCT", a tag, the message type, three
// zero words, the payload length, then the payload.
Bytes UnitDatagram(std::uint32_t type, const Bytes& payload) {
  // The head is 3 + 1 + 4 + 4 + 12 + 4 = 28 bytes. The words CheckAck compares, at 4, 8 and 24,
  // are the tag, the type and the payload length.
  return Concat({Text("DCT"), Bytes{0}, Le32(0x5A000001), Le32(type), Bytes(12, 0),
                 Le32(static_cast<std::uint32_t>(payload.size())), payload});
}

Bytes ControlCommand(std::uint8_t code, const Bytes& from8) {
  // `from8` must fit in the command after byte 8, because std::copy does not check. The whole
  // command body is scrambled before it is wrapped in a datagram.
  Bytes command(kControlCommandSize, 0);
  command[1] = 1;
  command[2] = 3;
  command[3] = code;
  std::copy(from8.begin(), from8.end(), command.begin() + 8);
  ScrambleWithMakerKey(command.data(), command.size());
  return UnitDatagram(UDP_MSG_COMMAND, command);
}

// One operation of the command-replies target and its script.
Bytes Replies(std::uint8_t op, std::initializer_list<std::uint8_t> params, std::initializer_list<Bytes> entries) {
  // The operation's 7 bytes, followed by its script entries back to back.
  Bytes b = Operation(op, params);
  for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}
// A script entry: control byte, then the reply's bytes 8.. (32).
Bytes Entry(std::uint8_t control, const Bytes& from8 = {}) {
  // Always 1 + kCmdPayloadSize bytes: a longer `from8` is cut and a shorter one is zero-padded.
  Bytes b{control};
  b.insert(b.end(), from8.begin(), from8.end());
  b.resize(1 + kCmdPayloadSize, 0);
  return b;
}

Bytes EncryptInfo(std::uint16_t keyLength, std::uint8_t ready, std::uint8_t support, std::uint16_t sum) {
  // Ten bytes with the key length at index 2, little-endian, matching the reply's byte 10 read in
  // CaptureLink once the first 8 bytes are dropped.
  return Bytes{0, 0, std::uint8_t(keyLength), std::uint8_t(keyLength >> 8), 30, 0, ready, support,
               std::uint8_t(sum), std::uint8_t(sum >> 8)};
}

Bytes WifiInput(std::uint8_t auth, std::uint8_t cipherIndex, const std::string& ssid, const std::string& key) {
  // The fuzz_wifi_profile input form: authentication code, cipher index, the name's length, the
  // name's bytes, then the key's bytes.
  return Concat({Bytes{auth, cipherIndex, std::uint8_t(ssid.size())}, Text(ssid), Text(key)});
}

void WriteExamples(const fs::path& out) {
  const fs::path discovery = out / "fuzz_discovery";
  Write(discovery, "ex-payload-length-one-more", Announcement(DISCOVERY_CMD_DEVICE_INFO, "Room", "a", "b", 1));
  Write(discovery, "ex-trailing-byte", Announcement(DISCOVERY_CMD_DEVICE_INFO, "Room", "a", "b", 0, Bytes{0}));
  Write(discovery, "ex-update-without-identity", Announcement(DISCOVERY_CMD_DEVICE_UPDATE, "Room", "", "", 0));
  Write(discovery, "ex-update-identity-past-end",
        Announcement(DISCOVERY_CMD_DEVICE_UPDATE, "Room", "", "", 9, Bytes{40, 'I', 'D'}));
  Write(discovery, "ex-update-long-identity",
        Announcement(DISCOVERY_CMD_DEVICE_UPDATE, "Room", "", "", 81, Concat({Bytes{80}, Bytes(80, 'x')})));
  Write(discovery, "ex-negative-length", Announcement(DISCOVERY_CMD_DEVICE_INFO, std::string(130, 'r'), "", "", 0));

  const fs::path password = out / "fuzz_password_reply";
  auto reply = [](std::initializer_list<std::uint8_t> payload, std::uint32_t announced, std::uint16_t command) {
    return Concat({Bytes{0}, Datagram(command, Bytes(payload), announced)});
  };
  Write(password, "ex-refused-byte-zero", reply({0}, 1, DISCOVERY_CMD_PASSWORD_REPLY));
  Write(password, "ex-22-bytes-byte-one", reply({1, 0}, 2, DISCOVERY_CMD_PASSWORD_REPLY));
  Write(password, "ex-length-says-more", reply({1}, 5, DISCOVERY_CMD_PASSWORD_REPLY));
  Write(password, "ex-not-a-reply", reply({1}, 1, DISCOVERY_CMD_DEVICE_INFO));
  Write(password, "ex-device-credentials", Concat({Bytes{1}, Datagram(DISCOVERY_CMD_PASSWORD_REPLY, {1}, 1)}));

  const fs::path link = out / "fuzz_cmd_link";
  Write(link, "ex-extra-twenty", UnitPacket(CMD_KIND_REPLY, 1, Text("a version text of 32 characters."), 20));
  Write(link, "ex-extra-too-long",
        Concat({UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_SHARE_BUTTON, {1}, 21),
                UnitPacket(CMD_KIND_QUERY, QRY_TCR2PC_PLUGIN_STATE, {3})}));
  Write(link, "ex-out-of-step", Concat({UnitPacket(CMD_KIND_ANSWER, 1, {}), UnitPacket(CMD_KIND_REPLY, 1, {})}));
  const Bytes cut = UnitPacket(CMD_KIND_REPLY, 1, Text("x"), 12);
  Write(link, "ex-cut-in-extra", Bytes(cut.begin(), cut.begin() + 25));
  Write(link, "ex-tcd-value-negative", UnitPacket(CMD_KIND_QUERY, QRY_TCR2PC_TCD_VALUE, {0xFF}));
  Write(link, "ex-stream-limits-negative",
        UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_SET_STREAM, {0, 3, 0xFF, 0xFF, 0x00, 0x80}));
  Write(link, "ex-media-lists",
        Concat({UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_SET_OVERLAYS, Concat({Bytes{1, 0}, Text("Camera A")})),
                UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_SET_OVERLAYS, Concat({Bytes{1, 1}, Text("Camera B")})),
                UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_SET_OVERLAYS, Concat({Bytes{1, 2}, Text("Camera C")})),
                UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_UPDATE_OVERLAY, Concat({Bytes{1, 7}, Text("Mic")})),
                UnitPacket(CMD_KIND_TCR_REQUEST, REQ_TCR2PC_UPDATE_OVERLAY, Bytes{0, 7})}));

  const fs::path udp = out / "fuzz_udp_packet";
  Bytes datagrams;
  // Twenty-seven bytes, one less than the 28-byte head that UnitDatagram builds.
  AppendRecord(&datagrams, 0, Bytes(27, 'D'));
  AppendRecord(&datagrams, 0, Concat({Text("XYZ"), Bytes(25, 0)}));
  // The same preview command is sent twice: first with selector 1 from the stranger's address,
  // which must not be queued, then with selector 0 from the unit.
  AppendRecord(&datagrams, 1, ControlCommand(REQ_TCR2PC_PREVIEW_ON, {0, 0, 1, 0x40, 1}));
  AppendRecord(&datagrams, 0, ControlCommand(REQ_TCR2PC_PREVIEW_ON, {0, 0, 1, 0x40, 1}));
  AppendRecord(&datagrams, 0, ControlCommand(REQ_TCR2PC_PREVIEW_OFF, {0, 0, 0, 0xC8, 0}));
  const Bytes shortCommand = ControlCommand(12, {});
  // Only the first 40 bytes of this command datagram are kept.
  AppendRecord(&datagrams, 0, Bytes(shortCommand.begin(), shortCommand.begin() + 40));
  Write(udp, "ex-short-foreign-and-commands", datagrams);

  const fs::path replies = out / "fuzz_command_replies";
  Write(replies, "ex-target-zero-refused", Replies(3, {}, {Entry(2 | 2 << 2 | 0x10, Text("Host"))}));
  Write(replies, "ex-reply-kind-to-query", Replies(9, {}, {Entry(2 | 0 << 2 | 0x10, {1})}));
  Write(replies, "ex-result-refused", Replies(6, {}, {Entry(2 | 1 << 2 | 0x10, {1})}));
  Write(replies, "ex-stray-then-reply", Replies(3, {}, {Entry(2 | 3 << 2 | 0x10, Text("Stray")), Entry(0, Text("Host"))}));
  Write(replies, "ex-link-drops", Replies(2, {}, {Entry(3)}));
  Write(replies, "ex-type-tcr1", Replies(4, {}, {Entry(0, Text("TCR1"))}));
  Write(replies, "ex-type-other", Replies(4, {}, {Entry(0, Text("TCR3"))}));
  Write(replies, "ex-version-tcp-password", Replies(5, {}, {Entry(0, Text("3.0.4"))}));
  Write(replies, "ex-never-ready", Replies(10, {}, {Entry(0, EncryptInfo(64, 0, 2, 0)), Entry(0, EncryptInfo(64, 1, 2, 0)),
                                                      Entry(0, EncryptInfo(64, 0, 2, 0))}));
  // The parameters announce a key length of 0x03CC, which is 972 bytes, with no script entries
  // after them.
  Write(replies, "ex-key-too-long", Replies(12, {0xCC, 0x03, 0, 0, 0}, {}));
  {
    // A key of 40 bytes whose sum is one off.
    const Bytes first(32, 'A'), second(8, 'B');
    // 32 * 65 + 8 * 66 + 1 = 2609, which is 0x0A31, so the parameters carry 0x31, 0x0A and 0 after
    // the length of 40.
    const unsigned sum = 32 * 'A' + 8 * 'B' + 1;
    Write(replies, "ex-key-sum-mismatch",
          Replies(12, {40, 0, std::uint8_t(sum), std::uint8_t(sum >> 8), 0}, {Entry(0, first), Entry(0, second)}));
  }
  Write(replies, "ex-share-full", Replies(13, {0xF0, 0x87}, {Entry(2 | 1 << 2 | 0x10, {24, 25})}));
  Write(replies, "ex-share-status", Replies(14, {}, {Entry(0, {0, 2, 1, 0, 23, 0, 168, 192})}));

  const fs::path records = out / "fuzz_conn_config";
  namespace f = conn_config;
  // The change is applied before Seal, so Seal runs over the changed bytes. The form byte is put
  // in front of the record.
  auto record = [](std::uint8_t form, const std::function<void(test::RecordBytes&)>& change) {
    test::RecordBytes r;
    change(r);
    r.Seal();
    return Concat({Bytes{form}, r.b});
  };
  Write(records, "ex-no-windows-program", record(3, [](test::RecordBytes& r) { r.b[f::kWindowsExePathLen] = 0; }));
  Write(records, "ex-windows-program-255", record(3, [](test::RecordBytes& r) { r.b[f::kWindowsExePathLen] = 255; }));
  Write(records, "ex-length-beyond-slot", record(3, [](test::RecordBytes& r) { r.U16(f::kReceiverNameLen, 300); }));
  Write(records, "ex-empty-names", record(3, [](test::RecordBytes& r) {
          r.Text(f::kReceiverName, f::kReceiverNameLen, "", 2);
          r.Text(f::kWifiSsid, f::kWifiSsidLen, "", 2);
        }));
  Write(records, "ex-no-serial", record(3, [](test::RecordBytes& r) { r.b[f::kSerialNumberLen] = 0; }));
  Write(records, "ex-clear-record", record(2, [](test::RecordBytes&) {}));
  {
    test::RecordBytes r;
    r.Seal();
    // The same sealed record is encrypted into two file sizes: 4096 bytes and 570 bytes.
    Write(records, "ex-file-4096", Concat({Bytes{1}, r.Encrypt(4096)}));
    Write(records, "ex-file-not-whole-blocks", Concat({Bytes{1}, r.Encrypt(570)}));
  }

  const fs::path wifi = out / "fuzz_wifi_profile";
  Write(wifi, "ex-special-characters", WifiInput(4, 2, "A&B<\"x'>", "p&ss<>\"'"));
  Write(wifi, "ex-wep-without-key", WifiInput(2, 6, "Old", ""));
  Write(wifi, "ex-unknown-cipher", WifiInput(9, 7, "Lab", ""));
  Write(wifi, "ex-code-5", WifiInput(5, 5, "RoomNet", "wifikey9"));
  Write(wifi, "ex-utf8", WifiInput(6, 3, "Caf\xC3\xA9", "k\xE2\x82\xACy"));
  Write(wifi, "ex-platform-profile",
        Text("<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
             "<name>Home</name><SSIDConfig><SSID><name>Home</name></SSID></SSIDConfig>"
             "<connectionType>ESS</connectionType><connectionMode>auto</connectionMode><MSM><security>"
             "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
             "<useOneX>false</useOneX></authEncryption></security></MSM></WLANProfile>"));
  Write(wifi, "ex-platform-adhoc-no-mode",
        Text("<?xml version=\"1.0\"?><WLANProfile><name>Peer</name><connectionType>IBSS</connectionType>"
             "<MSM/></WLANProfile>"));

  const fs::path texts = out / "fuzz_viewer_texts";
  // Three records in the order fuzz_viewer_texts reads them: the key reply's body as bytes, then
  // the local and the remote version as UTF-16 units.
  auto viewerTexts = [](const std::string& body, const std::string& local, const std::string& remote) {
    Bytes b;
    AppendRecord(&b, 0, Text(body));
    AppendRecord(&b, 0, Utf16(local));
    AppendRecord(&b, 0, Utf16(remote));
    return b;
  };
  Write(texts, "ex-no-status-marker", viewerTexts("{\"code\":503,\"data\":\"tok\"}", "2.9", "2.10"));
  Write(texts, "ex-no-version-key", viewerTexts("{\"code\":200,\"data\":\"sim-token-0001\"}", "", "2.10"));
  // The body stops inside the token's quotes, and the versions carry spaces and a line end.
  Write(texts, "ex-versions-by-number", viewerTexts("{\"code\":200,\"data\":\"", " 1.10 ", "1.9.0\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // "link" runs the password capture first, then the command link, then the web side, all against
  // the same simulator. Any argument form not matched below prints the usage and returns 2.
  if (args.size() == 3 && args[0] == "discovery") {
    CaptureDiscovery(args[1], args[2]);
  } else if (args.size() == 2 && args[0] == "examples") {
    WriteExamples(args[1]);
  } else if (args.size() == 2 && args[0] == "link") {
    CapturePasswords(args[1]);
    CaptureLink(args[1]);
    CaptureWeb(args[1]);
  } else {
    std::fprintf(stderr, "usage: fuzz_seed_maker discovery NAME OUTDIR | link OUTDIR | examples OUTDIR\n");
    return 2;
  }
  return 0;
}
