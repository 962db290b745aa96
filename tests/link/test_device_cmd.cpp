// The command record on the wire, the UDP hello, and the command interface's
// reply matching, without any network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/text.h"
#include "link/net/device_cmd.h"
#include "link/net/net_client.h"
#include "link/shared/device_cmd_wire.h"
#include "link/shared/net_socket.h"
#include "link/shared/udp_packet.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The time-out of a wait that the test answers or lets go: never waited out
// when the code works, and a wait that is not let go takes all of it, which
// no stall of a loaded machine comes near.
constexpr std::uint32_t kWaitMs = 20000;
constexpr std::chrono::milliseconds kWaitedOut{kWaitMs};

Bytes Clear(Bytes wire) {
  ScrambleWithMakerKey(wire.data(), std::min<std::size_t>(20, wire.size()));
  if (wire.size() > 20) ScrambleWithMakerKey(wire.data() + 20, wire.size() - 20);
  return wire;
}

TEST(CommandRecord, CommandBytesOnTheLink) {
  Bytes forty(40);
  for (std::size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<std::uint8_t>(0x40 + i);
  struct Case {
    const char* name;
    std::uint8_t code;
    std::uint8_t kind;
    std::size_t length;
    std::size_t sent;
    std::uint8_t extra;
  } cases[] = {
      {"name cut to 32, 20 extra", CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, 40, 40, 20},
      {"other code never has extra", CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, 40, 20, 0},
      {"password of 12 fits the head", CMD_PC2TCR_VERIFY_PASSWORD, CMD_KIND_REQUEST, 12, 20, 0},
      {"password of 13", CMD_PC2TCR_VERIFY_PASSWORD, CMD_KIND_REQUEST, 13, 21, 1},
      {"dongle query carries no address", CMD_PC2TCD_GET_STATUS, CMD_KIND_QUERY, 0, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceCmdRecord r = BuildCommand(c.code, c.kind, 23, forty.data(), c.length);
    const Bytes clear = Clear(EncodeLinkPacket(r));
    ASSERT_EQ(clear.size(), c.sent);
    EXPECT_EQ(clear[0], c.kind == CMD_KIND_REQUEST ? 23 : 0);  // sender's address byte
    EXPECT_EQ(clear[1], 1);
    EXPECT_EQ(clear[2], c.kind);
    EXPECT_EQ(clear[3], c.code);
    EXPECT_EQ(clear[4], c.extra);
    EXPECT_EQ(clear[5], 0);
    EXPECT_EQ(clear[6], 0);
    EXPECT_EQ(clear[7], 0);
    for (std::size_t i = 8; i < c.sent; ++i) EXPECT_EQ(clear[i], i - 8 < c.length ? forty[i - 8] : 0) << i;
  }
}

TEST(CommandRecord, HeadAndExtraAreScrambledSeparately) {
  const DeviceCmdRecord r = BuildCommand(CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, 5, "ABCDEFGHIJKLMN", 14);
  const Bytes wire = EncodeLinkPacket(r);
  ASSERT_EQ(wire.size(), 22u);
  Bytes tail = {'M', 'N'};
  ScrambleWithMakerKey(tail.data(), tail.size());  // from key index 0 again
  EXPECT_EQ(wire[20], tail[0]);
  EXPECT_EQ(wire[21], tail[1]);
  std::uint8_t kind = 0;
  std::uint16_t extra = 0;
  PeekLinkHead(wire.data(), &kind, &extra);
  EXPECT_EQ(kind, CMD_KIND_REQUEST);
  EXPECT_EQ(extra, 2);
  const DeviceCmdRecord back = DecodeLinkPacket(wire.data(), Bytes(wire.begin() + 20, wire.end()));
  EXPECT_EQ(SerializeCmdRecord(back), SerializeCmdRecord(r));
}

TEST(CommandRecord, AnswersAndAcknowledgements) {
  DeviceCmdRecord query;
  query.sender = 77;
  query.kind = CMD_KIND_QUERY;
  query.code = QRY_TCR2PC_GET_PC_VERSION;
  std::array<std::uint8_t, kCmdPayloadSize> body{};
  const char version[] = "1.22.333.4444-56789x";  // 20 characters
  std::memcpy(body.data(), version, 20);
  const Bytes answer = Clear(EncodeLinkPacket(BuildAnswer(query, 23, CMD_KIND_ANSWER, body)));
  const Bytes head = {23, 0, 4, 1, 8, 0, 77, 16};  // segment, 0, answer, done, extra 8, answered byte 0 and code
  ASSERT_EQ(answer.size(), 28u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 8), head);
  EXPECT_EQ(std::string(answer.begin() + 8, answer.end()), version);

  std::memcpy(body.data(), "1.2.3.4\0", 8);
  const Bytes short7 = Clear(EncodeLinkPacket(BuildAnswer(query, 23, CMD_KIND_ANSWER, body)));
  ASSERT_EQ(short7.size(), 20u);
  EXPECT_EQ(short7[4], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&short7[8])), "1.2.3.4");

  const Bytes ack = Clear(EncodeLinkPacket(BuildAnswer(query, 23, CMD_KIND_ACK, body)));
  ASSERT_EQ(ack.size(), 20u);
  EXPECT_EQ(ack[2], 6);
  EXPECT_EQ(ack[4], 0);
}

TEST(UdpPacket, HelloBytes) {
  const auto hello = BuildUdpHello(20, net::Ipv4FromOctets(192, 168, 1, 23));
  const std::array<std::uint8_t, 28> expected = {
      3,    'D', 'C', 'T',  // kind, magic
      0,    0,   0,   0,    // writer word
      0xB0, 0,   0,   0,    // 176 hello
      20,   0,   0,   0,    // client kind without the dongle
      0,    0,   0,   0,    // writer word
      23,   1,   168, 192,  // the PC's address, last octet first
      0,    0,   0,   0,    // no payload
  };
  EXPECT_EQ(hello, expected);
  const std::uint8_t fromUnit[28] = {'D', 'C', 'T', 0, 0, 0, 0, 0, 0x00, 0x01};
  EXPECT_TRUE(IsBaseUnitDatagram(fromUnit, 28));
  EXPECT_EQ(UdpMessageTypeOf(fromUnit), UDP_MSG_COMMAND);
  EXPECT_FALSE(IsBaseUnitDatagram(fromUnit, 27));
  EXPECT_FALSE(IsBaseUnitDatagram(hello.data(), 28));  // the PC's own start
}

CmdBytes Reply(std::uint8_t kind, std::uint8_t result, std::uint8_t target, std::uint8_t code) {
  DeviceCmdRecord r;
  r.sender = 1;
  r.kind = kind;
  r.code = result;
  r.target = target;
  r.answered = code;
  r.payload[0] = 0x5A;
  return SerializeCmdRecord(r);
}

// Puts `reply` on the reply list shortly after the waiter has queued its command.
void ReplyLater(CDeviceCmd& cmd, const CmdBytes& reply) {
  while (cmd.PendingCommands() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cmd.PushReply(reply);
}

TEST(WaitCmdResult, JudgesTheReply) {
  struct Case {
    const char* name;
    int mode;
    int kind;
    CmdBytes reply;
    int expected;
  } cases[] = {
      {"accepted", LINK_MODE_NETWORK, CMD_KIND_REQUEST, Reply(2, 1, 23, 8), kCmdAccepted},
      {"refused result", LINK_MODE_NETWORK, CMD_KIND_REQUEST, Reply(2, 0, 23, 8), kCmdRefused},
      {"reply of the wrong kind", LINK_MODE_NETWORK, CMD_KIND_QUERY, Reply(2, 1, 23, 8), kCmdRefused},
      {"dongle answer", LINK_MODE_NETWORK, CMD_KIND_QUERY, Reply(4, 1, 23, 8), kCmdAccepted},
      {"another PC's reply", LINK_MODE_NETWORK, CMD_KIND_REQUEST, Reply(2, 1, 0, 8), kCmdRefused},
      {"target not checked on the dongle", LINK_MODE_DONGLE, CMD_KIND_REQUEST, Reply(2, 1, 0, 8), kCmdAccepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDeviceCmd cmd;
    cmd.SetMode(c.mode);
    cmd.m_lLocalIPLastSegment.store(23);
    cmd.m_bConnected.store(1);
    std::thread replier([&] { ReplyLater(cmd, c.reply); });
    CmdBytes out{};
    EXPECT_EQ(cmd.WaitCmdResult(8, c.kind, nullptr, 0, &out, kWaitMs), c.expected);
    replier.join();
    EXPECT_EQ(out, c.reply);  // copied before it is judged
  }
}

TEST(WaitCmdResult, TimeOutsNoLinkAndStaleReplies) {
  CDeviceCmd cmd;
  cmd.m_lLocalIPLastSegment.store(23);
  // No link target: back at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs), kCmdTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWaitedOut);

  cmd.m_bConnected.store(1);
  EXPECT_EQ(cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, 100), kCmdTimeout);
  // The late reply to that command must not answer the next one.
  cmd.PushReply(Reply(2, 1, 23, 8));
  EXPECT_EQ(cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, 100), kCmdTimeout);
  // A reply to another code stays for its own waiter.
  cmd.PushReply(Reply(2, 1, 23, 9));
  EXPECT_TRUE(cmd.TakeResponse(9).has_value());

  // A base-unit command while the PC's address is unknown is not queued.
  cmd.m_lLocalIPLastSegment.store(0);
  EXPECT_EQ(cmd.SendCmd(8, CMD_KIND_REQUEST, nullptr, 0), -1);
  EXPECT_EQ(cmd.SendCmd(3, CMD_KIND_QUERY, nullptr, 0), 0);
}

TEST(CommandInterface, RepliesAgeOutAndMediaTypesAreChecked) {
  CDeviceCmd::Options options;
  options.replyMaxAgeMs = 50;
  CDeviceCmd cmd(options);
  cmd.PushReply(Reply(2, 1, 23, 9));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(cmd.TakeResponse(8).has_value());  // walks past and drops the old one
  EXPECT_FALSE(cmd.TakeResponse(9).has_value());

  CNetClient net(cmd, CNetClient::Options{});
  cmd.SetNetLink(&net);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(cmd.SendMediaPacket(data, sizeof data, 7), -1);
  EXPECT_EQ(cmd.SendMediaPacket(data, sizeof data, 5), -1);  // no video connection
  EXPECT_EQ(cmd.SendDataPacket(data, sizeof data, 0), -1);   // no UDP socket
}

// Replies carry no sequence number: two waiters for one code get the replies
// in the order their commands went out, and neither takes the other's.
TEST(WaitCmdResult, WaitersOfOneCodeFirstInFirstOut) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CDeviceCmd cmd;
    cmd.m_lLocalIPLastSegment.store(23);
    cmd.m_bConnected.store(1);
    CmdBytes first{}, second{};
    int firstResult = -100, secondResult = -100;
    std::thread a([&] { firstResult = cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, &first, kWaitMs); });
    while (cmd.PendingCommands() < 1) std::this_thread::yield();
    std::thread b([&] { secondResult = cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, &second, kWaitMs); });
    while (cmd.PendingCommands() < 2) std::this_thread::yield();
    CmdBytes one = Reply(2, 1, 23, 8), two = Reply(2, 1, 23, 8);
    one[9] = 1;
    two[9] = 2;
    cmd.PushReply(one);
    cmd.PushReply(two);
    a.join();
    b.join();
    EXPECT_EQ(firstResult, kCmdAccepted);
    EXPECT_EQ(secondResult, kCmdAccepted);
    EXPECT_EQ(first[9], 1);
    EXPECT_EQ(second[9], 2);
  }
}

// A waiter whose reply was dropped with the link fails at once.
TEST(WaitCmdResult, DroppedRepliesFailTheWaiter) {
  CDeviceCmd cmd;
  cmd.m_lLocalIPLastSegment.store(23);
  cmd.m_bConnected.store(1);
  int result = -100;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] { result = cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs); });
  while (cmd.PendingCommands() < 1) std::this_thread::yield();
  cmd.ClearPC2TCRCmd();
  cmd.ClearTCRResponseCmd();
  waiter.join();
  EXPECT_EQ(result, kCmdTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWaitedOut);
}

// A waiter's own flag lets it go: at once when set before, within a slice
// when set during the wait; a wait let go before it began sends nothing.
TEST(WaitCmdResult, AbandonFlagLetsTheWaiterGo) {
  CDeviceCmd cmd;
  cmd.m_lLocalIPLastSegment.store(23);
  cmd.m_bConnected.store(1);
  std::atomic<bool> abandon{true};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs, &abandon), kCmdTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWaitedOut);
  EXPECT_EQ(cmd.PendingCommands(), 0u);

  // Of two waiters for one code, only the one whose flag turns is let go;
  // the other takes the reply.
  abandon.store(false);
  int first = -100, second = -100;
  start = std::chrono::steady_clock::now();
  std::thread a([&] { first = cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs, &abandon); });
  while (cmd.PendingCommands() < 1) std::this_thread::yield();
  std::thread b([&] { second = cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs); });
  while (cmd.PendingCommands() < 2) std::this_thread::yield();
  abandon.store(true);
  a.join();
  EXPECT_EQ(first, kCmdTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWaitedOut);
  cmd.PushReply(Reply(2, 1, 23, 8));
  b.join();
  EXPECT_EQ(second, kCmdAccepted);
}

// Stop lets a dispatch thread that waits for the unit go before it joins it,
// and no wait waits until the next Start.
TEST(CommandInterface, StopLetsTheDispatchThreadsWaitGoFirst) {
  CDeviceCmd cmd;
  cmd.m_lLocalIPLastSegment.store(23);
  cmd.m_bConnected.store(1);
  struct Seen {
    CDeviceCmd* cmd;
    std::atomic<int> waits{0};
    std::atomic<int> result{-100};
  } seen{&cmd};
  cmd.SetNotifyCallback(
      [](std::uint32_t, const std::uint8_t*, std::size_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        // Four waits in a row, as a link-up sequence makes them.
        for (int i = 0; i < 4; ++i) {
          s->waits.fetch_add(1);
          s->result.store(s->cmd->WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs));
        }
        return 0;
      },
      &seen);
  cmd.Start();
  cmd.PushNotify(MakeSimpleNotify(NOTIFY_DEVICE_STATUS, DEVICE_STATUS_CONNECTED));
  while (seen.waits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  cmd.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWaitedOut);
  EXPECT_EQ(seen.waits.load(), 4);
  EXPECT_EQ(seen.result.load(), kCmdTimeout);

  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, kWaitMs), kCmdTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - after, kWaitedOut);
  // Started again, a wait waits its time once more.
  cmd.SetNotifyCallback(static_cast<DeviceNotifyCallback>(nullptr), nullptr);
  cmd.Start();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd.WaitCmdResult(8, CMD_KIND_REQUEST, nullptr, 0, nullptr, 300), kCmdTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(250));
  cmd.Stop();
}

// What the base unit can fill is bounded: replies nobody waits for, and
// notifications (packets go before status records).
TEST(CommandInterface, ListsTheUnitFillsAreBounded) {
  CDeviceCmd::Options options;
  options.maxReplies = 8;
  options.maxNotifications = 16;
  CDeviceCmd cmd(options);
  for (int i = 0; i < 1000; ++i) cmd.PushReply(Reply(2, 1, 23, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(cmd.PendingReplies(), 8u);
  EXPECT_EQ(cmd.DroppedReplies(), 992u);
  EXPECT_TRUE(cmd.TakeResponse(static_cast<std::uint8_t>(999)).has_value());  // the newest stay
  EXPECT_FALSE(cmd.TakeResponse(0).has_value());

  cmd.PushNotify(MakeSimpleNotify(NOTIFY_DEVICE_STATUS, DEVICE_STATUS_CONNECTED));
  for (int i = 0; i < 100000; ++i) {
    NotifyRecord packet;
    packet.type = NOTIFY_CONTROL_PACKET;
    packet.data.assign(28, static_cast<std::uint8_t>(i));
    cmd.PushNotify(std::move(packet));
  }
  EXPECT_EQ(cmd.PendingNotifications(), 16u);
  EXPECT_EQ(cmd.DroppedNotifications(), 100000u + 1u - 16u);
  // The status record survived the flood; the packets kept are the newest.
  std::vector<NotifyRecord> got;
  cmd.SetNotifyCallback(
      [](std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user) {
        static_cast<std::vector<NotifyRecord>*>(user)->push_back(
            NotifyRecord{type, std::vector<std::uint8_t>(data, data + size), {}});
        return 0;
      },
      &got);
  cmd.Start();
  while (cmd.PendingNotifications() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cmd.Stop();
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got[0].type, NOTIFY_DEVICE_STATUS);
  EXPECT_EQ(got.back().data[0], static_cast<std::uint8_t>(99999));
}

TEST(CommandInterface, TcdRequestRecord) {
  CDeviceCmd cmd;
  struct Sink {
    std::vector<NotifyRecord> got;
    std::mutex lock;
  } sink;
  cmd.SetNotifyCallback(
      [](std::uint32_t type, const std::uint8_t* data, std::size_t size, void* user) {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> lock(s->lock);
        s->got.push_back(NotifyRecord{type, std::vector<std::uint8_t>(data, data + size), {}});
        return 0;
      },
      &sink);
  cmd.PushTcdRequest(1, "-5", 2);
  cmd.Start();
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(sink.lock);
      if (!sink.got.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  cmd.Stop();
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].type, NOTIFY_TCD_REQUEST);
  EXPECT_EQ(sink.got[0].data[3], 1);
  EXPECT_EQ(sink.got[0].data[6], 0xFB);
  EXPECT_EQ(sink.got[0].data[8], '-');
  EXPECT_EQ(sink.got[0].data[9], '5');
}

TEST(NetClient, RateAdjustAndLastSegment) {
  CDeviceCmd cmd;
  CNetClient net(cmd, CNetClient::Options{});
  EXPECT_EQ(net.ComputeRateAdjust(0.0f, 25.0f), -1);
  EXPECT_EQ(net.ComputeRateAdjust(0.0f, 25.0f), -1);  // within a second
  EXPECT_EQ(CNetClient::ParseLastSegment("192.168.1.23"), 23);
  EXPECT_EQ(CNetClient::ParseLastSegment("10.0.0.x"), 0);
  EXPECT_EQ(CNetClient::ParseLastSegment(""), 0);
}

}  // namespace
}  // namespace quorvex
