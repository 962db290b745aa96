// The simulator's web side: each archive fault as a client on the wire sees it.
#include "tools/basesim/http_side.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "tools/basesim/options.h"

namespace quorvex::basesim {
namespace {

// Sends one GET and reads until the server closes (or `limit` bytes).
std::string Get(const std::string& ip, std::uint16_t port, const std::string& path, std::size_t limit = 1 << 20,
                int receiveSeconds = 5) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  // With SO_RCVTIMEO set, a recv that waits longer than receiveSeconds returns -1 and ends the
  // read loop, so a server that never answers yields whatever arrived so far, possibly an empty
  // string.
  timeval tv{receiveSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    // The request has no Connection: close, so the read loop below ends only when the server
    // closes, the receive time-out fires or the limit is reached.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The limit is checked before each recv, so a reply can overrun it by up to 4095 bytes of the
    // last piece read.
    char buf[4096];
    ssize_t n;
    while (reply.size() < limit && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string BodyOf(const std::string& reply) {
  // The body is everything after the first blank line; a reply with no complete header, such as
  // the empty one from a stalled server, gives an empty body.
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

TEST(BasesimHttp, ArchiveFaultsAndKeyReplies) {
  std::mt19937_64 rng(std::random_device{}());
  // A random suffix keeps concurrent runs from sharing or deleting each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("qvx-http-" + std::to_string(rng()));
  std::filesystem::create_directories(root);
  // The archive is 5000 bytes, the length every case other than zero-length and page-404 announces
  // or sends in full.
  const std::string archive(5000, 'z');
  std::ofstream(root / "peerscope.zip", std::ios::binary) << archive;
  std::ofstream(root / "version.ini") << "[libinfo]\nversion=3.1\n";

  // Each fault's expected header and body size: short-body announces 5000 but sends 2500,
  // huge-length announces 3221225472 but sends 5000, and for page-404 the bare "Content-Length: "
  // only checks that some length header is present.
  struct Case {
    const char* fault;
    const char* lengthHeader;  // null: no Content-Length at all
    std::size_t bodySize;
  } cases[] = {
      {"none", "Content-Length: 5000", 5000},      {"no-length", nullptr, 5000},
      {"zero-length", "Content-Length: 0", 0},    {"short-body", "Content-Length: 5000", 2500},
      {"slow-body", "Content-Length: 5000", 5000}, {"page-404", "Content-Length: ", 0},
      {"huge-length", "Content-Length: 3221225472", 5000},
  };
  // The port is incremented before use, so the seven cases take 20301 to 20307, clear of the fixed
  // ports 20320 and 20322 used later.
  std::uint16_t port = 20300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<UnitConfig> units;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--bind", "127.44.30.1", "--discovery", "no", "--http", std::to_string(++port),
                              "--http-root", root.string(), "--http-fault", c.fault},
                             &units, &error))
        << error;
    units[0].passwordPort = 0;
    // The log callback discards every line.
    HttpSide side(units[0], [](const std::string&) {});
    ASSERT_TRUE(side.Open(&error)) << error;
    side.Start();
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = Get("127.44.30.1", port, "/peerscope.zip");
    // rfind with position 0 matches only at the start, so this checks that the reply begins with
    // the status line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    if (c.lengthHeader == nullptr) {
      EXPECT_EQ(reply.find("Content-Length"), std::string::npos);
    } else {
      EXPECT_NE(reply.find(c.lengthHeader), std::string::npos);
    }
    if (std::string(c.fault) == "page-404") {
      EXPECT_NE(BodyOf(reply).find("<title>404"), std::string::npos);
    } else {
      EXPECT_EQ(BodyOf(reply).size(), c.bodySize);
    }
    // Timed from before the request, so the server's slow sending must stretch the whole exchange
    // to at least 200 ms.
    if (std::string(c.fault) == "slow-body") {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
    // The rest of the web side is the same whatever the archive fault.
    EXPECT_EQ(BodyOf(Get("127.44.30.1", port, "/version.ini")), "[libinfo]\nversion=3.1\n");
    EXPECT_EQ(BodyOf(Get("127.44.30.1", port, "/lookback/key")), R"({"code":200,"data":"sim-token-0001"})");
    EXPECT_NE(Get("127.44.30.1", port, "/desktop_share.html?key=abc").find("200 OK"), std::string::npos);
    EXPECT_NE(Get("127.44.30.1", port, "/nothing").find("404 Not Found"), std::string::npos);
  }

  std::vector<UnitConfig> units;
  std::string error;
  // The no-marker key reply is expected to give code 503 while still carrying the configured token
  // T1.
  ASSERT_TRUE(ParseOptions({"--bind", "127.44.30.2", "--http", "20320", "--key-reply", "no-marker", "--key-token", "T1"},
                           &units, &error));
  HttpSide side(units[0], [](const std::string&) {});
  ASSERT_TRUE(side.Open(&error)) << error;
  side.Start();
  EXPECT_EQ(BodyOf(Get("127.44.30.2", 20320, "/lookback/key")), R"({"code":503,"data":"T1"})");
  // Each option set must be rejected: port 0, a non-numeric port, an unknown fault and an unknown
  // key-reply value.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--http", "0"}, {"--http", "x"}, {"--http-fault", "odd"}, {"--key-reply", "maybe"}}) {
    EXPECT_FALSE(ParseOptions(bad, &units, &error)) << bad[0] << " " << bad[1];
  }
  // Reached only when every ASSERT above passed; an earlier failure leaves the temporary folder
  // behind.
  std::filesystem::remove_all(root);
}

// A server that takes every request and never answers: the client hears
// nothing, and the simulator's stop still ends at once.
TEST(BasesimHttp, StallAnswersNothingAndStopsPromptly) {
  std::vector<UnitConfig> units;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--bind", "127.44.30.3", "--discovery", "no", "--http", "20322", "--http-fault", "stall"},
                           &units, &error))
      << error;
  units[0].passwordPort = 0;
  // The log callback counts lines containing " GET ", which shows that a request arrived even
  // though no reply is ever sent.
  std::atomic<int> requests{0};
  auto side = std::make_unique<HttpSide>(units[0], [&requests](const std::string& line) {
    if (line.find(" GET ") != std::string::npos) requests.fetch_add(1);
  });
  ASSERT_TRUE(side->Open(&error)) << error;
  side->Start();
  for (const char* path : {"/version.ini", "/peerscope.zip", "/lookback/key"}) {
    SCOPED_TRACE(path);
    // Get gives up after its 5-s receive time-out with what came: nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get("127.44.30.3", 20322, path), "");
    // A lower bound of 4 s against the 5-s time-out shows the client waited for a reply rather
    // than being closed on.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  // A client still connected does not hold the stop. It stays until its
  // long receive time-out: a stop that waited for it would take most of that,
  // which no stall of a loaded machine comes near.
  constexpr int kHolderSeconds = 30;
  std::thread holder([] { Get("127.44.30.3", 20322, "/peerscope.zip", 1 << 20, kHolderSeconds); });
  // Waits up to 20 s for the fourth GET, three from the loop plus the holder's, so the stop below
  // starts while the holder is connected and unanswered.
  const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (requests.load() < 4 && std::chrono::steady_clock::now() < asked) std::this_thread::yield();
  EXPECT_EQ(requests.load(), 4);
  const auto stopping = std::chrono::steady_clock::now();
  // Destroying the HttpSide stops it; this must take less than 15000 ms, half of the holder's
  // time-out.
  side.reset();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping).count(),
            kHolderSeconds * 1000 / 2);
  // The holder returns when the stopped server closes its connection or after its 30-s time-out.
  holder.join();
}

}  // namespace
}  // namespace quorvex::basesim
