// The network client against the simulated base unit (tools/basesim, started
// by with-basesim.sh on a loopback address of its own): the query table, the
// request acknowledgement, commands and replies, the hello and the UDP
// datagrams, the fault modes, the media connections and the TCP password check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/device_cmd.h"
#include "link/net_client.h"
#include "link/net_socket.h"
#include "link/tcp_io.h"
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

  static int Callback(std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user) {
    auto* self = static_cast<Notifications*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->records.push_back(NotifyRecord{type, Bytes(data, data + size)});
    return 0;
  }
  std::vector<NotifyRecord> Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<NotifyRecord> out;
    out.swap(records);
    return out;
  }
};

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
    options.rebuildSilenceMs = 1500;  // scaled from 3000 to keep the run short
    options.receiveDeadlineMs = 1000;
    options.passwordTimeoutMs = 800;
    options.dongle = &dongle_;
    options.serial = &dongle_;
    options.versionText = [this] {
      std::lock_guard<std::mutex> lock(versionLock_);
      return version_;
    };
    net_ = std::make_unique<CNetClient>(cmd_, options);
    cmd_.SetNetLink(net_.get());
    cmd_.SetNotifyCallback(&Notifications::Callback, &notes_);
    cmd_.Start();
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return sim_.Stat("hellos") > hellos; }, 2s));  // this connection's
  }
  void TearDown() override {
    if (!net_) return;
    ApiConnect(cmd_, 0, nullptr);
    cmd_.Stop();
    cmd_.SetNetLink(nullptr);
    net_.reset();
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
  bool SawNotify(std::uint32_t type, std::uint8_t code, std::chrono::milliseconds limit = 1s) {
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
  CDeviceCmd cmd_;
  std::unique_ptr<CNetClient> net_;
};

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
  EXPECT_TRUE(sim_.Got("query 2").empty());
  EXPECT_TRUE(sim_.Got("query 35").empty());

  // A long version text runs into the extra bytes; an empty one gets no answer.
  SetVersion("1.22.333.4444-56789x");
  const Bytes longer = sim_.Got("query 16");
  ASSERT_EQ(longer.size(), 28u);
  EXPECT_EQ(longer[4], 8);
  EXPECT_EQ(std::string(longer.begin() + 8, longer.end()), "1.22.333.4444-56789x");
  SetVersion("");
  EXPECT_TRUE(sim_.Got("query 16").empty());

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
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, &out, 2500), kCmdAccepted);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[8]), 4), "TCR1");
  sim_.Call("reply 4 0");
  const std::uint8_t on = 1;
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_SET_TOUCH_ENABLE, CMD_KIND_REQUEST, &on, 1, nullptr, 2500), kCmdRefused);
  sim_.Call("reply 4 1");
  const std::string name = "A user name of 29 characters.";
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, name.data(), name.size(), nullptr, 2500),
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
  EXPECT_TRUE(WaitFor([&] { return sim_.Got("udp-received") == cursor; }, 2s));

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
    std::this_thread::sleep_for(200ms);
    std::vector<Bytes> packets;
    for (const NotifyRecord& r : notes_.Take())
      if (r.type == NOTIFY_CONTROL_PACKET) packets.push_back(r.data);
    if (c.delivered.empty()) {
      EXPECT_TRUE(packets.empty());
    } else {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0], c.delivered);
    }
    EXPECT_TRUE(net_->UdpReceiverRunning());
  }
  // Garbage from the unit itself ends the receiver.
  ASSERT_EQ(sim_.Call("udp " + ToHex(garbage)), "ok");
  EXPECT_TRUE(WaitFor([&] { return !net_->UdpReceiverRunning(); }, 2s));
}

TEST_F(NetLink, FaultModes) {
  struct Case {
    const char* fault;
    bool rebuilds;
  } cases[] = {
      {"split", false},
      {"oversize", false},
      {"garbage", true},
      {"cut", true},
      {"close", true},
      {"silent", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const int before = sim_.Stat("connections");
    Statuses();
    ASSERT_EQ(sim_.Call(std::string("fault ") + c.fault), "ok");
    if (c.rebuilds) {
      EXPECT_TRUE(WaitFor([&] { return sim_.Stat("connections") > before; }, 6s));
      sim_.Call("fault none");
      // Statuses reach the callback on the dispatch thread, a little later.
      std::vector<int> seen;
      ASSERT_TRUE(WaitFor(
          [&] {
            for (const int status : Statuses()) seen.push_back(status);
            return seen.size() >= 2 && seen.back() == DEVICE_STATUS_CONNECTED;
          },
          6s));
      EXPECT_EQ(seen[seen.size() - 2], DEVICE_STATUS_CONNECTING);
      EXPECT_EQ(seen.back(), DEVICE_STATUS_CONNECTED);
    } else {
      std::this_thread::sleep_for(1500ms);
    }
    // Whatever happened, the stream is in step afterwards.
    ASSERT_TRUE(WaitFor([&] { return sim_.Got("query 3").size() == 20; }, 6s));
    if (!c.rebuilds) {
      EXPECT_EQ(sim_.Stat("connections"), before);
    }
    sim_.Call("fault none");
  }
}

TEST_F(NetLink, MediaConnectionsFollowTheCommandLink) {
  ApiSetShareState(cmd_, 1);
  ASSERT_TRUE(WaitFor([&] { return net_->VideoOpen() && net_->AudioOpen(); }, 4s));
  EXPECT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_STREAMING; }, 2s));
  const Bytes frame(5000, 0x42);
  EXPECT_EQ(cmd_.SendMediaPacket(frame.data(), frame.size(), 5), 0);
  EXPECT_EQ(cmd_.SendMediaPacket(frame.data(), 100, 6), 0);
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("video-bytes") == 5000 && sim_.Stat("audio-bytes") == 100; }, 2s));

  // Only the audio connection is rebuilt after a failed audio send.
  const int video = sim_.Stat("video-connections");
  const int audio = sim_.Stat("audio-connections");
  net_->RequestAudioReconnect();
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("audio-connections") == audio + 1; }, 4s));
  EXPECT_EQ(sim_.Stat("video-connections"), video);

  // The command link drops: both close and come back with it.
  sim_.Call("fault close");
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("video-connections") == video + 1; }, 8s));
  EXPECT_TRUE(WaitFor([&] { return net_->VideoOpen() && net_->AudioOpen(); }, 4s));

  ApiSetShareState(cmd_, 0);
  EXPECT_FALSE(net_->VideoOpen());
  EXPECT_FALSE(net_->AudioOpen());
  EXPECT_TRUE(WaitFor([&] { return net_->Status() == DEVICE_STATUS_CONNECTED; }, 2s));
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
  EXPECT_TRUE(WaitFor([&] { return sim_.Stat("connected") == 0; }, 2s));
  EXPECT_EQ(cmd_.WaitCmdResult(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, nullptr, 2500), kCmdTimeout);
}

}  // namespace
}  // namespace quorvex
