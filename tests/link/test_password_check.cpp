// The UDP password check against a fake base unit on loopback: the datagram
// it sends, the verdict of each reply, silence, and replies from anyone but
// the base unit being checked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "link/net/device_search.h"
#include "link/net/discovery_wire.h"
#include "link/shared/net_socket.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::uint32_t kLoopback = net::Ipv4FromOctets(127, 0, 0, 1);
const std::uint32_t kOtherHost = net::Ipv4FromOctets(127, 0, 0, 2);

net::Socket BoundUdp(std::uint32_t address) {
  net::Socket s = net::Socket::OpenUdp();
  EXPECT_TRUE(s.IsValid());
  EXPECT_TRUE(s.Bind(net::Endpoint{address, 0}));
  return s;
}

std::uint16_t PortOf(const net::Socket& s) {
  net::Endpoint local;
  EXPECT_TRUE(s.LocalEndpoint(&local));
  return local.port;
}

// Receives one datagram within 2 s; empty on time-out.
Bytes ReceiveOne(net::Socket& s, net::Endpoint* from) {
  if (s.WaitReadable(2000) != net::WaitResult::kReady) return {};
  Bytes buffer(2048);
  const auto n = s.ReceiveFrom(buffer.data(), buffer.size(), from);
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ScrambleWithMakerKey(buffer.data(), buffer.size());
  return buffer;
}

void SendClear(net::Socket& s, Bytes clear, const net::Endpoint& to) {
  ScrambleWithMakerKey(clear.data(), clear.size());
  ASSERT_EQ(s.SendTo(clear.data(), clear.size(), to), static_cast<std::ptrdiff_t>(clear.size()));
}

Bytes Reply(Bytes payload) {
  Bytes b = {'1', 'T', 'C', 'D', 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             static_cast<std::uint8_t>(payload.size()), 0, 0, 0};
  for (const std::uint8_t x : payload) b.push_back(x);  // gcc 12 misreads insert here at -O2
  return b;
}

// How long a verdict that must come may take: a deadline for a loaded
// machine, never waited out when the code works.
constexpr auto kComes = 20s;

std::int32_t AwaitVerdict(const CDeviceSearch& search, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (search.PasswordResult() == kPasswordPending && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  return search.PasswordResult();
}

class PasswordCheck : public ::testing::Test {
 protected:
  CDeviceSearch::Options Options() {
    CDeviceSearch::Options o;
    o.passwordPort = PortOf(unit_);
    return o;
  }
  net::SocketLayer layer_;
  net::Socket unit_ = BoundUdp(kLoopback);
};

TEST_F(PasswordCheck, SendsTheDatagramAndReadsEachVerdict) {
  struct Case {
    const char* name;
    Bytes reply;  // empty: the unit stays silent
    std::int32_t verdict;
  } cases[] = {
      {"accept", Reply({1}), kPasswordAccepted},
      {"refuse", Reply({0}), kPasswordRefused},
      {"wrong length", Reply({1, 0}), kPasswordRefused},
      {"silence", {}, kPasswordPending},
  };
  CDeviceSearch search(Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "123456", "", ""), 1);
    net::Endpoint pc;
    const Bytes got = ReceiveOne(unit_, &pc);
    const Bytes expected = {'1', 'T', 'C', 'D', 0x04, 0x00, 0x14, 0x00,
                            0x01, 0x00, 0x00, 0x7F,  // 127.0.0.1, the address of the route
                            0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                            0x06, '1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(got, expected);
    if (!c.reply.empty()) SendClear(unit_, c.reply, pc);
    EXPECT_EQ(AwaitVerdict(search, c.reply.empty() ? 300ms : std::chrono::milliseconds(kComes)), c.verdict);
    search.EndPasswordCheck();
  }
}

// Known answer for the scramble key: the datagram exactly as it leaves the
// socket, and the unit's accepting reply as it arrives, both scrambled with
// the placeholder key outside the program:
//   python3 -c 'k=[0x5A,0x3C,0x91,0x07,0xE4,0x68,0x2B,0xD3,0x4F,0xA6,0x1D,0x72,0xC8]
//     d=b"1TCD"+bytes([4,0,0x14,0,1,0,0,0x7F,0,0,0,0,7,0,0,0,6])+b"123456"
//     r=b"1TCD"+bytes([3,2]+[0]*10+[1,0,0,0,1])
//     for b in (d,r): print(bytes(x^k[i%13] for i,x in enumerate(b)).hex())'
TEST_F(PasswordCheck, WireBytesForThePlaceholderScrambleKey) {
  if (!QV_PLACEHOLDER_SCRAMBLE_KEY)  // set from the configured key (cmake/Settings.cmake)
    GTEST_SKIP() << "the literal bytes are made for the placeholder scramble key; this build has another";
  const Bytes sent = {0x6B, 0x68, 0xD2, 0x43, 0xE0, 0x68, 0x3F, 0xD3, 0x4E, 0xA6, 0x1D, 0x0D, 0xC8, 0x5A,
                      0x3C, 0x91, 0x00, 0xE4, 0x68, 0x2B, 0xD5, 0x7E, 0x94, 0x2E, 0x46, 0xFD, 0x6C};
  const Bytes accept = {0x6B, 0x68, 0xD2, 0x43, 0xE7, 0x6A, 0x2B, 0xD3, 0x4F, 0xA6, 0x1D,
                        0x72, 0xC8, 0x5A, 0x3C, 0x91, 0x06, 0xE4, 0x68, 0x2B, 0xD2};
  CDeviceSearch search(Options());
  ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "123456", "", ""), 1);
  ASSERT_EQ(unit_.WaitReadable(20000), net::WaitResult::kReady);
  Bytes got(2048);
  net::Endpoint pc;
  const auto n = unit_.ReceiveFrom(got.data(), got.size(), &pc);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, sent);
  ASSERT_EQ(unit_.SendTo(accept.data(), accept.size(), pc), static_cast<std::ptrdiff_t>(accept.size()));
  EXPECT_EQ(AwaitVerdict(search, kComes), kPasswordAccepted);
  search.EndPasswordCheck();
}

TEST_F(PasswordCheck, AdminFormCarriesTheDefaultPasswordFirst) {
  CDeviceSearch search(Options());
  ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "ignored", "admin1", "SN-77"), 1);
  net::Endpoint pc;
  const Bytes got = ReceiveOne(unit_, &pc);
  const std::string def = settings::DEFAULT_DEVICE_PASSWORD;
  std::string payload = std::string(1, '\x06') + def + "\x06" "admin1" "\x05" "SN-77";
  ASSERT_EQ(got.size(), 20 + payload.size());
  EXPECT_EQ(got[16], payload.size());
  EXPECT_EQ(std::string(got.begin() + 20, got.end()), payload);
  search.EndPasswordCheck();
}

TEST_F(PasswordCheck, ForgedRepliesLeaveTheVerdictUnchanged) {
  CDeviceSearch search(Options());
  ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "wrong", "", ""), 1);
  net::Endpoint pc;
  ASSERT_FALSE(ReceiveOne(unit_, &pc).empty());
  net::Socket thirdHost = BoundUdp(kOtherHost);
  net::Socket otherPort = BoundUdp(kLoopback);  // same host, not the unit's port
  SendClear(thirdHost, Reply({1}), pc);
  SendClear(otherPort, Reply({1}), pc);
  EXPECT_EQ(AwaitVerdict(search, 300ms), kPasswordPending);
  SendClear(unit_, Reply({0}), pc);
  EXPECT_EQ(AwaitVerdict(search, kComes), kPasswordRefused);
  SendClear(thirdHost, Reply({1}), pc);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(search.PasswordResult(), kPasswordRefused);
  search.EndPasswordCheck();
}

TEST_F(PasswordCheck, NothingSentIsReportedAsNotStarted) {
  CDeviceSearch search(Options());
  EXPECT_EQ(search.SendPasswordUdp("not-an-address", "123456", "", ""), 0);
  EXPECT_EQ(search.SendPasswordUdp("127.0.0.1", std::string(255, 'p').c_str(), "", ""), 0);
  EXPECT_EQ(search.PasswordResult(), kPasswordPending);
  net::Endpoint pc;
  EXPECT_TRUE(ReceiveOne(unit_, &pc).empty());
}

// A second check without ending the first replaces its reader, and a check may
// be left running when the object goes away.
TEST_F(PasswordCheck, RepeatedChecksAndDestructionJoinTheReader) {
  for (int round = 0; round < 20; ++round) {
    CDeviceSearch search(Options());
    ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "123456", "", ""), 1);
    ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "123456", nullptr, nullptr), 1);
    net::Endpoint pc;
    ASSERT_FALSE(ReceiveOne(unit_, &pc).empty());
    ASSERT_FALSE(ReceiveOne(unit_, &pc).empty());
    SendClear(unit_, Reply({1}), pc);
    EXPECT_EQ(AwaitVerdict(search, kComes), kPasswordAccepted);
  }
}

// A late answer to a check that was replaced never decides the new one, and
// checks from two threads at once end cleanly, each with its own verdict.
TEST_F(PasswordCheck, AReplacedCheckKeepsItsVerdictToItself) {
  CDeviceSearch search(Options());
  ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "first", "", ""), 1);
  net::Endpoint first;
  ASSERT_FALSE(ReceiveOne(unit_, &first).empty());
  ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", "second", "", ""), 1);
  net::Endpoint second;
  ASSERT_FALSE(ReceiveOne(unit_, &second).empty());
  SendClear(unit_, Reply({1}), first);
  EXPECT_EQ(AwaitVerdict(search, 300ms), kPasswordPending);
  SendClear(unit_, Reply({0}), second);
  EXPECT_EQ(AwaitVerdict(search, kComes), kPasswordRefused);
  search.EndPasswordCheck();
  EXPECT_EQ(search.PasswordResult(), kPasswordPending);

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) search.PasswordResult();
  });
  auto checks = [&] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(search.SendPasswordUdp("127.0.0.1", "123456", "", ""), 1);
      search.EndPasswordCheck();
    }
  };
  std::thread other(checks);
  checks();
  other.join();
  done.store(true);
  reader.join();
}

}  // namespace
}  // namespace quorvex
