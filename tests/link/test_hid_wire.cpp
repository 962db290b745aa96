// The dongle's HID reports byte by byte, and the framing arithmetic at its
// limits.
#include <gtest/gtest.h>

#include <vector>

#include "link/dongle/hid_wire.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A command report is the 12-byte report head followed by a 28-byte package head whose total
// length counts only those 28 bytes, since a command carries no data; every byte from 40 to the
// end of the report is padding of 0xF6.
TEST(HidWire, CommandReportBytes) {
  std::uint8_t report[kHidOutputReportSize];
  BuildCommandReport(HID_DATA_TYPE_CLEAR_BUF, report);
  const Bytes expected = {
      0x01,                    // report id
      'D', 'C', 'T',           // mark
      0x01, 0x00,              // one report
      0x01, 0x00,              // index 1
      0x00, 0x00, 0x00, 0x00,  // zero
      0x1C, 0x00, 0x00, 0x00,  // total length 28
      0x00, 0x00, 0x00, 0x00,  // sequence 0
      0x00, 0x00, 0x00, 0x00,  // time-out 0
      0x02, 0x00, 0x00, 0x00,  // HID_DATA_TYPE_CLEAR_BUF
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // zero
      0x00, 0x00, 0x00, 0x00,  // zero
  };
  EXPECT_EQ(Bytes(report, report + 40), expected);
  for (std::size_t i = 40; i < kHidOutputReportSize; ++i) ASSERT_EQ(report[i], 0xF6) << i;
}

// Every multi-byte field is little-endian, so count 0x0402 is written as 02 04; changing the last
// mark byte at offset 3 is enough to make the parse fail.
TEST(HidWire, HeadsRoundTripLittleEndian) {
  std::uint8_t head[kHidReportHeadSize];
  SerializeReportHead(HidReportHead{0x0402, 0x0301}, head);
  EXPECT_EQ(Bytes(head, head + 12), (Bytes{0x01, 'D', 'C', 'T', 0x02, 0x04, 0x01, 0x03, 0, 0, 0, 0}));
  HidReportHead back;
  ASSERT_TRUE(ParseReportHead(head, &back));
  EXPECT_EQ(back.count, 0x0402);
  EXPECT_EQ(back.index, 0x0301);
  head[3] = 'X';
  EXPECT_FALSE(ParseReportHead(head, &back));

  std::uint8_t pkg[kHidPackageHeadSize];
  SerializePackageHead(HidDataPackageHead{0x00012345, 0xA1B2C3D4, 2000, HID_DATA_TYPE_VIDEO_CONT}, pkg);
  const Bytes expected = {
      0x45, 0x23, 0x01, 0x00,  // total length
      0xD4, 0xC3, 0xB2, 0xA1,  // sequence
      0xD0, 0x07, 0x00, 0x00,  // time-out 2000
      0x0D, 0x00, 0x00, 0x00,  // HID_DATA_TYPE_VIDEO_CONT
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(Bytes(pkg, pkg + 28), expected);
  const HidDataPackageHead parsed = ParsePackageHead(pkg);
  EXPECT_EQ(parsed.totalLength, 0x00012345u);
  EXPECT_EQ(parsed.sequence, 0xA1B2C3D4u);
  EXPECT_EQ(parsed.timeoutMs, 2000u);
  EXPECT_EQ(parsed.type, HID_DATA_TYPE_VIDEO_CONT);
}

// Each 2048-byte report loses 12 bytes to its head, leaving 2036, and the first report also
// carries the 28-byte package head; so 2008 data bytes fit one report, 2009 need two, and 1024
// reports hold 1024 * 2036 - 28 = 2084836.
TEST(HidWire, FramingAtTheLimits) {
  struct Case {
    std::uint64_t data;
    std::uint64_t reports;
    bool fits;
  } cases[] = {
      {1, 1, true},
      {2036 - 28, 1, true},          // exactly one report
      {2036 - 28 + 1, 2, true},      // one byte more needs two
      {2 * 2036 - 28, 2, true},
      {2 * 2036 - 28 + 1, 3, true},
      {2084836, 1024, true},         // the largest package: 2 MiB with its heads
      {2084837, 1025, false},        // the first refused
      {2097152, 1031, false},
      {0xFFFFFFFFull, 0, false},
      {0xFFFFFFFFFFFFFFF0ull, 0, false},  // would wrap around: refused, count unused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // A zero count skips the count check for sizes whose report count is meaningless or would
    // wrap, and only whether the package fits is tested.
    if (c.reports) {
      EXPECT_EQ(HidReportCount(c.data), c.reports);
    }
    EXPECT_EQ(HidPackageFits(c.data), c.fits);
  }
  // 2084836 + 28 + 12 * 1024 = 2097152, so the largest package with its package head and one
  // report head per report fills exactly 2 MiB.
  EXPECT_EQ(kHidMaxPackageData + 28 + 12 * 1024, kHidMaxTransfer);
}

// The table shows 500 ms or less and 10000 ms or more both become 3000, while values from 501 to
// 9999 pass through unchanged.
TEST(HidWire, TimeoutNormalisation) {
  struct Case {
    std::uint32_t in, out;
  } cases[] = {{0, 3000}, {300, 3000}, {500, 3000}, {501, 501}, {2000, 2000},
               {9999, 9999}, {10000, 3000}, {20000, 3000}, {0xFFFFFFFFu, 3000}};
  for (const auto& c : cases) EXPECT_EQ(NormaliseHidTimeout(c.in), c.out) << c.in;
}

// The code packs status above error above a low byte of 255: for example 5 and 246 give 327680 +
// 62976 + 255 = 390911, and a negative status makes the whole code negative.
TEST(HidWire, WaitFailureCodeCarriesStatusAndError) {
  EXPECT_EQ(HidWaitFailureCode(5, 246), 5 * 65536 + 246 * 256 + 255);
  EXPECT_EQ(HidWaitFailureCode(-1, 250), -65536 + 250 * 256 + 255);
  EXPECT_EQ(HidWaitFailureCode(0, 251), 251 * 256 + 255);
}

// Filling byte i with 0xA0 + i makes each field reveal its offset: result is byte 1, responseValid
// byte 9, previewCode byte 12, limitReached byte 16, audioValue byte 17 read as signed, and the
// response starts at byte 24.
TEST(HidWire, ResultReportFields) {
  std::uint8_t in[kHidResultReportSize];
  for (std::size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<std::uint8_t>(0xA0 + i);
  in[17] = 0xFE;  // -2
  const HidResultReport r = ParseResultReport(in);
  EXPECT_EQ(r.reportId, 0xA0);
  EXPECT_EQ(r.result, 0xA1);
  EXPECT_EQ(r.error, 0xA2);
  EXPECT_EQ(r.status, 0xA3);
  EXPECT_EQ(r.buttons, 0xA4);
  EXPECT_EQ(r.bufferReady, 0xA5);
  EXPECT_EQ(r.requestWaiting, 0xA6);
  EXPECT_EQ(r.responseState, 0xA7);
  EXPECT_EQ(r.responseValid, 0xA9);
  EXPECT_EQ(r.previewCode, 0xAC);
  EXPECT_EQ(r.previewArgs, (std::array<std::uint8_t, 3>{0xAD, 0xAE, 0xAF}));
  EXPECT_EQ(r.limitReached, 0xB0);
  EXPECT_EQ(r.audioValue, -2);
  for (std::size_t i = 0; i < kCmdRecordSize; ++i) EXPECT_EQ(r.response[i], in[24 + i]);

  // The unparsed offsets come back zero; once the loop checks them and copies the input bytes in,
  // the rest must equal the input byte for byte.
  std::uint8_t out[kHidResultReportSize];
  SerializeResultReport(r, out);
  for (std::size_t i : {8u, 10u, 11u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    EXPECT_EQ(out[i], 0) << i;  // bytes the PC never reads
    out[i] = in[i];
  }
  EXPECT_EQ(Bytes(out, out + 64), Bytes(in, in + 64));
}

// The good response sets the answer kind at byte 2, 1 at bytes 3 and 7, family 4 at byte 8 with
// the address in bytes 9 to 12, and byte 14 comes back as byte6.
TEST(HidWire, NetworkResponse) {
  CmdBytes response{};
  response[2] = CMD_KIND_ANSWER;
  response[3] = 1;
  response[7] = 1;
  response[8] = 4;  // IPv4
  response[9] = 192;
  response[10] = 168;
  response[11] = 49;
  response[12] = 7;
  response[14] = 0x33;
  HidNetworkInfo info;
  ASSERT_TRUE(ParseNetworkResponse(response, &info));
  EXPECT_EQ(info.family, 4);
  EXPECT_EQ(info.ipv4, (std::array<std::uint8_t, 4>{192, 168, 49, 7}));
  EXPECT_EQ(info.byte6, 0x33);
  // Each bad case changes one byte of the good response, so each refusal traces to that byte
  // alone.
  struct Bad {
    std::size_t at;
    std::uint8_t value;
  } bad[] = {{2, CMD_KIND_REPLY}, {3, 0}, {6, 1}, {7, 2}};
  for (const auto& b : bad) {
    CmdBytes r = response;
    r[b.at] = b.value;
    EXPECT_FALSE(ParseNetworkResponse(r, &info)) << b.at;
  }
}

}  // namespace
}  // namespace quorvex
