// Discovery and password datagrams byte for byte, the answer table, and what
// the search keeps of the answers it receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "link/net/device_search.h"
#include "link/net/discovery_wire.h"
#include "link/shared/net_socket.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a with the characters of s appended, so length-prefixed texts can be spelled out:
// Concat({0x06}, "123456") gives the length byte 6 followed by the six digits.
Bytes Concat(Bytes a, const std::string& s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}

// The request is a 20-byte head (magic, command 1, client kind, eight zero bytes, a 32-bit payload
// length of 4) followed by a 4-byte payload of one length byte and three characters, 24 bytes in
// all.
TEST(DiscoveryWire, SearchRequestIsTwentyFourBytes) {
  const Bytes expected = {
      '1', 'T', 'C', 'D',  // magic
      0x01, 0x00,          // command: search
      0x14, 0x00,          // client kind 20: no dongle
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00,  // payload length
      0x03, 'l', 'm', 'x',     // text length and text
  };
  EXPECT_EQ(BuildSearchRequest(kClientKindNoDongle), expected);
  // For the dongle kind only byte 6, the low byte of the client kind, is checked: it holds 0x08
  // where the no-dongle request has 0x14.
  EXPECT_EQ(BuildSearchRequest(kClientKindWithDongle)[6], 0x08);
}

TEST(DiscoveryWire, PasswordDatagramLayouts) {
  const std::uint32_t pc = net::Ipv4FromOctets(10, 200, 0, 1);
  const Bytes head = {
      '1', 'T', 'C', 'D',
      0x04, 0x00,              // command: password
      0x14, 0x00,              // client kind 20
      0x01, 0x00, 0xC8, 0x0A,  // 10.200.0.1, first octet most significant
      0x00, 0x00, 0x00, 0x00,
  };
  // With an admin password set, the builder sends this default in the password's place; the cases
  // read it from the setting so they hold whatever its value.
  const std::string def = settings::DEFAULT_DEVICE_PASSWORD;
  // Each case names the three texts given to the builder and the payload expected after the head
  // and its length field.
  struct Case {
    const char* name;
    std::string password, admin, serial;
    Bytes payload;  // after the head's length field
  } cases[] = {
      {"password only", "123456", "", "", Concat({0x06}, "123456")},
      {"serial without admin is not sent", "123456", "", "SER1", Concat({0x06}, "123456")},
      {"admin password replaces the password with the default",
       "123456", "adm", "", Concat(Concat(Concat({0x06}, def), {0x03}), "adm")},
      {"admin password and serial", "123456", "adm", "SER1",
       Concat(Concat(Concat(Concat(Concat({0x06}, def), {0x03}), "adm"), {0x04}), "SER1")},
      {"empty password", "", "", "", {0x00}},
  };
  // Each expected datagram is the shared 16-byte head, the payload's size as four little-endian
  // bytes, then the payload: for "password only" that is 07 00 00 00, then 06 and "123456".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expected = head;
    const auto length = static_cast<std::uint32_t>(c.payload.size());
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    Bytes built;
    ASSERT_TRUE(BuildPasswordDatagram(kClientKindNoDongle, pc, c.password, c.admin, c.serial, &built));
    EXPECT_EQ(built, expected);
  }
  Bytes built;
  // The comma operator builds first and then reads the size: 16 head bytes + 4 length bytes + 1
  // length byte + 6 digits = 27.
  EXPECT_EQ((BuildPasswordDatagram(20, pc, "123456", "", "", &built), built.size()), 27u);
  // A 254-character password is accepted and one of 255 is refused; the next check shows the same
  // limit on a serial, which is only sent together with an admin password.
  EXPECT_TRUE(BuildPasswordDatagram(20, pc, std::string(254, 'p'), "", "", &built));
  EXPECT_FALSE(BuildPasswordDatagram(20, pc, std::string(255, 'p'), "", "", &built));
  EXPECT_FALSE(BuildPasswordDatagram(20, pc, "x", "adm", std::string(255, 's'), &built));
}

TEST(DiscoveryWire, PasswordReplyTable) {
  // Builds a 20-byte head with the command little-endian in bytes 4 and 5 and the payload's size
  // in byte 16 only, then the payload; every payload here is far under 256 bytes.
  auto reply = [](std::uint16_t command, Bytes payload) {
    Bytes b = {'1', 'T', 'C', 'D', static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command >> 8),
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(payload.size()), 0, 0, 0};
    for (const std::uint8_t x : payload) b.push_back(x);  // gcc 12 misreads insert here at -O2
    return b;
  };
  // Only command 515 with a single payload byte of 1 is accepted; any other single byte, or a
  // longer payload, is refused; a bare head or command 514 is not a password reply at all.
  struct Case {
    const char* name;
    Bytes bytes;
    PasswordReply expected;
  } cases[] = {
      {"accept", reply(515, {1}), PasswordReply::kAccepted},
      {"refuse", reply(515, {0}), PasswordReply::kRefused},
      {"other byte", reply(515, {2}), PasswordReply::kRefused},
      {"22 bytes with 1", reply(515, {1, 0}), PasswordReply::kRefused},
      {"20 bytes", reply(515, {}), PasswordReply::kNotReply},
      {"other command", reply(514, {1}), PasswordReply::kNotReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePasswordReply(c.bytes.data(), c.bytes.size()), c.expected);
  }
}

// A 514 answer: room "Room", second text "ab", no third text, password asked,
// capabilities 0x01020304.
Bytes GoodAnnouncement(std::uint16_t command = 514) {
  // The payload length 14 counts L1, L2, the flag and L3, the four capability bytes
  // (little-endian, so 0x01020304), and the six text bytes "Room" + "ab". Offsets used below: 16
  // is the length's low byte, 20 is L1, 21 is L2, 28 is the room name's first character.
  return {
      '1', 'T', 'C', 'D',
      static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command >> 8),
      0x14, 0x00,                                      // client kind (ignored)
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x0E, 0x00, 0x00, 0x00,                          // payload length 14
      0x04,                                            // L1
      0x02,                                            // L2
      0x01,                                            // password flag
      0x00,                                            // L3
      0x04, 0x03, 0x02, 0x01,                          // capabilities
      'R', 'o', 'o', 'm', 'a', 'b',
  };
}

// Appends a one-byte identity length and the identity text, and rewrites the two low bytes of the
// payload length to 14 + 1 + the declared length, a negative declaration counting as 0: declaring
// 8 gives 23.
Bytes WithIdentity(Bytes b, int declaredLength, const std::string& identity) {
  // The declared length, not identity.size(), sets both the length byte and the field, so cases
  // can claim more identity than they send; -3 is written as the byte 0xFD.
  const auto payload = static_cast<std::uint32_t>(14 + 1 + (declaredLength > 0 ? declaredLength : 0));
  b[16] = static_cast<std::uint8_t>(payload);
  b[17] = static_cast<std::uint8_t>(payload >> 8);
  b.push_back(static_cast<std::uint8_t>(declaredLength));
  b.insert(b.end(), identity.begin(), identity.end());
  return b;
}

// One row of the answer table: the bytes received, the status ParseAnnouncement must return and,
// for kOk, the device id it must extract.
struct AnswerCase {
  const char* name;
  Bytes bytes;
  AnnouncementStatus status;
  std::string deviceId;
};

// Every case starts from a fresh GoodAnnouncement and changes one thing.
std::vector<AnswerCase> AnswerCases() {
  std::vector<AnswerCase> cases;
  cases.push_back({"good 514", GoodAnnouncement(), AnnouncementStatus::kOk, ""});
  Bytes b = GoodAnnouncement();
  // The length field now says 15 while 14 payload bytes follow: a 514 answer whose declared
  // payload disagrees with what arrived is kTotalLengthMismatch.
  b[16] = 15;
  cases.push_back({"payload length one too many", b, AnnouncementStatus::kTotalLengthMismatch, ""});
  b = GoodAnnouncement();
  // The length field stays 14 but a fifteenth payload byte arrives, which gives the distinct
  // kLengthMismatch.
  b.push_back('x');
  cases.push_back({"trailing byte", b, AnnouncementStatus::kLengthMismatch, ""});
  b = GoodAnnouncement();
  // L2 becomes 0xFE, which read as a signed byte is -2, so the second text's length is negative.
  b[21] = 0xFE;
  cases.push_back({"negative length byte", b, AnnouncementStatus::kNegativeLength, ""});
  b = GoodAnnouncement();
  // 27 bytes end inside the capability word, before any text.
  b.resize(27);
  cases.push_back({"too short", b, AnnouncementStatus::kTooShort, ""});
  // A 516 answer with no identity byte at all is still kOk, with an empty device id.
  cases.push_back({"516 without identity", GoodAnnouncement(516), AnnouncementStatus::kOk, ""});
  cases.push_back({"516 with identity", WithIdentity(GoodAnnouncement(516), 8, "QV-00042"), AnnouncementStatus::kOk,
                   "QV-00042"});
  // The identity declares and carries 100 bytes, yet the device id keeps only its first 63
  // characters.
  const std::string longId(100, 'L');
  cases.push_back({"516 identity longer than its field", WithIdentity(GoodAnnouncement(516), 100, longId),
                   AnnouncementStatus::kOk, std::string(63, 'L')});
  // Ten bytes are declared but five follow, so the identity would read past the datagram's end.
  cases.push_back({"516 identity runs past the datagram", WithIdentity(GoodAnnouncement(516), 10, "short"),
                   AnnouncementStatus::kIdentityPastEnd, ""});
  cases.push_back({"516 negative identity length", WithIdentity(GoodAnnouncement(516), -3, ""),
                   AnnouncementStatus::kNegativeLength, ""});
  // 516 answers are checked field by field against the bytes received: here L1 becomes 100.
  b = GoodAnnouncement(516);
  b[20] = 100;  // room name runs past the received bytes
  cases.push_back({"516 texts run past the datagram", b, AnnouncementStatus::kTextPastEnd, ""});
  // The 516 payload length field is not compared with the datagram size: 0xFF is accepted because
  // each field, the identity included, lies within the received bytes.
  b = WithIdentity(GoodAnnouncement(516), 4, "ABCD");
  b[16] = 0xFF;  // the length field promises more than arrived; the identity fits
  cases.push_back({"516 payload length larger than received", b, AnnouncementStatus::kOk, "ABCD"});
  return cases;
}

// Every kOk case shares the texts, flag and capabilities of GoodAnnouncement and differs only in
// device id; the parser leaves the address empty because it is not given the sender.
TEST(DiscoveryWire, AnswerTable) {
  for (const auto& c : AnswerCases()) {
    SCOPED_TRACE(c.name);
    DeviceInfo info;
    ASSERT_EQ(ParseAnnouncement(c.bytes.data(), c.bytes.size(), &info), c.status);
    if (c.status != AnnouncementStatus::kOk) continue;
    EXPECT_STREQ(info.szRoomName, "Room");
    EXPECT_STREQ(info.szAnnounceText2, "ab");
    EXPECT_STREQ(info.szAnnounceText3, "");
    EXPECT_EQ(info.bPasswordRequired, 1);
    EXPECT_EQ(info.dwCapabilities, 0x01020304u);
    EXPECT_EQ(std::string(info.szDeviceId), c.deviceId);
    EXPECT_STREQ(info.szIpAddress, "");
  }
}

// Keeps a copy of every record the search reports, in the order reported.
class RecordingSink : public IDeviceFoundSink {
 public:
  void OnDeviceFound(const DeviceInfo& info) override { found.push_back(info); }
  std::vector<DeviceInfo> found;
};

// The receive path expects the maker-key scramble applied, so each case is scrambled on a copy
// before it is handed in.
Bytes Scrambled(Bytes b) {
  ScrambleWithMakerKey(b.data(), b.size());
  return b;
}

// The same table through the receive path: only good answers become records.
TEST(DeviceSearchAnswers, OnlyValidAnswersBecomeRecords) {
  const std::uint32_t sender = net::Ipv4FromOctets(10, 200, 0, 2);
  for (const auto& c : AnswerCases()) {
    SCOPED_TRACE(c.name);
    // All cases come from one sender, so a new search for each case keeps one case's record from
    // deciding the next.
    CDeviceSearch search;
    RecordingSink sink;
    search.SetDeviceFoundSink(&sink);
    const Bytes wire = Scrambled(c.bytes);
    search.HandleDiscoveryDatagram(wire.data(), wire.size(), sender);
    const bool good = c.status == AnnouncementStatus::kOk;
    ASSERT_EQ(sink.found.size(), good ? 1u : 0u);
    // HasDevice is keyed by the sender's address, and a record exists exactly when the answer
    // parsed as kOk.
    EXPECT_EQ(search.HasDevice(sender), good);
    if (good) {
      // The address the parser left empty is filled in from the sender.
      EXPECT_STREQ(sink.found[0].szIpAddress, "10.200.0.2");
    }
  }
}

TEST(DeviceSearchAnswers, SameUnitTwiceGivesOneRecordWithTheFirstContent) {
  CDeviceSearch search;
  RecordingSink sink;
  search.SetDeviceFoundSink(&sink);
  const std::uint32_t unit = net::Ipv4FromOctets(10, 200, 0, 2);
  const std::uint32_t other = net::Ipv4FromOctets(10, 200, 0, 3);
  const Bytes first = Scrambled(GoodAnnouncement());
  Bytes renamed = GoodAnnouncement(516);
  // Byte 28 is the room name's first character.
  renamed[28] = 'B';  // "Boom"
  const Bytes second = Scrambled(renamed);
  // The first answer from an address is kept and reported; the second from the same address is
  // dropped though it names another room, while the same bytes from another address become a
  // second record.
  search.HandleDiscoveryDatagram(first.data(), first.size(), unit);   // e.g. the multicast answer
  search.HandleDiscoveryDatagram(second.data(), second.size(), unit);  // and the broadcast one
  search.HandleDiscoveryDatagram(second.data(), second.size(), other);
  ASSERT_EQ(sink.found.size(), 2u);
  std::vector<DeviceInfo> list;
  // TakeDeviceList hands over the records in the order they were first received and leaves the
  // search without them.
  search.TakeDeviceList(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].szIpAddress, "10.200.0.2");
  EXPECT_STREQ(list[0].szRoomName, "Room");
  EXPECT_STREQ(list[1].szRoomName, "Boom");
  EXPECT_FALSE(search.HasDevice(unit));  // taken
}

TEST(DeviceSearchAnswers, RecordMapIsBounded) {
  // Records are capped at maxDevices: of 300 answers from different addresses, only the first 256
  // are reported and kept.
  CDeviceSearch::Options options;
  options.maxDevices = 256;
  CDeviceSearch search(options);
  RecordingSink sink;
  search.SetDeviceFoundSink(&sink);
  const Bytes wire = Scrambled(GoodAnnouncement());
  for (int i = 0; i < 300; ++i) {
    search.HandleDiscoveryDatagram(wire.data(), wire.size(),
                                   net::Ipv4FromOctets(10, 0, static_cast<std::uint8_t>(i / 256),
                                                       static_cast<std::uint8_t>(i % 256)));
  }
  EXPECT_EQ(sink.found.size(), 256u);
  std::vector<DeviceInfo> list;
  search.TakeDeviceList(list);
  EXPECT_EQ(list.size(), 256u);
}

TEST(DeviceSearchAnswers, PasswordReplyOnADiscoverySocketIsIgnored) {
  CDeviceSearch search;
  RecordingSink sink;
  search.SetDeviceFoundSink(&sink);
  // A 21-byte accepting reply: command bytes 0x03, 0x02 are 515 little-endian, payload length 1,
  // payload 1.
  Bytes accept = {'1', 'T', 'C', 'D', 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const Bytes wire = Scrambled(accept);
  search.HandleDiscoveryDatagram(wire.data(), wire.size(), net::Ipv4FromOctets(10, 200, 0, 9));
  // Handed to the discovery path, it neither settles the password result nor becomes a device
  // record.
  EXPECT_EQ(search.PasswordResult(), kPasswordPending);
  EXPECT_TRUE(sink.found.empty());
}

TEST(NetAddress, ParseAndFormat) {
  std::uint32_t a = 0;
  // Parsing and formatting round-trip the dotted form.
  ASSERT_TRUE(net::ParseIpv4("239.1.1.1", &a));
  EXPECT_EQ(a, net::Ipv4FromOctets(239, 1, 1, 1));
  EXPECT_EQ(net::FormatIpv4(a), "239.1.1.1");
  // Refused: too few or too many parts, an octet over 255, trailing space, letters, an empty part,
  // and four digits in one part.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "0001.2.3.4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(net::ParseIpv4(bad, &a));
  }
  EXPECT_FALSE(net::ParseIpv4(nullptr, &a));
}

}  // namespace
}  // namespace quorvex
