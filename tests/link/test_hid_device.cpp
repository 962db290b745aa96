// The dongle's HID link against the simulated dongle: finding the dongle,
// command reports, data packages and their framing, the link wait, requests,
// and the error byte on every failure path.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "dongle_sim.h"
#include "link/dongle/hid_device.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

using test::DonglePath;
using test::FakeClock;
using test::SimDongle;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVid = settings::TRANSMITTER_VID;

// Each byte is i*7 plus one for every 251 bytes already passed, cut to 8 bits. For example, byte 1
// is 7 and byte 251 is 1757+1, giving 222. The extra term stops the bytes repeating every 256, so
// a report placed at the wrong offset or sent twice shows up as a data mismatch.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Stands in for the link's owner. It hands CHidDevice the address octet that tests set, and it
// keeps the address text and every reply the device passes back, so tests can inspect both.
class Owner : public HidLinkOwner {
 public:
  int octet = 0;
  std::string text;
  std::vector<CmdBytes> replies;
  int DongleAddressOctet() const override { return octet; }
  void SetDongleAddressText(const std::string& t) override { text = t; }
  void ReviceReplayFromTCRResponseCmd(const CmdBytes& r) override { replies.push_back(r); }
};

// Each test starts with one dongle found and opened, the simulated status set to streaming, and
// the owner attached. TearDown fails the test if the simulator saw any protocol violation during
// it.
class HidLink : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AddDongle();
    ASSERT_TRUE(dev.Open());
    sim.SetStatus(HID_STATUS_STREAMING);
    dev.SetOwner(&owner);
  }
  void TearDown() override { EXPECT_EQ(sim.Violations(), 0) << sim.FirstViolation(); }

  // The order matters: members are built in declaration order, and sim takes the clock while dev
  // takes sim and the clock, so clock and sim must come before dev.
  FakeClock clock;
  SimDongle sim{&clock};
  CHidDevice dev{sim, clock};
  Owner owner;
};

// A path matches only on its first collection, in any letter case, with the configured vendor and
// readable attributes. Products 0x50, 0x51 and 0x53 are accepted; 0x54 and 0x56 are not.
TEST(HidFind, DevicePathMatching) {
  struct Case {
    const char* name;
    const char* tail;
    std::uint16_t vid, pid;
    bool readable, match;
  } cases[] = {
      {"first collection 0x51", "col01", kVid, 0x51, true, true},
      {"upper case COL01", "COL01", kVid, 0x53, true, true},
      {"mixed case", "Col01", kVid, 0x50, true, true},
      {"second collection", "col02", kVid, 0x51, true, false},
      {"product 0x54", "col01", kVid, 0x54, true, false},
      {"product 0x56", "col01", kVid, 0x56, true, false},
      {"other vendor", "col01", static_cast<std::uint16_t>(kVid ^ 0x0101), 0x51, true, false},
      {"attributes not read", "col01", kVid, 0x51, false, false},
      {"no collection", "mi_00", kVid, 0x51, true, false},
  };
  // The info is built in the order path, readable, vendor, product, and each case is checked on
  // its own without opening anything.
  for (const auto& c : cases) {
    HidInterfaceInfo info{DonglePath(c.tail), c.readable, c.vid, c.pid};
    EXPECT_EQ(CHidDevice::MatchVidPid(info), c.match) << c.name;
  }
}

// With nothing listed, or only non-matching interfaces, Open fails and the status reads -1. Of two
// matching paths, the first one listed is kept. Product 0x50 gives kind 1, while the 0x53 dongle
// in the next test gives kind 0.
TEST(HidFind, FirstMatchWinsAndSetsTheKind) {
  FakeClock clock;
  SimDongle sim{&clock};
  CHidDevice dev{sim, clock};
  EXPECT_FALSE(dev.Open());  // nothing listed
  EXPECT_EQ(dev.GetDeviceStatus(), -1);
  sim.AddInterface(DonglePath("col01"), kVid, 0x54);
  sim.AddInterface(DonglePath("col02"), kVid, 0x50);
  EXPECT_FALSE(dev.Open());
  sim.AddInterface(u"\\\\?\\hid#vid&pid_0050&col01#first", kVid, 0x50);
  sim.AddInterface(u"\\\\?\\hid#vid&pid_0051&col01#second", kVid, 0x51);
  ASSERT_TRUE(dev.Open());
  EXPECT_EQ(dev.DevicePath(), u"\\\\?\\hid#vid&pid_0050&col01#first");
  EXPECT_EQ(dev.DongleKind(), 1);
  EXPECT_EQ(dev.GetDeviceStatus(), 0);  // open, nothing read yet
}

// The open fault lets one handle open and fails the other, so Open must close the one it got: one
// close. After a clean open, two Close calls close the two handles only once between them, so the
// total is 1 + 2 = 3.
TEST(HidFind, HalfDoneOpenClosesWhatItOpened) {
  FakeClock clock;
  SimDongle sim{&clock};
  CHidDevice dev{sim, clock};
  sim.AddDongle(0x53);
  sim.SetOpenFault(false, true);
  EXPECT_FALSE(dev.Open());
  EXPECT_FALSE(sim.ReadOpen());
  EXPECT_FALSE(sim.WriteOpen());
  EXPECT_EQ(sim.HandleCloses(), 1);
  sim.SetOpenFault(false, false);
  ASSERT_TRUE(dev.Open());
  EXPECT_EQ(dev.DongleKind(), 0);
  dev.Close();
  dev.Close();  // closing twice closes each handle once
  EXPECT_EQ(sim.HandleCloses(), 3);
  EXPECT_EQ(sim.Violations(), 0) << sim.FirstViolation();
}

// Every failed command transfer reports HID_ERROR_IO and sets the status back to -1. The write
// handle is closed in every case, but the read handle only when reading the result fails.
TEST_F(HidLink, CommandFailuresCloseTheirHandle) {
  ASSERT_TRUE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  EXPECT_EQ(dev.GetDeviceStatus(), HID_STATUS_STREAMING);

  struct Case {
    const char* name;
    std::function<void()> fault;
    bool readClosed, writeClosed;
  } cases[] = {
      {"write does not start", [&] { sim.FailWrite(SimDongle::WriteFault::kStartFails); }, false, true},
      {"write times out", [&] { sim.FailWrite(SimDongle::WriteFault::kTimeout); }, false, true},
      {"short write", [&] { sim.FailWrite(SimDongle::WriteFault::kShort); }, false, true},
      {"result read times out", [&] { sim.FailRead(SimDongle::ReadFault::kTimeout); }, true, true},
      {"result report id 0", [&] { sim.FailRead(SimDongle::ReadFault::kBadReportId); }, true, true},
      {"dongle refuses", [&] { sim.RefuseNextTransfer(17); }, false, true},
  };
  // Each case reopens first, so the handle states it checks come from that case's fault alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dev.Open());
    c.fault();
    EXPECT_FALSE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
    EXPECT_EQ(dev.ErrorByte(), HID_ERROR_IO);
    EXPECT_EQ(!sim.ReadOpen(), c.readClosed);
    EXPECT_EQ(!sim.WriteOpen(), c.writeClosed);
    EXPECT_EQ(dev.GetDeviceStatus(), -1);
  }
  // With the write handle closed nothing is written.
  const int started = sim.WritesStarted();
  // The last case left the write handle closed and nothing reopened it, so this send fails before
  // any write starts.
  EXPECT_FALSE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  EXPECT_EQ(dev.ErrorByte(), HID_ERROR_HANDLE_CLOSED);
  EXPECT_EQ(sim.WritesStarted(), started);
}

// Every package's totalLength is 28 more than its data, which is the head. The paired sizes sit
// one byte either side of filling one report and eight reports of 2036 bytes once the head is
// counted: 2008 fits in one report, 2009 needs two. The sequence goes up by one for each package
// sent.
TEST_F(HidLink, PackagesArriveWholeAcrossReports) {
  const std::size_t sizes[] = {1, 2008, 2009, 8 * 2036 - 28, 8 * 2036 - 27, 20000, 300000, kHidMaxPackageData};
  std::uint32_t sequence = 1;
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes data = Pattern(n);
    ASSERT_EQ(dev.SendDataPackage(data.data(), data.size(), HID_DATA_TYPE_VIDEO, 2000), HID_SEND_OK);
    const SimDongle::Package p = sim.Packages().back();
    EXPECT_EQ(p.data, data);
    EXPECT_EQ(static_cast<std::uint64_t>(p.reports), HidReportCount(n));
    EXPECT_EQ(p.head.totalLength, n + 28);
    EXPECT_EQ(p.head.sequence, sequence++);
    EXPECT_EQ(p.head.timeoutMs, 2000u);
    EXPECT_EQ(p.head.type, HID_DATA_TYPE_VIDEO);
  }
  // At most eight report writes were ever in flight at once. The largest allowed package took 1024
  // reports.
  EXPECT_EQ(sim.MaxOutstandingWrites(), 8);
  EXPECT_EQ(sim.Packages().back().reports, 1024);
}

// A package over kHidMaxPackageData is refused with its own error byte, and no package reaches the
// dongle.
TEST_F(HidLink, TooLargeIsRefusedWithoutWritingIt) {
  const Bytes data = Pattern(kHidMaxPackageData + 1);
  const std::size_t before = sim.Packages().size();
  EXPECT_EQ(dev.SendDataPackage(data.data(), data.size(), HID_DATA_TYPE_VIDEO, 2000), HID_SEND_TOO_LARGE);
  EXPECT_EQ(dev.ErrorByte(), HID_ERROR_PACKAGE_TOO_LARGE);
  EXPECT_EQ(sim.Packages().size(), before);
  EXPECT_EQ(sim.Commands(), (std::vector<std::uint32_t>{HID_DATA_TYPE_STATUS}));  // only the link wait
  // A length that would wrap around in 32 bits is refused the same way.
  EXPECT_EQ(dev.SendDataPackage(data.data(), static_cast<std::size_t>(-1), HID_DATA_TYPE_VIDEO, 2000),
            HID_SEND_TOO_LARGE);
}

// A zero-length package of an ordinary type returns HID_SEND_NOTHING without touching the device.
// A zero-length control package, even with a null pointer, goes out as a single zero byte.
// Sequences here run 1, 2, then 1 and 1 for the two control packages, then 2 for the audio package
// after them.
TEST_F(HidLink, EmptyPackages) {
  const std::uint8_t one = 9;
  ASSERT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_AUDIO, 2000), HID_SEND_OK);
  ASSERT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_AUDIO, 2000), HID_SEND_OK);
  const std::size_t commands = sim.Commands().size();
  EXPECT_EQ(dev.SendDataPackage(nullptr, 0, HID_DATA_TYPE_VIDEO, 2000), HID_SEND_NOTHING);
  EXPECT_EQ(dev.SendDataPackage(&one, 0, HID_DATA_TYPE_PACKET, 2000), HID_SEND_NOTHING);
  EXPECT_EQ(sim.Commands().size(), commands);  // the device was not touched

  ASSERT_EQ(dev.SendDataPackage(nullptr, 0, HID_DATA_TYPE_CONTROL, 1000), HID_SEND_OK);
  ASSERT_EQ(dev.SendDataPackage(&one, 0, HID_DATA_TYPE_CONTROL, 1000), HID_SEND_OK);
  ASSERT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_AUDIO, 2000), HID_SEND_OK);
  const auto p = sim.Packages();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[1].head.sequence, 2u);
  for (int i : {2, 3}) {
    EXPECT_EQ(p[i].data, Bytes{0});
    EXPECT_EQ(p[i].head.sequence, 1u);  // a control package restarts the count
    EXPECT_EQ(p[i].head.type, HID_DATA_TYPE_CONTROL);
  }
  EXPECT_EQ(p[4].head.sequence, 2u);
}

// Whatever timeout is passed, the head carries it as NormaliseHidTimeout gives it, for short, long
// and ordinary values alike.
TEST_F(HidLink, HeadTimeoutIsNormalised) {
  const std::uint8_t one = 1;
  for (std::uint32_t t : {300u, 20000u, 2000u}) {
    ASSERT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_CURSOR, t), HID_SEND_OK);
    EXPECT_EQ(sim.Packages().back().head.timeoutMs, NormaliseHidTimeout(t)) << t;
  }
}

// When the link wait finds the wrong status, the package is refused with a code built from that
// status and the error byte, and a key frame is requested. Media types fail with "not sending".
// Command and control types fail with "not connected" and also tell the dongle to clear its
// buffer.
TEST_F(HidLink, LinkWaitFailures) {
  const std::uint8_t one = 1;
  struct Case {
    const char* name;
    int status;
    std::uint32_t type;
    std::uint8_t error;
    bool clearsBuffer;
  } cases[] = {
      {"video while connected", HID_STATUS_CONNECTED, HID_DATA_TYPE_VIDEO, ERROR_CODE_NOT_IN_SENDING, false},
      {"audio while connected", HID_STATUS_CONNECTED, HID_DATA_TYPE_AUDIO, ERROR_CODE_NOT_IN_SENDING, false},
      {"video chunk while connecting", HID_STATUS_CONNECTING, HID_DATA_TYPE_VIDEO_CONT, ERROR_CODE_NOT_IN_SENDING,
       false},
      {"command while connecting", HID_STATUS_CONNECTING, HID_DATA_TYPE_COMMAND, ERROR_CODE_NOT_CONNECTED, true},
      {"control without a link", HID_STATUS_NONE, HID_DATA_TYPE_CONTROL, ERROR_CODE_NOT_CONNECTED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.SetStatus(c.status);
    // Taking the key-frame flag clears it, so the check below shows this failure set it again.
    dev.TakeKeyFrameRequest();
    const std::size_t commands = sim.Commands().size();
    const std::uint64_t slept = clock.TotalSleptMs();
    EXPECT_EQ(dev.SendDataPackage(&one, 1, c.type, 2000), HidWaitFailureCode(c.status, c.error));
    EXPECT_EQ(dev.ErrorByte(), c.error);
    EXPECT_EQ(dev.KeyFrameRequest(), 1);
    // The failure costs exactly 10 ms of fake time: the wait gives up after one pause, not at the
    // 2000 ms timeout.
    EXPECT_EQ(clock.TotalSleptMs() - slept, 10u);
    const auto sent = sim.Commands();
    EXPECT_EQ(sent.size() - commands, c.clearsBuffer ? 2u : 1u);
    if (c.clearsBuffer) {
      EXPECT_EQ(sent.back(), HID_DATA_TYPE_CLEAR_BUF);
    }
  }
  // A command package goes through while merely connected; a control package
  // while the dongle is only linked.
  sim.SetStatus(HID_STATUS_CONNECTED);
  EXPECT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_PACKET, 2000), HID_SEND_OK);
  sim.SetStatus(HID_STATUS_DONGLE_LINKED);
  EXPECT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_CONTROL, 2000), HID_SEND_OK);
}

// While the dongle's buffer is never ready, the wait runs out the package's 700 ms and gives up
// before 800 ms. It then sends a clear-buffer command and writes no package.
TEST_F(HidLink, LinkWaitTimesOutKeepingItsOwnError) {
  sim.SetBufferReady(false);
  const std::uint8_t one = 1;
  const std::uint32_t start = clock.NowMs();
  EXPECT_EQ(dev.SendDataPackage(&one, 1, HID_DATA_TYPE_VIDEO, 700), HidWaitFailureCode(6, HID_ERROR_TIMEOUT));
  EXPECT_GT(clock.NowMs() - start, 700u);
  EXPECT_LT(clock.NowMs() - start, 800u);
  EXPECT_EQ(dev.ErrorByte(), HID_ERROR_TIMEOUT);  // not overwritten by the clear-buffer exchange
  EXPECT_EQ(sim.Commands().back(), HID_DATA_TYPE_CLEAR_BUF);
  EXPECT_TRUE(sim.Packages().empty());
}

// The package holds 30*2036 bytes, which together with the head take 31 reports. Writes are
// counted with the status report first, so report k is write k and 1+30 is the last one.
TEST_F(HidLink, WriteFailureInsideAPackage) {
  const Bytes data = Pattern(30 * 2036);
  struct Case {
    const char* name;
    SimDongle::WriteFault fault;
    int at;
  } cases[] = {
      {"report 11 does not start", SimDongle::WriteFault::kStartFails, 1 + 10},
      {"report 3 times out", SimDongle::WriteFault::kTimeout, 1 + 2},
      {"last report short", SimDongle::WriteFault::kShort, 1 + 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.FailWrite(c.fault, c.at);  // after the link wait's status report
    EXPECT_EQ(dev.SendDataPackage(data.data(), data.size(), HID_DATA_TYPE_PREVIEW, 2000), HID_SEND_WRITE_FAILED);
    EXPECT_EQ(dev.ErrorByte(), HID_ERROR_IO);
    EXPECT_TRUE(sim.ReadOpen());
    EXPECT_TRUE(sim.WriteOpen());  // a failed data write leaves the handles open
  }
  // No failed package is recorded. The next good send still carries sequence 1, because failures
  // do not advance the count.
  EXPECT_TRUE(sim.Packages().empty());
  // The link still works, and the sequence did not move.
  ASSERT_EQ(dev.SendDataPackage(data.data(), 10, HID_DATA_TYPE_PREVIEW, 2000), HID_SEND_OK);
  EXPECT_EQ(sim.Packages().back().head.sequence, 1u);

  // Writing a buffered report when none was prepared fails with its own error byte rather than an
  // I/O error.
  EXPECT_FALSE(dev.WriteHidBufData(0));
  EXPECT_EQ(dev.ErrorByte(), HID_ERROR_NO_REPORT);
}

// Each case sets how many polls pass before the response is ready, its state and its validity
// flag. The 1000000-poll case can never finish inside the 500 ms, so it times out and clears the
// dongle's buffer.
TEST_F(HidLink, RequestTable) {
  const CmdBytes query = SerializeCmdRecord(BuildCommand(CMD_PC2TCD_GET_STATUS, CMD_KIND_QUERY, 0, nullptr, 0));
  struct Case {
    const char* name;
    int polls;
    std::uint8_t state, valid;
    bool ok;
    std::uint8_t error;
  } cases[] = {
      {"ready at once", 0, 1, 1, true, 0},
      {"ready after five polls", 5, 1, 1, true, 0},
      {"failed state", 1, 2, 0, false, 0},
      {"not valid", 0, 1, 0, false, HID_ERROR_RESPONSE_INVALID},
      {"never ready", 1000000, 1, 1, false, HID_ERROR_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.SetResponseBehaviour(c.polls, c.state, c.valid);
    const int polls = sim.StatusPolls();
    CmdBytes response{};
    EXPECT_EQ(dev.Request(query, 500, &response), c.ok);
    if (c.ok) {
      // The answer carries its kind in byte 2 and the code it answers in byte 7.
      EXPECT_EQ(response[2], CMD_KIND_ANSWER);
      EXPECT_EQ(response[7], CMD_PC2TCD_GET_STATUS);
      EXPECT_EQ(sim.StatusPolls() - polls, 1 + c.polls + 1);  // link wait, waiting polls, ready poll
    } else if (c.error) {
      EXPECT_EQ(dev.ErrorByte(), c.error);
    }
    if (c.error == HID_ERROR_TIMEOUT) {
      EXPECT_EQ(sim.Commands().back(), HID_DATA_TYPE_CLEAR_BUF);
    }
  }
}

// If a command package is refused with the dongle-restart error, the request fails and a
// one-zero-byte control package with a 1000 ms timeout follows it. Any other refusal code adds
// nothing, and the next request succeeds.
TEST_F(HidLink, RequestAnswersDongleRestartWithAControlPackage) {
  const CmdBytes query = SerializeCmdRecord(BuildCommand(CMD_PC2TCD_GET_STATUS, CMD_KIND_QUERY, 0, nullptr, 0));
  sim.RefuseNextPackage(HID_ERROR_DONGLE_RESTART);
  CmdBytes response{};
  EXPECT_FALSE(dev.Request(query, 500, &response));
  const auto p = sim.Packages();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].head.type, HID_DATA_TYPE_COMMAND);
  EXPECT_EQ(p[1].head.type, HID_DATA_TYPE_CONTROL);
  EXPECT_EQ(p[1].head.timeoutMs, 1000u);
  EXPECT_EQ(p[1].data, Bytes{0});
  // Another refusal is not answered that way.
  sim.RefuseNextPackage(17);
  EXPECT_FALSE(dev.Request(query, 500, &response));
  EXPECT_EQ(sim.Packages().size(), 3u);
  EXPECT_TRUE(dev.Request(query, 500, &response));
}

// The dongle's network answer is read at status 4. The last address octet is returned as int8, so
// 200 comes back as -56, and the dotted text goes both to the caller and to the owner.
TEST_F(HidLink, LocalAddressAndRemoteRequests) {
  std::string text = "stale";
  sim.SetNetwork(4, {10, 0, 0, 200});
  EXPECT_EQ(dev.GetLocalIP(&text), static_cast<std::int8_t>(200));
  EXPECT_EQ(text, "10.0.0.200");
  EXPECT_EQ(owner.text, "10.0.0.200");
  const auto query = sim.Packages().back();
  EXPECT_EQ(query.head.type, HID_DATA_TYPE_COMMAND);
  EXPECT_EQ(query.data, (Bytes{0, 1, CMD_KIND_QUERY, CMD_PC2TCD_GET_NETWORK, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // At status 6 the return value is the answer's third field, and the text is emptied. Status 9
  // returns 0, and so does a missing answer, which also sets its own error byte.
  sim.SetNetwork(6, {0, 0, 0, 0}, 77);
  EXPECT_EQ(dev.GetLocalIP(&text), 77);
  EXPECT_EQ(text, "");
  sim.SetNetwork(9, {1, 2, 3, 4});
  EXPECT_EQ(dev.GetLocalIP(&text), 0);
  sim.SetNoNetworkAnswer(true);
  EXPECT_EQ(dev.GetLocalIP(&text), 0);
  EXPECT_EQ(dev.ErrorByte(), HID_ERROR_NO_NETWORK_INFO);

  // A receiver request waiting on the dongle is flagged by byte 6 of the next status result.
  // GetRemoteRequestData then returns it whole and returns nothing while none waits.
  EXPECT_FALSE(dev.GetRemoteRequestData());  // nothing waits
  CmdBytes request{};
  request[2] = CMD_KIND_TCR_REQUEST;
  request[3] = REQ_TCR2PC_PAGE_KEY;
  request[8] = 0x42;
  sim.QueueReceiverRequest(request);
  ASSERT_TRUE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  EXPECT_EQ(dev.ResultReport()[6], 1);
  const auto got = dev.GetRemoteRequestData();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, request);
}

// A request meant for the receiver is held back, with no write started, until the low byte of the
// owner's address octet is non-zero. Once it goes through, the reply reaches the owner marked
// CMD_KIND_REPLY with the sent code in byte 7.
TEST_F(HidLink, RequestAndQueueReplyNeedsTheDongleAddress) {
  const CmdBytes toReceiver = SerializeCmdRecord(BuildCommand(CMD_PC2TCR_GET_VERSION, CMD_KIND_REQUEST, 0, nullptr, 0));
  const int writes = sim.WritesStarted();
  EXPECT_FALSE(dev.RequestAndQueueReply(toReceiver));
  EXPECT_EQ(sim.WritesStarted(), writes);
  owner.octet = 0x100;  // low byte 0 still means no address
  EXPECT_FALSE(dev.RequestAndQueueReply(toReceiver));
  owner.octet = 23;
  ASSERT_TRUE(dev.RequestAndQueueReply(toReceiver));
  ASSERT_EQ(owner.replies.size(), 1u);
  EXPECT_EQ(owner.replies[0][2], CMD_KIND_REPLY);
  EXPECT_EQ(owner.replies[0][7], CMD_PC2TCR_GET_VERSION);
  // A query to the dongle itself needs no address.
  owner.octet = 0;
  EXPECT_TRUE(dev.RequestAndQueueReply(
      SerializeCmdRecord(BuildCommand(CMD_PC2TCD_GET_STATUS, CMD_KIND_QUERY, 0, nullptr, 0))));
  EXPECT_EQ(owner.replies.size(), 2u);
}

// Waiters take replies by the code they name, so a response naming another
// code than the one just sent would answer a different waiter: it is not
// queued. Each case runs after the one before it on the same link.
TEST_F(HidLink, RequestAndQueueReplyQueuesOnlyAResponseToItsOwnCode) {
  // Every request to the receiver in this table needs a non-zero address octet.
  owner.octet = 23;
  struct Case {
    const char* name;
    std::uint8_t code, kind;
    std::optional<std::uint8_t> answeredAs;  // none: the dongle names the code sent
    bool queued;
  } cases[] = {
      {"request answered", CMD_PC2TCR_GET_VERSION, CMD_KIND_REQUEST, std::nullopt, true},
      {"request, reply to another", CMD_PC2TCR_GET_VERSION, CMD_KIND_REQUEST, CMD_PC2TCR_GET_TYPE, false},
      {"same number, other kind", CMD_PC2TCR_GET_ENCRYPT_INFO, CMD_KIND_REQUEST, CMD_PC2TCD_SET_LAUNCHER, true},
      {"query, answer to another", CMD_PC2TCD_GET_STATUS, CMD_KIND_QUERY, CMD_PC2TCD_GET_FEATURE, false},
      {"answer naming nothing sent", CMD_PC2TCD_GET_FEATURE, CMD_KIND_QUERY, 0, false},
      {"next one answered again", CMD_PC2TCD_GET_FEATURE, CMD_KIND_QUERY, std::nullopt, true},
  };
  // Every case sends its command as one package. The reply reaches the owner only when the code
  // named in the response matches the one sent, and the "same number, other kind" case shows that
  // a response naming an equal code number from the other family still counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answeredAs) sim.AnswerNextAs(*c.answeredAs);
    owner.replies.clear();
    const int packages = static_cast<int>(sim.Packages().size());
    EXPECT_EQ(dev.RequestAndQueueReply(SerializeCmdRecord(BuildCommand(c.code, c.kind, 23, nullptr, 0))), c.queued);
    EXPECT_EQ(static_cast<int>(sim.Packages().size()), packages + 1) << "the command went out";
    ASSERT_EQ(owner.replies.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(owner.replies[0][7], c.code);
    }
  }
}

// Button bits gather across status polls until TakeButtons returns and clears them, except bit 0,
// which takes its value from the latest report. The trace is 0x03 pressed, then a poll without it,
// giving 0x02. Later 0x10, then 0x04|0x01, give 0x10|0x04|0x01 = 0x15.
TEST_F(HidLink, ButtonAccumulator) {
  sim.PressButtons(0x02 | 0x01);
  ASSERT_TRUE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  ASSERT_TRUE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  EXPECT_EQ(dev.TakeButtons(), 0x02u);  // bit 0 follows the last report; the others stay
  EXPECT_EQ(dev.TakeButtons(), 0u);
  sim.PressButtons(0x10);
  ASSERT_TRUE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  sim.PressButtons(0x04 | 0x01);
  ASSERT_TRUE(dev.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  EXPECT_EQ(dev.TakeButtons(), 0x15u);
}

}  // namespace
}  // namespace quorvex
