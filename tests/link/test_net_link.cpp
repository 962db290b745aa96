// The network client against the simulated base unit (tools/basesim, started
// by with-basesim.sh on a loopback address of its own): the query table, the
// request acknowledgement, commands and replies, the hello and the UDP
// datagrams, the fault modes, the media connections and the TCP password check.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/net/device_cmd.h"
#include "link/net/net_client.h"
#include "link/shared/net_socket.h"
#include "link/shared/tcp_io.h"
#include "support/sim_control.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The simulator's one-line control channel.
class SimControl : public test::SimControlChannel {
 public:
  // The bytes after "<word> ", or empty.
  Bytes Got(const std::string& line) {
    const std::string reply = Call(line);
    const std::size_t space = reply.find(' ');
    if (reply == "none" || space == std::string::npos) return {};
    return FromHex(reply.substr(space + 1));
  }
  // A query the PC must leave unanswered, waited for briefly: an answer a
  // loaded machine delays past the wait only lets a fault through.
  bool Unanswered(const std::string& line) {
    Call("answer-wait 1500");
    const bool none = Got(line).empty();
    Call("answer-wait 0");
    return none;
  }
  int Stat(const std::string& name) {
    std::istringstream in(Call("stats"));
    std::string pair;
    while (in >> pair) {
      if (pair.rfind(name + "=", 0) == 0) return std::stoi(pair.substr(name.size() + 1));
    }
    return -1;
  }
};

class Dongle : public IDongleState, public IDongleSerial {
 public:
  bool IsDongleFound() const override { return true; }
  std::string GetSerialNumber() const override { return "SN-4711"; }
};

struct Notifications {
  std::mutex lock;
  std::vector<NotifyRecord> records;

  static int Callback(std::uint32_t type, const std::uint8_t* data, std::size_t size, const DatagramSource& source,
                      void* user) {
    auto* self = static_cast<Notifications*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->records.push_back(NotifyRecord{type, Bytes(data, data + size), source});
    return 0;
  }
  std::vector<NotifyRecord> Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<NotifyRecord> out;
    out.swap(records);
    return out;
  }
};

// Deadlines for what comes: generous for Wine on a loaded machine, never
// waited out when the code works.
constexpr auto kComes = 20s;
constexpr std::uint32_t kReplyMs = 10000;

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class NetLink : public ::testing::Test {
 protected:
  // A derived fixture may change the client's options or connect itself.
  virtual void Adjust(CNetClient::Options&) {}
  virtual bool ConnectInSetUp() const { return true; }

  void SetUp() override {
    const char* address = Env("QV_SIM_ADDR");
    const char* control = Env("QV_SIM_CONTROL");
    if (!address || !control) GTEST_SKIP() << "run through with-basesim.sh";
    address_ = address;
    ASSERT_TRUE(sim_.Open(address_, static_cast<std::uint16_t>(std::atoi(control))));
    sim_.Call("fault none");
    sim_.Call("pwd accept");
    const int hellos = sim_.Stat("hellos");

    CNetClient::Options options;
    // The simulator answers at once and pings each second. These deadlines
    // only tell a unit that answers from one that does not: wide enough that
    // a starved process on a loaded machine never misses a reply, a ping or
    // the rest of a packet (the oversize case, with 3 s of silence and 2 s
    // for a packet, once rebuilt a link that should have stood).
    options.passwordTimeoutMs = 3000;
    options.receiveDeadlineMs = 6000;
    options.rebuildSilenceMs = 6000;
    options.dongle = &dongle_;
    options.serial = &dongle_;
    options.versionText = [this] {
      std::lock_guard<std::mutex> lock(versionLock_);
      return version_;
    };
    options.sendStallMs = kSendStallMs;
    // A small send buffer, so that a unit that stops reading stalls a command
    // send soon, natively and under Wine alike.
    options.commandSendBufferBytes = 8192;
    Adjust(options);
    net_ = std::make_unique<CNetClient>(cmd_, options);
    cmd_.SetNetLink(net_.get());
    cmd_.SetNotifyCallback(&Notifications::Callback, &notes_);
    cmd_.Start();
    if (!ConnectInSetUp()) return;
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, kComes));
    ASSERT_TRUE(WaitFor([&] { return sim_.Stat("hellos") > hellos; }, kComes));  // this connection's
  }
  void TearDown() override {
    if (!net_) return;
    ApiConnect(cmd_, 0, nullptr);
    cmd_.Stop();
    cmd_.SetNetLink(nullptr);
    net_.reset();
  }
  // How long a send may stall before its connection is rebuilt: the cases
  // that wait for a rebuild wait this out.
  static constexpr int kSendStallMs = 4000;

  // Sends a datagram from the unit that reaches the dispatch, and waits for
  // it: everything the unit sent before it has been handled by then.
  std::vector<Bytes> PacketsUpToMarker() {
    Bytes marker(28, 0);
    marker[0] = 'D', marker[1] = 'C', marker[2] = 'T', marker[9] = 0x01;
    marker[16] = static_cast<std::uint8_t>(++markers_);
    EXPECT_EQ(sim_.Call("udp " + ToHex(marker)), "ok");
    std::vector<Bytes> packets;
    const bool seen = WaitFor(
        [&] {
          for (const NotifyRecord& r : notes_.Take()) {
            if (r.type != NOTIFY_CONTROL_PACKET) continue;
            // Remote input checks the sender: every datagram names the unit.
            std::uint32_t unit = 0;
            EXPECT_TRUE(net::ParseIpv4(address_.c_str(), &unit));
            EXPECT_EQ(r.source.address, unit);
            EXPECT_FALSE(r.source.viaDongle);
            packets.push_back(r.data);
          }
          return !packets.empty() && packets.back() == marker;
        },
        kComes);
    EXPECT_TRUE(seen) << "the marker datagram never arrived";
    if (seen) packets.pop_back();
    return packets;
  }
  // Everything works after a rebuild: a new hello, datagrams both ways, a
  // command answered.
  void ExpectLinkWorks(int hellosBefore) {
    EXPECT_TRUE(WaitFor([&] { return sim_.Stat("hellos") > hellosBefore; }, kComes)) << "no hello";
    EXPECT_TRUE(net_->UdpReceiverRunning());
    EXPECT_TRUE(PacketsUpToMarker().empty());
    const Bytes out = {0, 'D', 'C', 'T', 0, 0, 0, 0, 161, 0, 0, static_cast<std::uint8_t>(markers_)};
    EXPECT_EQ(cmd_.SendDataPacket(out.data(), out.size(), 0), 0);
    EXPECT_TRUE(WaitFor([&] { return sim_.Got("udp-received") == out; }, kComes));
    EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, nullptr, kReplyMs), kCmdAccepted);
  }

  void SetVersion(const std::string& v) {
    std::lock_guard<std::mutex> lock(versionLock_);
    version_ = v;
  }
  // Statuses queued since the last call, in order.
  std::vector<int> Statuses() {
    std::vector<int> out;
    for (const NotifyRecord& r : notes_.Take())
      if (r.type == NOTIFY_DEVICE_STATUS) out.push_back(r.data[3]);
    return out;
  }
  bool SawNotify(std::uint32_t type, std::uint8_t code, std::chrono::milliseconds limit = kComes) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> guard(notes_.lock);
        for (const NotifyRecord& r : notes_.records)
          if (r.type == type && (NotifyCarriesPacket(type) || r.data[3] == code)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string address_;
  SimControl sim_;
  Dongle dongle_;
  std::mutex versionLock_;
  std::string version_ = "1.2.3.4";
  Notifications notes_;
  int markers_ = 0;
  CDeviceCmd cmd_;
  std::unique_ptr<CNetClient> net_;
};

// The link thread reads the clock, then the receiving threads' last ticks,
// which they may have moved past its reading meanwhile.
TEST(LinkTicks, TicksSinceNeverTurnsALaterTickIntoAges) {
  struct Case {
    std::uint32_t now, then, elapsed;
  } const cases[] = {
      {1000, 400, 600},
      {400, 400, 0},
      {400, 401, 0},                // stored just after `now` was read
      {5, 0xfffffffbu, 10},         // across the counter's wrap
      {0xfffffffbu, 5, 0},          // `then` just after the wrap, `now` just before
      {0x7fffffffu, 0, 0x7fffffffu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TicksSince(c.now, c.then), c.elapsed) << c.now << " " << c.then;
  }
}

TEST_F(NetLink, QueryTable) {
  const std::uint8_t unitSegment = static_cast<std::uint8_t>(std::atoi(address_.substr(address_.rfind('.') + 1).c_str()));
  struct Case {
    int code;
    int byte8;
    const char* body;  // expected text at byte 8, or null for no check
    int firstByte;     // expected byte 8, or -1
    std::uint32_t passedOn;  // notify type expected, or 0
  } cases[] = {
      {3, 0, "1.1", -1, 0},
      {8, 0, nullptr, 0, 0},
      {11, 0, nullptr, 0, 0},
      {12, 0, nullptr, 0, NOTIFY_RECEIVER_EVENT},
      {14, 0, nullptr, 1, 0},
      {15, 0, nullptr, 8, 0},  // the dongle's volume is present
      {16, 0, "1.2.3.4", -1, 0},
      {21, 0xFB, nullptr, 0, NOTIFY_TCD_REQUEST},
      {24, 0, "SN-4711", -1, 0},
      {27, 0, nullptr, 0, NOTIFY_RECEIVER_EVENT},
      {31, 0, nullptr, 0, NOTIFY_RECEIVER_EVENT},
      {34, 0, nullptr, 0, NOTIFY_RECEIVER_EVENT},
  };
  const int pcSegment = cmd_.m_lLocalIPLastSegment.load();
  ASSERT_NE(pcSegment, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    notes_.Take();
    const Bytes a = sim_.Got("query " + std::to_string(c.code) + " " + std::to_string(c.byte8));
    ASSERT_EQ(a.size(), 20u) << ToHex(a);
    EXPECT_EQ(a[0], pcSegment);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], CMD_KIND_ANSWER);
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(a[6], unitSegment);
    EXPECT_EQ(a[7], c.code);
    if (c.body) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[8])), c.body);
    }
    if (c.firstByte >= 0) {
      EXPECT_EQ(a[8], c.firstByte);
    }
    if (c.passedOn) {
      const int value = c.passedOn == NOTIFY_TCD_REQUEST ? 1 : c.code;
      EXPECT_TRUE(SawNotify(c.passedOn, static_cast<std::uint8_t>(value)));
    }
  }
  // No row, above 34: no answer.
  EXPECT_TRUE(sim_.Unanswered("query 2"));
  EXPECT_TRUE(sim_.Unanswered("query 35"));

  // A long version text runs into the extra bytes; an empty one gets no answer.
  SetVersion("1.22.333.4444-56789x");
  const Bytes longer = sim_.Got("query 16");
  ASSERT_EQ(longer.size(), 28u);
  EXPECT_EQ(longer[4], 8);
  EXPECT_EQ(std::string(longer.begin() + 8, longer.end()), "1.22.333.4444-56789x");
  SetVersion("");
  EXPECT_TRUE(sim_.Unanswered("query 16"));

  // The first rate reports carry 25 and echo bytes 9..12 of the query.
  for (int round = 0; round < 2; ++round) {
    const Bytes rate = sim_.Got("query 0");
    ASSERT_EQ(rate.size(), 20u);
    EXPECT_EQ(Bytes(rate.begin() + 12, rate.begin() + 16), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(Bytes(rate.begin() + 16, rate.end()), (Bytes{25, 0, 0, 0}));
  }
}

TEST_F(NetLink, RequestIsAcknowledgedThenQueued) {
  notes_.Take();
  const Bytes ack = sim_.Got("request 3");
  ASSERT_EQ(ack.size(), 20u);
  EXPECT_EQ(ack[2], CMD_KIND_ACK);
  EXPECT_EQ(ack[3], 1);
  EXPECT_EQ(ack[7], REQ_TCR2PC_STOP_SHARE);
  EXPECT_TRUE(SawNotify(NOTIFY_RECEIVER_REQUEST, REQ_TCR2PC_STOP_SHARE));
}

TEST_F(NetLink, CommandsAndReplies) {
  CmdBytes out{};
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, &out, kReplyMs), kCmdAccepted);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[8]), 4), "TCR1");
  sim_.Call("reply 4 0");
  const std::uint8_t on = 1;
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_SET_TOUCH_ENABLE, CMD_KIND_REQUEST, &on, 1, nullptr, kReplyMs), kCmdRefused);
  sim_.Call("reply 4 1");
  const std::string name = "A user name of 29 characters.";
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, name.data(), name.size(), nullptr, kReplyMs),
            kCmdAccepted);
  const Bytes command = sim_.Got("last-command");
  ASSERT_EQ(command.size(), 20u + 17u);
  EXPECT_EQ(std::string(command.begin() + 8, command.end()), name);
}

TEST_F(NetLink, HelloAndDatagrams) {
  const Bytes hello = sim_.Got("hello");
  ASSERT_EQ(hello.size(), 28u);
  EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 12), (Bytes{3, 'D', 'C', 'T', 0, 0, 0, 0, 0xB0, 0, 0, 0}));
  EXPECT_EQ(hello[12], 8);  // client kind with the dongle
  std::uint32_t local = 0;
  ASSERT_TRUE(net::ParseIpv4(net_->LocalIp().c_str(), &local));
  std::uint8_t octets[4];
  std::memcpy(octets, &local, 4);
  EXPECT_EQ(Bytes(hello.begin() + 20, hello.begin() + 24), (Bytes{octets[3], octets[2], octets[1], octets[0]}));
  EXPECT_NE(cmd_.m_nUdpPort.load(), 0);

  // What the PC sends arrives on 20005.
  const Bytes cursor = {0, 'D', 'C', 'T', 0, 0, 0, 0, 161, 0, 0, 0};
  ASSERT_EQ(cmd_.SendDataPacket(cursor.data(), cursor.size(), 0), 0);
  EXPECT_TRUE(WaitFor([&] { return sim_.Got("udp-received") == cursor; }, kComes));

  // Datagrams from the unit, and from a host that is not the unit.
  const std::string foreign = address_.substr(0, address_.rfind('.') + 1) + "2";
  Bytes dct(28, 0);
  dct[0] = 'D', dct[1] = 'C', dct[2] = 'T', dct[8] = 0x00, dct[9] = 0x01;
  Bytes withPayload = dct;
  withPayload[24] = 4;
  for (int b : {9, 8, 7, 6}) withPayload.push_back(static_cast<std::uint8_t>(b));
  Bytes garbage(28, 'x');
  struct Case {
    const char* name;
    std::string command;
    Bytes delivered;  // empty: nothing reaches the dispatch
  } cases[] = {
      {"27 bytes", "udp " + ToHex(Bytes(dct.begin(), dct.end() - 1)), {}},
      {"head alone", "udp " + ToHex(dct), dct},
      {"head and payload", "udp " + ToHex(withPayload), withPayload},
      {"foreign sender", "udp-from " + foreign + " " + ToHex(dct), {}},
      {"foreign garbage", "udp-from " + foreign + " " + ToHex(garbage), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notes_.Take();
    ASSERT_EQ(sim_.Call(c.command), "ok");
    const std::vector<Bytes> packets = PacketsUpToMarker();
    if (c.delivered.empty()) {
      EXPECT_TRUE(packets.empty());
    } else {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0], c.delivered);
    }
    EXPECT_TRUE(net_->UdpReceiverRunning());
  }
  // Garbage from the unit itself is dropped and counted, and the receiver
  // goes on: touch and control come only this way.
  const std::uint64_t dropped = net_->UdpDatagramsDropped();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sim_.Call("udp " + ToHex(garbage)), "ok");
  EXPECT_TRUE(PacketsUpToMarker().empty());
  EXPECT_EQ(net_->UdpDatagramsDropped(), dropped + 3);
  EXPECT_TRUE(net_->UdpReceiverRunning());
}

TEST_F(NetLink, FaultModes) {
  struct Case {
    const char* fault;
    bool rebuilds;
  } cases[] = {
      {"split", false},
      {"oversize", false},  // 65,535 extra bytes, read past
      {"garbage", true},
      {"cut", true},
      {"close", true},
      {"silent", true},
  };
  ApiSetShareState(cmd_, 1);
  ASSERT_TRUE(WaitFor([&] { return net_->VideoOpen() && net_->AudioOpen(); }, kComes));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const int before = sim_.Stat("connections");
    const int faults = sim_.Stat("faults");
    const int hellos = sim_.Stat("hellos");
    const int videos = sim_.Stat("video-connections");
    Statuses();
    ASSERT_EQ(sim_.Call(std::string("fault ") + c.fault), "ok");
    if (c.rebuilds) {
      // A command in flight when the link breaks is answered or failed, never
      // left waiting.
      const auto asked = std::chrono::steady_clock::now();
      const int inFlight = cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, nullptr, 2500);
      EXPECT_TRUE(inFlight == kCmdAccepted || inFlight == kCmdTimeout) << inFlight;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);  // a deadline, not a pace
      EXPECT_TRUE(WaitFor([&] { return sim_.Stat("connections") > before; }, kComes));
      sim_.Call("fault none");
      // Statuses reach the callback on the dispatch thread, a little later.
      std::vector<int> seen;
      ASSERT_TRUE(WaitFor(
          [&] {
            for (const int status : Statuses()) seen.push_back(status);
            return seen.size() >= 2 && seen.back() >= DEVICE_STATUS_CONNECTED;
          },
          kComes));
      EXPECT_NE(std::find(seen.begin(), seen.end(), DEVICE_STATUS_CONNECTING), seen.end());
      // Nothing lost: hello, datagrams, commands and the media connections.
      ExpectLinkWorks(hellos);
      EXPECT_TRUE(WaitFor([&] { return sim_.Stat("video-connections") > videos && net_->VideoOpen(); }, kComes));
    } else if (std::string(c.fault) != "split") {
      ASSERT_TRUE(WaitFor([&] { return sim_.Stat("faults") > faults; }, kComes));
    }
    // Whatever happened, the stream is in step afterwards (the query comes
    // after the fault's packet on the same connection).
    ASSERT_TRUE(WaitFor([&] { return sim_.Got("query 3").size() == 20; }, kComes));
    if (!c.rebuilds) {
      EXPECT_EQ(sim_.Stat("connections"), before);
    }
    sim_.Call("fault none");
  }
  ApiSetShareState(cmd_, 0);
}

// A base unit that stops reading the command or the video connection: the
// stalled side is rebuilt once the send has stalled for its time, the rest of
// the link keeps working meanwhile, and a disconnect returns at once.
class NetLinkStalls : public NetLink {
 protected:
  void StopReadingThen(bool disconnect, int stallMs) {
    struct Case {
      const char* name;
      const char* simCommand;
      bool video;
    } cases[] = {
        {"command", "fault deaf", false},
        {"video", "media-stall", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (disconnect ? ", then disconnect" : ""));
      if (net_->Status() < DEVICE_STATUS_CONNECTED) {
        ApiConnect(cmd_, 1, address_.c_str());
        ASSERT_TRUE(WaitFor([&] { return net_->Status() >= DEVICE_STATUS_CONNECTED; }, kComes));
      }
      const int videosBefore = sim_.Stat("video-connections");
      ApiSetShareState(cmd_, 1);
      // Open on both sides: the unit has taken the connection it will stall.
      ASSERT_TRUE(WaitFor([&] { return net_->VideoOpen() && sim_.Stat("video-connections") > videosBefore; }, kComes));
      const int connections = sim_.Stat("connections");
      const int videos = sim_.Stat("video-connections");
      ASSERT_EQ(sim_.Call(c.simCommand), "ok");

      // Fill what the unit no longer reads until a send is stuck.
      std::atomic<bool> stalled{false};
      std::atomic<bool> done{false};
      // When the video send under way began (0: none is), so that a send is
      // seen stuck while it is, not only once it gave up.
      std::atomic<std::int64_t> sendingSinceMs{0};
      auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
      std::thread writer([&] {
        const Bytes chunk(64 * 1024, 0x42);
        const std::string name(32, 'n');
        while (!done.load()) {
          if (c.video) {
            sendingSinceMs.store(nowMs());
            const int r = cmd_.SendMediaPacket(chunk.data(), chunk.size(), 5);
            sendingSinceMs.store(0);
            if (r != 0) {
              stalled.store(true);
              break;
            }
          } else {
            // Keep commands queued; once none leaves the queue for a while, a
            // send is stuck (filling the buffers first takes a moment).
            while (!done.load() && cmd_.PendingCommands() < 50000 &&
                   cmd_.SendCmd(CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, name.data(), name.size()) == 0) {
            }
            const std::size_t queued = cmd_.PendingCommands();
            std::this_thread::sleep_for(200ms);  // the sampling period
            if (cmd_.PendingCommands() == queued) stalled.store(true);
          }
        }
      });
      // The deafness took effect: a send is stuck, or it already failed and
      // the link was rebuilt.
      const bool stuck = WaitFor(
          [&] {
            const std::int64_t since = sendingSinceMs.load();
            return stalled.load() || (since != 0 && nowMs() - since > 200) ||
                   sim_.Stat("connections") > connections;
          },
          kComes);
      EXPECT_TRUE(stuck);
      if (c.video && stuck) {
        // The command link still answers while the video send is stuck.
        EXPECT_TRUE(WaitFor([&] { return sim_.Got("query 3").size() == 20u; }, kComes));
        EXPECT_EQ(sim_.Stat("connections"), connections);
      }
      if (disconnect) {
        // Neither the disconnect nor the stuck send waits for the stall to
        // run out.
        const auto start = std::chrono::steady_clock::now();
        ApiConnect(cmd_, 0, nullptr);
        if (c.video) {
          EXPECT_TRUE(WaitFor([&] { return sendingSinceMs.load() == 0; }, std::chrono::milliseconds(stallMs / 2)))
              << "the stuck send outlived the disconnect";
        }
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                  stallMs / 2);
        EXPECT_EQ(net_->Status(), DEVICE_STATUS_NONE);
      } else if (c.video) {
        EXPECT_TRUE(WaitFor([&] { return sim_.Stat("video-connections") > videos && net_->VideoOpen(); },
                            std::chrono::milliseconds(stallMs) + kComes));
      } else {
        EXPECT_TRUE(WaitFor([&] { return sim_.Stat("connections") > connections; },
                            std::chrono::milliseconds(stallMs) + kComes));
      }
      done.store(true);
      writer.join();
      cmd_.ClearPC2TCRCmd();
      sim_.Call("fault none");
      if (!disconnect) {
        const Bytes frame(1000, 0x17);
        const long long bytes = sim_.Stat("video-bytes");
        EXPECT_TRUE(WaitFor([&] { return cmd_.SendMediaPacket(frame.data(), frame.size(), 5) == 0; }, kComes));
        EXPECT_TRUE(WaitFor([&] { return sim_.Stat("video-bytes") >= bytes + 1000; }, kComes));
        EXPECT_TRUE(WaitFor([&] { return sim_.Got("query 3").size() == 20u; }, kComes));
      }
      ApiSetShareState(cmd_, 0);
    }
  }
};

TEST_F(NetLinkStalls, UnitStopsReading) { StopReadingThen(false, kSendStallMs); }

// A long stall: a disconnect that waited for the stuck send to give up would
// take most of it, which no stall of a loaded machine comes near.
class NetLinkLongStalls : public NetLinkStalls {
 protected:
  static constexpr int kLongStallMs = 30000;
  void Adjust(CNetClient::Options& options) override { options.sendStallMs = kLongStallMs; }
};

TEST_F(NetLinkLongStalls, DisconnectDuringAStuckSendReturnsAtOnce) { StopReadingThen(true, kLongStallMs); }

TEST_F(NetLink, MediaConnectionsFollowTheCommandLink) {
  ApiSetShareState(cmd_, 1);
  ASSERT_TRUE(WaitFor([&] { return net_->VideoOpen() && net_->AudioOpen(); }, kComes));
  EXPECT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_STREAMING; }, kComes));
  // The simulator's totals run over the whole process: compare with before.
  const int videoBytes = sim_.Stat("video-bytes");
  const int audioBytes = sim_.Stat("audio-bytes");
  const Bytes frame(5000, 0x42);
  EXPECT_EQ(cmd_.SendMediaPacket(frame.data(), frame.size(), 5), 0);
  EXPECT_EQ(cmd_.SendMediaPacket(frame.data(), 100, 6), 0);
  EXPECT_TRUE(WaitFor(
      [&] { return sim_.Stat("video-bytes") == videoBytes + 5000 && sim_.Stat("audio-bytes") == audioBytes + 100; },
      kComes));

  // Only the audio connection is rebuilt after a failed audio send.
  const int video = sim_.Stat("video-connections");
  const int audio = sim_.Stat("audio-connections");
  net_->RequestAudioReconnect();
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("audio-connections") == audio + 1; }, kComes));
  EXPECT_EQ(sim_.Stat("video-connections"), video);

  // The command link drops: both close and come back with it.
  sim_.Call("fault close");
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("video-connections") == video + 1; }, kComes));
  EXPECT_TRUE(WaitFor([&] { return net_->VideoOpen() && net_->AudioOpen(); }, kComes));

  ApiSetShareState(cmd_, 0);
  EXPECT_FALSE(net_->VideoOpen());
  EXPECT_FALSE(net_->AudioOpen());
  EXPECT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, kComes));
  EXPECT_EQ(cmd_.SendMediaPacket(frame.data(), frame.size(), 5), -1);
}

TEST_F(NetLink, PasswordCheckReplies) {
  struct Case {
    const char* mode;
    int expected;
  } cases[] = {
      {"accept", 0}, {"refuse", -1}, {"malformed", -1}, {"split", 0}, {"silent", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(sim_.Call(std::string("pwd ") + c.mode), "ok");
    ASSERT_EQ(net_->PwdConnect(true, address_.c_str()), 0);
    EXPECT_EQ(net_->PwdVerifyText("123456"), c.expected);
    net_->PwdConnect(false, nullptr);
  }
  DeviceInfo device{};
  std::strcpy(device.szPassword, "123456");
  sim_.Call("pwd accept");
  ASSERT_EQ(net_->PwdConnect(true, address_.c_str()), 0);
  EXPECT_EQ(net_->PwdVerifyDevice(device), 0);
  net_->PwdConnect(false, nullptr);
  EXPECT_EQ(net_->PwdVerifyText("123456"), 2);  // no connection
}

TEST_F(NetLink, DisconnectEndsTheLink) {
  Statuses();
  ApiConnect(cmd_, 0, nullptr);
  EXPECT_EQ(net_->Status(), DEVICE_STATUS_NONE);
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("connected") == 0; }, kComes));
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, nullptr, 2500), kCmdTimeout);
}

// The command link is up but not yet announced (a long settle): a disconnect
// now publishes nothing more, sends no hello, and the unit's connection goes.
class NetLinkSettle : public NetLink {
 protected:
  // Long, so that a disconnect that waited for the settle would stand out
  // even on a loaded machine.
  static constexpr auto kSettle = 12s;
  void Adjust(CNetClient::Options& options) override {
    options.settleMs = static_cast<int>(std::chrono::milliseconds(kSettle).count());
  }
  bool ConnectInSetUp() const override { return false; }
};

TEST_F(NetLinkSettle, DisconnectWhileConnectingPublishesNothing) {
  const int connections = sim_.Stat("connections");
  const int hellos = sim_.Stat("hellos");
  Statuses();
  ApiConnect(cmd_, 1, address_.c_str());
  ASSERT_TRUE(WaitFor([&] { return sim_.Stat("connections") > connections; }, kComes));
  const auto start = std::chrono::steady_clock::now();
  ApiConnect(cmd_, 0, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSettle / 2);
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("connected") == 0; }, kComes));
  // Watch until well past the end of the settle: still nothing.
  std::vector<int> seen;
  WaitFor(
      [&] {
        for (const int status : Statuses()) seen.push_back(status);
        return std::chrono::steady_clock::now() - start > kSettle + 500ms;
      },
      kSettle + 2s);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), DEVICE_STATUS_CONNECTED), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), DEVICE_STATUS_NONE);
  EXPECT_EQ(sim_.Stat("hellos"), hellos);
  EXPECT_EQ(net_->Status(), DEVICE_STATUS_NONE);
}

// A second connect to the unit being linked, or already linked, maybe with
// a connect to another unit just before (the user picks that unit's entry,
// then this one's again): commands still reach the unit once it is announced
// again.
class NetLinkConnectAgain : public NetLink {
 protected:
  // Long enough that the second connect of the "settling" cases falls into it.
  void Adjust(CNetClient::Options& options) override { options.settleMs = 1500; }
  bool ConnectInSetUp() const override { return false; }
};

TEST_F(NetLinkConnectAgain, CommandsStillReachTheUnit) {
  // In this test's own block of addresses, where nothing listens.
  const std::string other = address_.substr(0, address_.rfind('.') + 1) + "254";
  struct Case {
    const char* name;
    bool afterAnnounced;  // else while the link settles
    bool otherFirst;      // a connect to another unit just before
  };
  for (const Case& c : {Case{"settling", false, false}, Case{"linked", true, false},
                        Case{"settling, back from another unit", false, true},
                        Case{"linked, back from another unit", true, true}}) {
    SCOPED_TRACE(c.name);
    const int connections = sim_.Stat("connections");
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitFor([&] { return sim_.Stat("connections") > connections; }, kComes));
    if (c.afterAnnounced) {
      ASSERT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, kComes));
    }
    // Back before the link thread turns round, as a rule: it waits for the
    // unit's next packet.
    if (c.otherFirst) ApiConnect(cmd_, 1, other.c_str());
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, kComes));
    EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, nullptr, kReplyMs), kCmdAccepted);
    ApiConnect(cmd_, 0, nullptr);
    ASSERT_TRUE(WaitFor([&] { return sim_.Stat("connected") == 0; }, kComes));
  }
}

// Nothing answers for longer than the link time-out: the loss is reported
// upwards, and again after each further period.
class NetLinkTimeout : public NetLink {
 protected:
  void Adjust(CNetClient::Options& options) override {
    options.cmdPort = 9;  // nothing listens there: every connect is refused
    options.linkTimeoutMs = 600;
  }
  bool ConnectInSetUp() const override { return false; }
};

TEST_F(NetLinkTimeout, ReportsTheLostLinkEachPeriod) {
  const auto start = std::chrono::steady_clock::now();
  ApiConnect(cmd_, 1, address_.c_str());
  int timeouts = 0;
  std::vector<std::chrono::steady_clock::duration> at;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const NotifyRecord& r : notes_.Take()) {
          if (r.type == NOTIFY_LINK_TIMEOUT) {
            ++timeouts;
            at.push_back(std::chrono::steady_clock::now() - start);
          }
        }
        return timeouts >= 2;
      },
      kComes));
  // Each seen no earlier than it came, but maybe later (a busy machine may
  // hand both over at once): the second is timed from the connect as well.
  EXPECT_GE(at[0], 550ms);
  EXPECT_GE(at[1], 2 * 550ms);
  EXPECT_EQ(net_->Status(), DEVICE_STATUS_CONNECTING);
}

// A listener whose queue of connections is full: a connect to it is neither
// taken nor refused, like one to a unit that has gone from the network.
class FullListener {
 public:
  FullListener() = default;
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    fillers_.clear();
#if defined(_WIN32)
    if (fd_ != INVALID_SOCKET) ::closesocket(fd_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  // Listens on `address` with a queue of none and fills it.
  bool Open(const std::string& address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::uint32_t ip = 0;
    if (!net::ParseIpv4(address.c_str(), &ip)) return false;
    a.sin_addr.s_addr = ip;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
    if (fd_ == INVALID_SOCKET) return false;
    int length = sizeof a;
#else
    if (fd_ < 0) return false;
    socklen_t length = sizeof a;
#endif
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    // Connections nobody accepts, until one more is no longer taken.
    for (int i = 0; i < 32; ++i) {
      net::Socket s = ConnectWithTimeout(address, port_, 300);
      if (!s.IsValid()) return true;
      fillers_.push_back(std::move(s));
    }
    return false;
  }
  std::uint16_t Port() const { return port_; }

 private:
  net::SocketLayer layer_;
#if defined(_WIN32)
  SOCKET fd_ = INVALID_SOCKET;
#else
  int fd_ = -1;
#endif
  std::uint16_t port_ = 0;
  std::vector<net::Socket> fillers_;
};

// Connects that hang (a unit gone from the network, its address still
// routed): stopping the share, a disconnect and a stop each return at once
// instead of waiting out the connect's time-out.
class NetLinkConnectHangs : public NetLink {
 protected:
  void Adjust(CNetClient::Options& options) override {
    ASSERT_TRUE(hole_.Open(address_)) << "no listener with a full queue";
    options.connectTimeoutMs = 2 * kAtOnceMs;
    if (ConnectInSetUp()) {
      options.videoPort = hole_.Port();
      options.audioPort = hole_.Port();
    } else {
      options.cmdPort = hole_.Port();
    }
  }
  // How long `step` takes once a thread has been inside a hanging connect for
  // a while (the pause only makes sure the connect has begun; were it too
  // short, the check would pass without testing anything, never fail wrongly).
  // A step that waited for the connect would take its whole time-out; half of
  // it is the deadline, however loaded the machine.
  static constexpr int kAtOnceMs = 10000;
  template <typename Step>
  long long MsAfterConnectBegan(Step step) {
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }
  FullListener hole_;
};

TEST_F(NetLinkConnectHangs, StopsDoNotWaitForMediaConnects) {
  ApiSetShareState(cmd_, 1);
  EXPECT_LT(MsAfterConnectBegan([&] { ApiSetShareState(cmd_, 0); }), kAtOnceMs) << "share stop";
  EXPECT_FALSE(net_->VideoOpen());
  ApiSetShareState(cmd_, 1);
  EXPECT_LT(MsAfterConnectBegan([&] { ApiConnect(cmd_, 0, nullptr); }), kAtOnceMs) << "disconnect";
  EXPECT_EQ(net_->Status(), DEVICE_STATUS_NONE);
  ApiConnect(cmd_, 1, address_.c_str());
  ASSERT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, kComes));
  ApiSetShareState(cmd_, 1);
  EXPECT_LT(MsAfterConnectBegan([&] { net_->StopAll(); }), kAtOnceMs) << "stop all";
  ApiSetShareState(cmd_, 0);
}

class NetLinkCommandConnectHangs : public NetLinkConnectHangs {
 protected:
  bool ConnectInSetUp() const override { return false; }
};

TEST_F(NetLinkCommandConnectHangs, StopDoesNotWaitForTheCommandConnect) {
  ApiConnect(cmd_, 1, address_.c_str());
  EXPECT_LT(MsAfterConnectBegan([&] { net_->StopAll(); }), kAtOnceMs);
  EXPECT_NE(net_->Status(), DEVICE_STATUS_CONNECTED);
}

// A password check that waits (a unit that takes the request and never
// answers, or a connect that is neither taken nor refused) does not hold up
// a stop: the stop returns at once and the check ends with no answer.
class NetLinkPasswordHangs : public NetLinkConnectHangs {
 protected:
  bool ConnectInSetUp() const override { return false; }
};

TEST_F(NetLinkPasswordHangs, StopDoesNotWaitForACheck) {
  struct Case {
    const char* name;
    bool connectHangs;  // else the unit takes the request and stays silent
  };
  ASSERT_EQ(sim_.Call("pwd silent"), "ok");
  for (const Case& c : {Case{"reply never comes", false}, Case{"connect hangs", true}}) {
    SCOPED_TRACE(c.name);
    CDeviceCmd cmd;
    CNetClient::Options options;
    // A stop that waited for the check would take this long.
    options.passwordTimeoutMs = 2 * kAtOnceMs;
    if (c.connectHangs) options.passwordPort = hole_.Port();
    CNetClient client(cmd, options);
    int result = 0;
    std::thread check([&] {
      result = client.PwdConnect(true, address_.c_str());
      if (!c.connectHangs && result == 0) result = client.PwdVerifyText("123456");
    });
    EXPECT_LT(MsAfterConnectBegan([&] { client.StopAll(); }), kAtOnceMs);
    const auto stopped = std::chrono::steady_clock::now();
    check.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(kAtOnceMs)) << "the check ended";
    EXPECT_EQ(result, c.connectHangs ? -1 : 2);
  }
  sim_.Call("pwd accept");
}

}  // namespace
}  // namespace quorvex
