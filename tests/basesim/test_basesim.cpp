// The simulator: its command line, the bytes it answers with (checked against
// the PC side's parser) and its password modes against the PC side's check.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "link/net/device_search.h"
#include "link/net/discovery_wire.h"
#include "link/shared/net_socket.h"
#include "quorvex/build_settings.h"
#include "link/shared/device_cmd_wire.h"
#include "link/device_manager/device_manage.h"
#include "tools/basesim/discovery.h"
#include "tools/basesim/link_side.h"
#include "tools/basesim/options.h"
#include "tools/basesim/password.h"
#include "tools/basesim/simulator.h"

namespace quorvex::basesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// How long what must come may take: a deadline for a loaded machine, never
// waited out when the code works.
constexpr auto kComes = std::chrono::seconds(20);

// The PC side's verdict: one that must come, within kComes; none (pending),
// still none a while after the unit had the datagram.
std::int32_t AwaitVerdict(const CDeviceSearch& search, std::int32_t expected) {
  // An expected pending verdict waits only 300 ms, enough to show that no answer followed the
  // datagram. Any other expected verdict polls every 5 ms up to kComes and returns as soon as the
  // result leaves pending.
  const auto end = std::chrono::steady_clock::now() +
                   (expected == kPasswordPending ? std::chrono::milliseconds(300) : kComes);
  while (search.PasswordResult() == kPasswordPending && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return search.PasswordResult();
}

TEST(BasesimOptions, EachBindStartsAUnitThatInheritsWhatCameBefore) {
  std::vector<UnitConfig> units;
  std::string error;
  ASSERT_TRUE(ParseOptions({}, &units, &error));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].bindAddress, "0.0.0.0");
  EXPECT_EQ(units[0].answer, 514);

  ASSERT_TRUE(ParseOptions({"--room", "A", "--password", "111111", "--bind", "10.0.0.1", "--bind", "10.0.0.2",
                            "--room", "B", "--answer", "516", "--id", "X", "--password-mode", "silent",
                            "--capabilities", "0x10"},
                           &units, &error))
      << error;
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].bindAddress, "10.0.0.1");
  EXPECT_EQ(units[0].room, "A");
  EXPECT_EQ(units[0].answer, 514);
  EXPECT_EQ(units[1].bindAddress, "10.0.0.2");
  EXPECT_EQ(units[1].room, "B");
  EXPECT_EQ(units[1].password, "111111");
  EXPECT_EQ(units[1].identity, "X");
  EXPECT_EQ(units[1].capabilities, 0x10u);
  EXPECT_EQ(units[1].passwordMode, PasswordMode::kSilent);
}

// Each line must be refused with a message. The cases are a missing value, an unknown option,
// answer 515 (the tests accept 514 and 516), an unknown mode, an address that does not parse, a
// number with trailing characters and a 128-character room name.
TEST(BasesimOptions, BadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {"--room"}, {"--frobnicate", "1"}, {"--answer", "515"}, {"--password-mode", "maybe"},
      {"--bind", "not-an-address"}, {"--capabilities", "12x"}, {"--room", std::string(128, 'r')},
  };
  for (const auto& args : bad) {
    std::vector<UnitConfig> units;
    std::string error;
    EXPECT_FALSE(ParseOptions(args, &units, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(BasesimDiscovery, AnnouncementBytesAndThePcReadsThem) {
  UnitConfig unit;
  unit.room = "Rm";
  unit.text2 = "t";
  unit.password = "1";
  unit.capabilities = 0x0A0B0C0D;
  const Bytes info = {
      '1', 'T', 'C', 'D', 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x0B, 0, 0, 0,              // payload 8 + 3
      0x02, 0x01, 0x01, 0x00,     // L1, L2, password flag, L3
      0x0D, 0x0C, 0x0B, 0x0A,     // capabilities
      'R', 'm', 't',
  };
  // The length word at byte 16 is 8 fixed bytes plus the texts: 8 + 2 ("Rm") + 1 ("t") = 11, or
  // 0x0B. Capabilities are laid out low byte first.
  EXPECT_EQ(BuildAnnouncement(unit), info);

  // Setting answer 516 and an identity adds 4 bytes, so the length at byte 16 rises from 0x0B to
  // 0x0F and the PC's parser reads the identity back as szDeviceId.
  unit.answer = 516;
  unit.identity = "ID7";
  const Bytes update = BuildAnnouncement(unit);
  ASSERT_EQ(update.size(), info.size() + 4);
  EXPECT_EQ(update[4], 0x04);
  EXPECT_EQ(update[16], 0x0F);
  DeviceInfo parsed;
  ASSERT_EQ(ParseAnnouncement(update.data(), update.size(), &parsed), AnnouncementStatus::kOk);
  EXPECT_STREQ(parsed.szRoomName, "Rm");
  EXPECT_STREQ(parsed.szAnnounceText2, "t");
  EXPECT_EQ(parsed.bPasswordRequired, 1);
  EXPECT_EQ(parsed.dwCapabilities, 0x0A0B0C0Du);
  EXPECT_STREQ(parsed.szDeviceId, "ID7");

  // A request built with the dongle client kind is recognised and gives that kind back. An
  // announcement is not taken for a search request.
  std::uint16_t kind = 0;
  EXPECT_TRUE(IsSearchRequest(BuildSearchRequest(kClientKindWithDongle), &kind));
  EXPECT_EQ(kind, kClientKindWithDongle);
  EXPECT_FALSE(IsSearchRequest(info, &kind));
}

// The address comes out as 0x0A010203 for 10.1.2.3. The first string is the default device
// password, not the "pw" passed in, followed by the admin password and the serial.
TEST(BasesimPassword, ReadsThePcDatagramAndRejectsBrokenOnes) {
  Bytes datagram;
  ASSERT_TRUE(BuildPasswordDatagram(20, net::Ipv4FromOctets(10, 1, 2, 3), "pw", "adm", "SN", &datagram));
  PasswordRequest request;
  ASSERT_TRUE(ParsePasswordRequest(datagram, &request));
  EXPECT_EQ(request.pcAddress, 0x0A010203u);
  ASSERT_EQ(request.strings.size(), 3u);
  EXPECT_EQ(request.strings[0], settings::DEFAULT_DEVICE_PASSWORD);
  EXPECT_EQ(request.strings[1], "adm");
  EXPECT_EQ(request.strings[2], "SN");

  // Dropping the last byte, or making byte 20 claim 200, leaves the datagram unable to hold what
  // it declares, and both are refused.
  Bytes truncated = datagram;
  truncated.pop_back();
  EXPECT_FALSE(ParsePasswordRequest(truncated, &request));
  Bytes longString = datagram;
  longString[20] = 200;
  EXPECT_FALSE(ParsePasswordRequest(longString, &request));
}

// A single string is compared with the unit password. With two or more, the first must be the
// default device password and the second the admin password, and a third string (the serial) does
// not change the verdict. No strings is refused. A unit with no password accepts anything.
TEST(BasesimPassword, CredentialTable) {
  UnitConfig unit;
  unit.password = "246810";
  unit.adminPassword = "adm";
  const std::string def = settings::DEFAULT_DEVICE_PASSWORD;
  struct Case {
    std::vector<std::string> strings;
    bool accepted;
  } cases[] = {
      {{"246810"}, true},          {{"135790"}, false},          {{def, "adm"}, true},
      {{def, "adm", "SN"}, true},  {{def, "nope"}, false},      {{"246810", "adm"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    PasswordRequest request;
    request.strings = c.strings;
    EXPECT_EQ(CredentialsMatch(unit, request), c.accepted) << c.strings.size();
  }
  UnitConfig open;
  PasswordRequest any;
  any.strings = {"whatever"};
  EXPECT_TRUE(CredentialsMatch(open, any));
}

// A connected PC's password check as it goes on the link, scrambled: built by
// the PC side, passwords beyond the head's 12 payload bytes in extra bytes.
Bytes LinkCheckWire(const char* password, const char* admin, const char* serial = "SN0042") {
  // Fills the PC side's DeviceInfo and lets CDeviceManage::TcpPasswordPayload lay out the payload,
  // so the unit's check is tested against the PC's own format.
  DeviceInfo target{};
  std::snprintf(target.szPassword, sizeof target.szPassword, "%s", password);
  std::snprintf(target.szAdminPassword, sizeof target.szAdminPassword, "%s", admin);
  std::snprintf(target.szDongleSerial, sizeof target.szDongleSerial, "%s", serial);
  const Bytes payload = CDeviceManage::TcpPasswordPayload(target);
  return EncodeLinkPacket(
      BuildCommand(CMD_PC2TCR_VERIFY_PASSWORD, CMD_KIND_REQUEST, 7, payload.data(), payload.size()));
}

// What the unit reads off the link: the head and its extra bytes, in clear.
Bytes ClearOnTheLink(const Bytes& wire) {
  // Splits the wire into its head and the bytes after kCmdHeadSize, decodes them and serialises
  // the record again in clear. Trimming to the wire's length keeps the extra bytes and drops
  // anything the record holds beyond them.
  const CmdBytes all = SerializeCmdRecord(DecodeLinkPacket(wire.data(), Bytes(wire.begin() + kCmdHeadSize, wire.end())));
  return Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(wire.size()));
}

// A 14-character password must match in full. "123456789012" fills the head's 12 bytes exactly and
// is still refused, which shows that the extra bytes are compared. The admin password counts only
// with an empty password and only when the unit has one. The 30-character serial does not change
// the verdict.
TEST(BasesimPassword, LinkCheckTable) {
  UnitConfig unit;
  unit.password = "246810";
  unit.adminPassword = "adm";
  UnitConfig noAdmin = unit;
  noAdmin.adminPassword.clear();
  UnitConfig open, unchecked = unit;
  unchecked.passwordChecks = "none";
  // Longer than the head carries: the rest comes in extra bytes.
  UnitConfig longPassword = unit;
  longPassword.password = "12345678901234";
  struct Case {
    const UnitConfig* unit;
    const char* password;
    const char* admin;
    const char* serial;
    bool accepted;
  } cases[] = {
      {&unit, "246810", "", "SN0042", true},
      {&unit, "135790", "", "SN0042", false},
      {&unit, "", "", "SN0042", false},
      {&unit, "246810", "adm", "SN0042", true},
      {&unit, "", "nope", "SN0042", false},
      {&unit, "", "ad", "SN0042", false},
      {&unit, "", "adm", "0123456789ABCDEFGHIJKLMNOPQRST", true},
      {&noAdmin, "", "adm", "SN0042", false},
      {&open, "", "", "SN0042", true},
      {&unchecked, "x", "", "SN0042", true},
      {&longPassword, "12345678901234", "", "SN0042", true},
      {&longPassword, "1234567890123", "", "SN0042", false},
      {&longPassword, "123456789012", "", "SN0042", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkPasswordAccepted(*c.unit, ClearOnTheLink(LinkCheckWire(c.password, c.admin, c.serial))), c.accepted)
        << c.password << "/" << c.admin << "/" << c.serial;
  }
}

// Reads `n` bytes within `timeoutMs`.
bool ReadWithin(int fd, std::uint8_t* out, std::size_t n, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (std::size_t got = 0; got < n;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// A PC's command connection to the unit's link (TCP 20000); -1 when refused.
int ConnectToLink(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(20000);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends one command and reads the unit's reply to it (the unit's keep-alives
// may come first); the reply's kind is 0 when none came.
DeviceCmdRecord SendAndReadReply(int fd, const Bytes& wire, std::uint8_t code) {
  // kind 0 marks that no reply came, since replies are recognised by kind 2.
  DeviceCmdRecord reply;
  reply.kind = 0;
  if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) return reply;
  // At most 16 packets are read, skipping keep-alives and other packets, until a kind-2 packet
  // answers code. A timeout or a broken packet stops the loop with the empty reply.
  for (int packets = 0; packets < 16; ++packets) {
    std::uint8_t head[kCmdHeadSize];
    if (!ReadWithin(fd, head, sizeof head, 5000)) break;
    std::uint8_t kind = 0;
    std::uint16_t extra = 0;
    PeekLinkHead(head, &kind, &extra);
    // A larger extra count is taken as a broken stream rather than sizing tail from it.
    if (extra > kCmdMaxExtra) break;
    Bytes tail(extra);
    if (extra != 0 && !ReadWithin(fd, tail.data(), extra, 5000)) break;
    const DeviceCmdRecord packet = DecodeLinkPacket(head, tail);
    if (packet.kind == 2 && packet.answered == code) return packet;
  }
  return reply;
}

// The unit answers the check on its command link with its own verdict, not a
// fixed yes: byte 8 of its reply to code 25.
TEST(BasesimPassword, LinkAnswersThePasswordCheckWithItsVerdict) {
  UnitConfig unit;
  unit.bindAddress = "127.44.3.2";
  unit.link = true;
  unit.password = "246810";
  unit.adminPassword = "adm";
  LinkSide link(unit, [](const std::string&) {});
  std::string error;
  ASSERT_TRUE(link.Open(&error)) << error;
  link.Start();
  // Each link test binds its own address, so listeners on the fixed port 20000 in different tests
  // do not collide.
  const int fd = ConnectToLink(unit.bindAddress);
  ASSERT_GE(fd, 0);
  const struct {
    const char* password;
    const char* admin;
    int verdict;
  } checks[] = {{"246810", "", 1}, {"135790", "", 0}, {"", "adm", 1}, {"", "nope", 0}};
  for (const auto& c : checks) {
    SCOPED_TRACE(std::string(c.password) + "/" + c.admin);
    const DeviceCmdRecord reply =
        SendAndReadReply(fd, LinkCheckWire(c.password, c.admin), CMD_PC2TCR_VERIFY_PASSWORD);
    ASSERT_EQ(reply.kind, 2);
    // The first payload byte is the unit's verdict: 1 when accepted, 0 when refused.
    EXPECT_EQ(reply.payload[0], c.verdict);
  }
  ::close(fd);
  link.Stop();
}

// A refusal asked for once takes the next reply only; the unit tells when
// each command of a code came.
TEST(BasesimLink, OneRefusalAndTheTimesOfACommand) {
  UnitConfig unit;
  unit.bindAddress = "127.44.3.4";
  unit.link = true;
  LinkSide link(unit, [](const std::string&) {});
  std::string error;
  ASSERT_TRUE(link.Open(&error)) << error;
  link.Start();
  // Only "once" is taken as a count. "twice" is refused and leaves no refusal queued.
  EXPECT_EQ(link.Control("reply 7 0 twice"), "error");
  // The loop then sees result 0 on the first SET_NAME reply and 1 on the two after it.
  ASSERT_EQ(link.Control("reply 7 0 once"), "ok");
  EXPECT_EQ(link.Control("command-times 7"), "times 0");
  const int fd = ConnectToLink(unit.bindAddress);
  ASSERT_GE(fd, 0);
  const std::uint8_t name[] = {'P', 'C'};
  const Bytes wire = EncodeLinkPacket(BuildCommand(CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, 7, name, sizeof name));
  for (const int expected : {0, 1, 1}) {
    const DeviceCmdRecord reply = SendAndReadReply(fd, wire, CMD_PC2TCR_SET_NAME);
    ASSERT_EQ(reply.kind, 2);
    EXPECT_EQ(reply.code, expected);  // the result byte
  }
  const std::string times = link.Control("command-times 7");
  // Three commands were sent, so the answer starts with "times 3 " followed by their times.
  EXPECT_EQ(times.rfind("times 3 ", 0), 0u) << times;
  EXPECT_EQ(link.Control("command-times 8"), "times 0");
  const std::string last = link.Control("last-command 7");
  EXPECT_EQ(last.rfind("got ", 0), 0u);
  // Skips "got " and 8 bytes written as 16 hex digits, to reach the payload's first two bytes.
  EXPECT_EQ(last.substr(4 + 2 * 8, 4), "5043") << last;  // the payload "PC"
  EXPECT_EQ(link.Control("last-command 8"), "none");
  ::close(fd);
  link.Stop();
}

// A query a PC leaves unanswered takes the wait set on the control channel,
// not the default's 20 s.
TEST(BasesimLink, AnswerWaitShortensAnUnansweredQuery) {
  UnitConfig unit;
  unit.bindAddress = "127.44.3.5";
  unit.link = true;
  LinkSide link(unit, [](const std::string&) {});
  std::string error;
  ASSERT_TRUE(link.Open(&error)) << error;
  link.Start();
  // A missing, negative, above-600000 or non-numeric wait is refused.
  for (const char* bad : {"answer-wait", "answer-wait -1", "answer-wait 600001", "answer-wait soon"})
    EXPECT_EQ(link.Control(bad), "error") << bad;
  const int fd = ConnectToLink(unit.bindAddress);
  ASSERT_GE(fd, 0);
  // A reply: the unit has taken this connection, so the query goes out on it.
  const std::uint8_t name[] = {'P', 'C'};
  ASSERT_EQ(SendAndReadReply(fd, EncodeLinkPacket(BuildCommand(CMD_PC2TCR_SET_NAME, CMD_KIND_REQUEST, 7, name, sizeof name)),
                             CMD_PC2TCR_SET_NAME)
                .kind,
            2);
  // With a 300 ms wait, the unanswered query returns none long before the default 20 s.
  ASSERT_EQ(link.Control("answer-wait 300"), "ok");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Control("query 3"), "none");
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(tookMs, 10000);  // a deadline, not a pace
  bool sent = false;
  // The query must also have gone out on the connection. Up to 16 packets are read past
  // keep-alives to find it.
  for (int packets = 0; packets < 16 && !sent; ++packets) {
    std::uint8_t head[kCmdHeadSize];
    if (!ReadWithin(fd, head, sizeof head, 5000)) break;
    std::uint8_t kind = 0;
    std::uint16_t extra = 0;
    PeekLinkHead(head, &kind, &extra);
    ASSERT_LE(extra, kCmdMaxExtra);
    Bytes tail(extra);
    if (extra != 0) {
      ASSERT_TRUE(ReadWithin(fd, tail.data(), extra, 5000));
    }
    const DeviceCmdRecord packet = DecodeLinkPacket(head, tail);
    sent = packet.kind == CMD_KIND_QUERY && packet.code == 3;
  }
  EXPECT_TRUE(sent) << "the query never reached the PC";
  EXPECT_EQ(link.Control("answer-wait 0"), "ok");
  ::close(fd);
  link.Stop();
}

// The PC side's check against the simulator on loopback, one mode at a time.
TEST(BasesimPassword, ModesAgainstThePcSide) {
  // Each UDP mode as the PC's CDeviceSearch judges it. Accept checks the password, refuse and
  // malformed both end as refused, and silent leaves the verdict pending.
  struct Case {
    PasswordMode mode;
    const char* password;
    std::int32_t verdict;
  } cases[] = {
      {PasswordMode::kAccept, "246810", kPasswordAccepted}, {PasswordMode::kAccept, "000001", kPasswordRefused},
      {PasswordMode::kRefuse, "246810", kPasswordRefused},  {PasswordMode::kMalformed, "246810", kPasswordRefused},
      {PasswordMode::kSilent, "246810", kPasswordPending},
  };
  for (const auto& c : cases) {
    UnitConfig unit;
    unit.bindAddress = "127.0.0.1";
    unit.password = "246810";
    unit.passwordMode = c.mode;
    // Port 0 lets the responder bind a free port, which is read back with Port().
    unit.passwordPort = 0;
    std::mutex linesLock;
    std::vector<std::string> lines;
    PasswordResponder responder(unit, [&](const std::string& line) {
      std::lock_guard<std::mutex> lock(linesLock);
      lines.push_back(line);
    });
    std::string error;
    ASSERT_TRUE(responder.Open(&error)) << error;
    EventLoop loop;
    responder.Register(loop);
    std::atomic<bool> stop{false};
    // The loop serves on its own thread until stop is set. The thread is joined before lines is
    // read without the lock.
    std::thread serve([&] { loop.Run(stop); });

    CDeviceSearch::Options options;
    options.passwordPort = responder.Port();
    CDeviceSearch search(options);
    ASSERT_EQ(search.SendPasswordUdp("127.0.0.1", c.password, "", ""), 1);
    // The unit logs a datagram after its answer, if any: a silent unit's
    // verdict is judged once it had the datagram, and its line is there.
    const auto logged = std::chrono::steady_clock::now() + kComes;
    auto count = [&] {
      std::lock_guard<std::mutex> lock(linesLock);
      return lines.size();
    };
    // The unit logs after answering, so once the line is there, a verdict still pending means no
    // answer was sent.
    while (count() == 0 && std::chrono::steady_clock::now() < logged)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(AwaitVerdict(search, c.verdict), c.verdict);
    search.EndPasswordCheck();
    stop.store(true);
    serve.join();
    // Exactly one line per datagram, naming the sender's address and the string count.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("head-address=127.0.0.1 strings=1"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(c.password), std::string::npos) << "a credential in the output";
  }
}


// link comes out true although no --link was given. --control, --output, --fault and
// --tcp-password-mode are stored as given.
TEST(BasesimLink, LinkOptions) {
  std::vector<UnitConfig> units;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--bind", "127.0.0.9", "--discovery", "no", "--control", "20099", "--output", "/tmp/x",
                            "--fault", "split", "--tcp-password-mode", "silent"},
                           &units, &error))
      << error;
  ASSERT_EQ(units.size(), 1u);
  EXPECT_FALSE(units[0].discovery);
  EXPECT_TRUE(units[0].link);
  EXPECT_EQ(units[0].controlPort, 20099);
  EXPECT_EQ(units[0].outputDir, "/tmp/x");
  EXPECT_EQ(units[0].fault, "split");
  EXPECT_EQ(units[0].tcpPasswordMode, "silent");
  const std::vector<std::vector<std::string>> bad = {
      {"--fault", "sometimes"}, {"--control", "0"}, {"--control", "70000"},
      {"--tcp-password-mode", "maybe"}, {"--link", "1"}, {"--discovery", "off"},
  };
  // --link and --discovery accept only yes or no. Control ports 0 and 70000 are refused, as are an
  // unknown fault and an unknown TCP mode.
  for (const auto& args : bad) EXPECT_FALSE(ParseOptions(args, &units, &error)) << args[0] << " " << args[1];
}

// The unit's packets as the PC side reads them.
TEST(BasesimLink, UnitPacketsReadByThePcSide) {
  const Bytes payload = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'};
  const Bytes wire = ScrambleLinkPacket(UnitPacket(9, 3, 16, payload));
  // 23 bytes is a 20-byte head carrying 12 payload bytes plus 3 extra bytes, which is how
  // PeekLinkHead reports a 15-byte payload.
  ASSERT_EQ(wire.size(), 23u);
  std::uint8_t kind = 0;
  std::uint16_t extra = 0;
  PeekLinkHead(wire.data(), &kind, &extra);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(extra, 3);
  const DeviceCmdRecord r = DecodeLinkPacket(wire.data(), Bytes(wire.begin() + 20, wire.end()));
  EXPECT_EQ(r.sender, 9);
  EXPECT_EQ(r.code, 16);
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.begin() + 15), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(r.payload[15], 0);

  Bytes parsed;
  // ToHex and FromHex round-trip the bytes. An odd number of digits is refused.
  EXPECT_TRUE(FromHex(ToHex(wire), &parsed));
  EXPECT_EQ(parsed, wire);
  EXPECT_FALSE(FromHex("abc", &parsed));
}

// With no PC connected, query and hello answer none, and udp is an error because no PC port is
// known yet. stats shows zero connections. A bad fault, a bad pwd and unknown commands give error.
TEST(BasesimLink, ControlCommandsWithoutAPc) {
  UnitConfig unit;
  unit.bindAddress = "127.44.3.1";
  unit.link = true;
  LinkSide link(unit, [](const std::string&) {});
  std::string error;
  ASSERT_TRUE(link.Open(&error)) << error;
  link.Start();
  EXPECT_EQ(link.Control("query 3"), "none");  // nobody connected
  EXPECT_EQ(link.Control("hello"), "none");
  EXPECT_EQ(link.Control("udp 00"), "error");  // no PC port known yet
  EXPECT_EQ(link.Control("fault sometimes"), "error");
  EXPECT_EQ(link.Control("fault split"), "ok");
  EXPECT_EQ(link.Control("pwd maybe"), "error");
  EXPECT_EQ(link.Control("frobnicate"), "error");
  EXPECT_EQ(link.Control("stats").rfind("connections=0 ", 0), 0u);
  link.Stop();
}

enum class Connect { kConnected, kRefused, kTimedOut };

// A connect with the PC's 2000 ms time-out to the unit's TCP password port:
// the outcome tells a port that answers from one that drops the connect.
Connect TryPasswordConnect(const std::string& address) {
  // The connect is non-blocking, so the 2000 ms poll sets the limit. A port that drops the connect
  // times out, and a refusal shows up through SO_ERROR. A connect that completes at once stays
  // kConnected.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(20006);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  Connect result = Connect::kConnected;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::poll(&p, 1, 2000) == 0) result = Connect::kTimedOut;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) result = Connect::kRefused;
  }
  ::close(fd);
  return result;
}

// Which checks a unit has and how its TCP password port behaves: what the PC
// sees in the announcement, on connecting to 20006 and on the UDP check.
TEST(BasesimPassword, ChecksAndTcpPortBehaviours) {
  struct Case {
    const char* checks;
    const char* tcpMode;
    std::uint8_t announced;
    Connect connect;
    std::int32_t udpVerdict;  // wrong password on the UDP check
  } cases[] = {
      {"both", "accept", 1, Connect::kConnected, kPasswordRefused},
      {"none", "accept", 0, Connect::kConnected, kPasswordAccepted},
      {"udp", "accept", 1, Connect::kRefused, kPasswordRefused},
      {"tcp", "accept", 1, Connect::kConnected, kPasswordPending},
      {"both", "closed", 1, Connect::kRefused, kPasswordRefused},
      {"both", "drop", 1, Connect::kTimedOut, kPasswordRefused},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.checks) + " " + c.tcpMode);
    // A fresh address for each case, so the fixed ports of one case's LinkSide never clash with
    // those of the next.
    const std::string address = "127.44.6." + std::to_string(++n);
    std::vector<UnitConfig> units;
    std::string error;
    // --password-checks chooses which checks the unit has, and --tcp-password-mode chooses how
    // port 20006 behaves.
    ASSERT_TRUE(ParseOptions({"--bind", address, "--discovery", "no", "--link", "yes", "--password", "246810",
                              "--password-checks", c.checks, "--tcp-password-mode", c.tcpMode},
                             &units, &error))
        << error;
    UnitConfig unit = units[0];
    unit.passwordPort = 0;
    // Byte 22 is the password flag in the layout shown in AnnouncementBytesAndThePcReadsThem. It
    // is 0 only when the checks are none.
    EXPECT_EQ(BuildAnnouncement(unit)[22], c.announced);

    LinkSide link(unit, [](const std::string&) {});
    ASSERT_TRUE(link.Open(&error)) << error;
    link.Start();
    EXPECT_EQ(TryPasswordConnect(address), c.connect);
    // The unit's other ports are unaffected.
    EXPECT_EQ(link.Control("stats").rfind("connections=0 ", 0), 0u);
    EXPECT_EQ(link.Control("pwd drop"), "error");  // only at start
    link.Stop();

    PasswordResponder responder(unit, [](const std::string&) {});
    ASSERT_TRUE(responder.Open(&error)) << error;
    EventLoop loop;
    responder.Register(loop);
    std::atomic<bool> stop{false};
    std::thread serve([&] { loop.Run(stop); });
    CDeviceSearch::Options options;
    options.passwordPort = responder.Port();
    CDeviceSearch search(options);
    ASSERT_EQ(search.SendPasswordUdp(address.c_str(), "000001", "", ""), 1);
    EXPECT_EQ(AwaitVerdict(search, c.udpVerdict), c.udpVerdict);
    search.EndPasswordCheck();
    stop.store(true);
    serve.join();
  }
  std::vector<UnitConfig> units;
  std::string error;
  // "some" is not one of the accepted check sets.
  EXPECT_FALSE(ParseOptions({"--password-checks", "some"}, &units, &error));
}

// Several units in one simulator at once, each with what its own options say
// (a later unit inherits the earlier unit's options unless it sets its own).
TEST(BasesimPassword, SeveralUnitsKeepTheirOwnBehaviour) {
  std::vector<UnitConfig> units;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--discovery", "no", "--link", "yes", "--password", "246810", "--bind", "127.44.6.11",
                            "--room", "Closed", "--tcp-password-mode", "closed", "--bind", "127.44.6.12", "--room",
                            "Open", "--password-checks", "none", "--bind", "127.44.6.13", "--room", "Inherits"},
                           &units, &error))
      << error;
  ASSERT_EQ(units.size(), 3u);
  // Unit 2 takes "none" from unit 1 and "closed" from unit 0, each set before its --bind.
  EXPECT_EQ(units[2].passwordChecks, "none");
  EXPECT_EQ(units[2].tcpPasswordMode, "closed");
  // Changed after parsing, so the simulator uses each UnitConfig as given. Unit 2 keeps "closed".
  units[1].tcpPasswordMode = "accept";
  BaseSimulator simulator(units, [](const std::string&) {});
  ASSERT_TRUE(simulator.Open(&error)) << error;
  // Each unit's password port follows its own mode. Units 11 and 13 are closed and refuse, while
  // unit 12 accepts the connect.
  EXPECT_EQ(TryPasswordConnect("127.44.6.11"), Connect::kRefused);
  EXPECT_EQ(TryPasswordConnect("127.44.6.12"), Connect::kConnected);
  EXPECT_EQ(TryPasswordConnect("127.44.6.13"), Connect::kRefused);
  EXPECT_EQ(BuildAnnouncement(units[0])[22], 1);
  // Unit 1's checks of "none" clear the announced password flag, while unit 0 keeps it set.
  EXPECT_EQ(BuildAnnouncement(units[1])[22], 0);
}

}  // namespace
}  // namespace quorvex::basesim
