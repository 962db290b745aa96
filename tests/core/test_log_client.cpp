#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/log_client.h"
#include "support/frame_listener.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FrameListener;

// Generous: what each wait expects happens at once unless the machine is
// starved; only a hang runs into it.
constexpr auto kDeadline = 30s;

TEST(LogFrame, BytesAndLineFormat) {
  const auto frame = FrameLogLine("hello");
  const std::vector<std::uint8_t> expected = {
      0x23, 0x48, 0x06, 0x00,  // marker
      0x00, 0x05,              // length, big-endian
      'h',  'e',  'l',  'l', 'o'};
  EXPECT_EQ(frame, expected);

  const std::string long300(300, 'y');
  const auto big = FrameLogLine(long300);
  EXPECT_EQ(big[4], 0x01);  // 300 = 0x012C, high byte first
  EXPECT_EQ(big[5], 0x2C);
  EXPECT_EQ(big.size(), 306u);

  // Hour and seconds padded with a space, the rest with zeros.
  EXPECT_EQ(FormatLogLine({2026, 3, 4, 5, 6, 7, 8}, "m"), "2026/03/04  5:06: 7.008 m");
  EXPECT_EQ(FormatLogLine({2026, 12, 31, 23, 59, 59, 999}, ""), "2026/12/31 23:59:59.999 ");
}

// Produces a line the way LogPrint does: reconnect when the link is down.
bool Produce(CLogClient& client, const std::string& line) {
  if (!client.IsConnected() && !client.Connect("127.0.0.1")) return false;
  client.Send(line);
  return true;
}

TEST(CLogClient, DeliversFramesInOrder) {
  FrameListener listener;
  ASSERT_TRUE(listener.ok());
  CLogClient client(listener.port());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Produce(client, "line " + std::to_string(i)));
  ASSERT_TRUE(listener.Accept(kDeadline));
  for (int i = 0; i < 50; ++i) {
    auto f = listener.ReadFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text, "line " + std::to_string(i));
  }
}

TEST(CLogClient, NoListenerDropsTheLine) {
  std::uint16_t port = 0;
  {
    FrameListener gone;
    port = gone.port();
  }
  CLogClient client(port);
  EXPECT_FALSE(client.Connect("127.0.0.1"));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.Connect("not an address"));
}

TEST(CLogClient, ReconnectsAfterTheViewerRestarts) {
  auto listener = std::make_unique<FrameListener>();
  ASSERT_TRUE(listener->ok());
  const std::uint16_t port = listener->port();
  CLogClient client(port);

  ASSERT_TRUE(Produce(client, "first"));
  ASSERT_TRUE(listener->Accept(kDeadline));
  ASSERT_EQ(listener->ReadFrame()->text, "first");

  // The viewer goes away: within a few lines the sender notices and the link drops.
  listener.reset();
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (client.IsConnected() && std::chrono::steady_clock::now() < deadline) {
    Produce(client, "lost");
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(client.IsConnected());
  EXPECT_FALSE(Produce(client, "nobody listens"));  // each line tries to connect

  listener = std::make_unique<FrameListener>(port);
  ASSERT_TRUE(listener->ok());
  ASSERT_TRUE(Produce(client, "after restart"));
  ASSERT_TRUE(listener->Accept(kDeadline));
  // Lines queued before the failure may come first; the new one must arrive.
  for (;;) {
    auto f = listener->ReadFrame();
    ASSERT_TRUE(f);
    if (f->text == "after restart") break;
    EXPECT_EQ(f->text, "lost");
  }
}

TEST(CLogClient, TeardownWithAStalledViewerDoesNotHang) {
  FrameListener listener;
  ASSERT_TRUE(listener.ok());
  auto client = std::make_unique<CLogClient>(listener.port());
  ASSERT_TRUE(client->Connect("127.0.0.1"));
  ASSERT_TRUE(listener.Accept(kDeadline));
  // Never read: the socket buffers fill, the sender blocks in a write, and the
  // queue meets its bound.
  const std::string line(4096, 'z');
  for (std::size_t i = 0; i < 3 * CLogClient::kMaxQueuedLines; ++i) client->Send(line);
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (client->DroppedLines() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(client->DroppedLines(), 0u);
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
}

}  // namespace
}  // namespace quorvex
