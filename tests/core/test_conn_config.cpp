/*
 * Tests how the dongle's encrypted ".ConnConfig" record is decoded and how drives are scanned for
 * it. The fixture's RecordBytes holds a default record as raw bytes, edited through U16 and Text
 * at field offsets; Seal writes the checksum and Encrypt makes the file image, so edits must come
 * before Seal for the checksum to cover them. CheckMatchHardwareInfo and FindDongleVolume run
 * against a FakeStorage whose drive kinds, files, device numbers and USB interface strings each
 * case sets up.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/conn_config.h"
#include "core/usb_storage.h"
#include "quorvex/build_settings.h"
#include "support/dongle_fixture.h"

namespace quorvex {
namespace {

using test::FakeStorage;
using test::RecordBytes;
namespace f = conn_config;

// The sum treats each byte as signed: -1 + 127 - 128 = -2, compared as its 32-bit unsigned form
// 0xFFFFFFFE. Byte 563 is the last one summed and the checksum starts at 564, so its 0x55 must not
// change the result.
TEST(ConnConfigRecord, ChecksumCountsBytesAsSigned) {
  std::vector<std::uint8_t> bytes(kConnConfigRecordSize, 0);
  bytes[0] = 0xFF;  // -1
  bytes[1] = 0x7F;  // +127
  bytes[563] = 0x80;  // -128, the last byte counted
  bytes[564] = 0x55;  // the checksum itself is not counted
  EXPECT_EQ(ConnConfigChecksum(bytes.data()), static_cast<std::uint32_t>(-1 + 127 - 128));
}

// The receiver name carries bytes above 0x7F, which must come back unchanged rather than be
// dropped or cut.
TEST(ConnConfigRecord, GoodRecordDecodes) {
  RecordBytes rec;
  const auto r = DecodeConnConfigFile(rec.Seal().Encrypt());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->szReceiverName, "Room-\xC3\xBC");
  EXPECT_EQ(r->szWifiSsid, "RoomNet");
  EXPECT_EQ(r->szAdminPwd, "admin1");
  EXPECT_EQ(r->szWifiKey, "wifikey9");
  EXPECT_EQ(r->szSerialNumber, "SN0042");
  EXPECT_EQ(r->szWindowsExePath, "bin\\Quorvex.exe");
  EXPECT_EQ(r->szMacOSExePath, "");  // length byte 255 means none
  EXPECT_EQ(r->wVID, 0x1209);
  EXPECT_EQ(r->wPID, 0x0051);
}

// Known answer for the record's key and IV: a ".ConnConfig" file made outside
// the program for the placeholder settings. The 568-byte record (version 1,
// receiver "Room 7", admin password "admin1", Wi-Fi "RoomNet" with key
// "wifikey9", serial "SN0042", no spare text, Windows program "bin\Q.exe",
// no macOS program (length 255), ids 1209:0051, checksum 0x00000F76) and 8
// zero bytes, laid out with python3's struct module, then
//   openssl enc -aes-256-cbc -nopad -K $(printf %s QuorvexPlaceholderRecordKey32chr | xxd -p -c 64)
//     -iv $(printf %s QvxPlaceholderIV | xxd -p -c 64)
const std::vector<std::uint8_t> kPlaceholderRecordFile = {
    0x36, 0x5C, 0xC0, 0xD0, 0xBE, 0x55, 0xD4, 0xF4, 0x00, 0xFF, 0x3A, 0x27, 0x75, 0x9E, 0x7F, 0x59,
    0x75, 0xB8, 0x7C, 0x3C, 0x3E, 0x05, 0x9B, 0xA7, 0xED, 0x5F, 0x31, 0x4A, 0xE0, 0x36, 0xD8, 0x4E,
    0x10, 0xD6, 0x58, 0x5D, 0x4B, 0x7A, 0x69, 0x40, 0xBD, 0xAF, 0xE1, 0x6D, 0xED, 0x1E, 0xB2, 0xBB,
    0x5E, 0x1B, 0x02, 0x21, 0xD6, 0x4D, 0x69, 0x1D, 0xAC, 0x18, 0x28, 0x67, 0xD0, 0x7A, 0x51, 0x87,
    0xEE, 0x99, 0x74, 0xA7, 0xBB, 0xB2, 0xEF, 0x23, 0xE1, 0x0C, 0x30, 0x1F, 0x02, 0xCB, 0x1A, 0xF7,
    0x47, 0x81, 0x52, 0x36, 0xFC, 0x31, 0x84, 0x72, 0xE1, 0xC7, 0x69, 0x8D, 0xF1, 0x85, 0x25, 0xEF,
    0x99, 0xD6, 0x74, 0xAB, 0x29, 0x57, 0x2D, 0xAA, 0xB1, 0x0B, 0xB8, 0xF7, 0x24, 0x9D, 0xE3, 0xB7,
    0x20, 0xBD, 0x98, 0x77, 0x97, 0x18, 0x58, 0x4B, 0x60, 0x0F, 0x66, 0xC8, 0x5B, 0x16, 0x8F, 0x2F,
    0xDC, 0xED, 0x86, 0xE3, 0xAA, 0xBC, 0xFA, 0x62, 0x56, 0xCB, 0x4F, 0x18, 0x06, 0xD7, 0x58, 0xE9,
    0xF8, 0x41, 0x2C, 0x4B, 0xC9, 0x83, 0x3E, 0xD8, 0x4F, 0xDD, 0x85, 0x02, 0x43, 0x95, 0xC2, 0x44,
    0x71, 0x0F, 0x2F, 0x24, 0x76, 0x84, 0xDF, 0x10, 0x6B, 0x5D, 0x81, 0xF9, 0xEB, 0x25, 0x7D, 0xFE,
    0xFF, 0x20, 0x55, 0x42, 0xDD, 0xE4, 0x3F, 0x39, 0x67, 0x88, 0x4B, 0x60, 0x47, 0x2D, 0xC4, 0x00,
    0x48, 0x8F, 0x94, 0x91, 0x0C, 0xF0, 0xD3, 0xA4, 0xAC, 0x2E, 0xFD, 0x19, 0xDD, 0xD6, 0x0D, 0x3D,
    0xD6, 0x3B, 0x0E, 0x8E, 0xEC, 0xEA, 0xC4, 0x08, 0x74, 0x68, 0x3D, 0x4D, 0xB0, 0xEF, 0xDA, 0x9C,
    0xED, 0x25, 0x78, 0x76, 0x58, 0x9C, 0xDC, 0x62, 0x95, 0xFD, 0x1A, 0x64, 0x81, 0x7D, 0x2F, 0x7F,
    0x69, 0x4E, 0x2D, 0x78, 0x02, 0xAF, 0x30, 0x0C, 0xDD, 0xD4, 0x0E, 0x9A, 0x4C, 0x22, 0x9A, 0x47,
    0x48, 0x7B, 0xCA, 0x1F, 0x7C, 0xEB, 0x67, 0xD8, 0x56, 0xAC, 0x7E, 0x98, 0x9C, 0xB0, 0xB5, 0x23,
    0x14, 0xF5, 0xEF, 0xCB, 0x91, 0xA8, 0x8C, 0xF3, 0xD8, 0x96, 0x90, 0x0A, 0x62, 0x2B, 0x2E, 0x8B,
    0x42, 0x9D, 0xFB, 0xFD, 0x85, 0x58, 0xAD, 0x67, 0x97, 0x2C, 0xF8, 0x2F, 0x6C, 0x79, 0x6D, 0x02,
    0x08, 0xA1, 0x9E, 0xCC, 0x9D, 0xF2, 0xF0, 0x42, 0xCF, 0x3C, 0xAE, 0xBE, 0x7A, 0xB3, 0x9A, 0x45,
    0x8F, 0x11, 0x50, 0xD8, 0xB2, 0xF2, 0x83, 0x15, 0xBB, 0x2B, 0xDA, 0x2B, 0x18, 0xDB, 0x39, 0x68,
    0x49, 0x82, 0x00, 0xD0, 0xB6, 0xC5, 0x32, 0x7C, 0xBC, 0x25, 0xA7, 0x87, 0xCB, 0x4C, 0x80, 0x73,
    0x45, 0x8F, 0x9A, 0xEB, 0x18, 0xEF, 0x75, 0x0B, 0x14, 0xCE, 0xF8, 0x98, 0xE4, 0x71, 0x27, 0xD2,
    0x4B, 0xB7, 0xC3, 0x55, 0xFE, 0x52, 0xF8, 0x87, 0x13, 0xC2, 0x8E, 0x59, 0x04, 0xFB, 0xD9, 0x43,
    0x7B, 0x77, 0xA4, 0x39, 0x42, 0x05, 0xD2, 0x06, 0x5C, 0x51, 0xE0, 0xEB, 0x5A, 0x3F, 0xB8, 0x5E,
    0x60, 0x15, 0x5C, 0x00, 0x4E, 0x1C, 0x17, 0x18, 0x42, 0x64, 0xF3, 0xE5, 0x32, 0x2E, 0xCF, 0x19,
    0xB7, 0xE8, 0xAA, 0x88, 0x7F, 0x23, 0x60, 0x8C, 0x45, 0xC6, 0x8D, 0x6B, 0x22, 0x63, 0x00, 0x6B,
    0xAC, 0xEE, 0xBC, 0x78, 0xFD, 0xBD, 0x0F, 0x96, 0x39, 0xF8, 0xF4, 0x9C, 0x94, 0xA9, 0x17, 0x0C,
    0x2A, 0xA9, 0xCA, 0x6E, 0x44, 0xF9, 0x6C, 0x53, 0x14, 0x33, 0x6E, 0x13, 0x99, 0xDE, 0x98, 0x52,
    0xF2, 0xE9, 0xBF, 0xFF, 0x80, 0xC7, 0xAE, 0x05, 0x58, 0x02, 0xE3, 0x4C, 0x10, 0x44, 0x24, 0x02,
    0x6E, 0xAA, 0x2E, 0x1D, 0x4D, 0xCE, 0x48, 0xC1, 0xB6, 0x65, 0x1E, 0x99, 0x2F, 0x04, 0xD2, 0xFB,
    0x48, 0xEE, 0x28, 0x0E, 0x55, 0x92, 0x3D, 0x74, 0x4A, 0x75, 0xDF, 0xC9, 0xDE, 0x30, 0x34, 0xA3,
    0x05, 0x4B, 0x36, 0xC0, 0x51, 0x51, 0xE0, 0x07, 0xF1, 0x51, 0x0A, 0x06, 0xA9, 0x86, 0x9F, 0xD9,
    0x53, 0x7E, 0x57, 0xC2, 0xFD, 0xD7, 0x15, 0x20, 0x44, 0xBD, 0x19, 0x15, 0xEB, 0x68, 0x18, 0xC1,
    0xA2, 0xFA, 0x79, 0xDE, 0x3F, 0x25, 0x34, 0x71, 0x20, 0x70, 0xD9, 0xB3, 0x09, 0xBB, 0xC0, 0xB6,
    0x62, 0xB5, 0xA2, 0x66, 0x10, 0xF6, 0x09, 0x33, 0x90, 0x69, 0x75, 0x88, 0x13, 0x8D, 0x86, 0x7F,
};

// The decoder uses the build's own key and IV, so this literal can only decode where
// QV_PLACEHOLDER_RECORD_KEY is set; other builds skip instead of failing.
TEST(ConnConfigRecord, FileMadeForThePlaceholderKeyDecodes) {
  if (!QV_PLACEHOLDER_RECORD_KEY)  // set from the configured key and IV (cmake/Settings.cmake)
    GTEST_SKIP() << "the literal file is made for the placeholder record key and IV; this build has others";
  // 576 is the 568-byte record plus 8 zero bytes, 36 AES blocks of 16; a byte lost from the table
  // would otherwise show only as a failed decode.
  ASSERT_EQ(kPlaceholderRecordFile.size(), 576u);
  const auto r = DecodeConnConfigFile(kPlaceholderRecordFile);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->wFormatVersion, 1);
  EXPECT_EQ(r->szReceiverName, "Room 7");
  EXPECT_EQ(r->szAdminPwd, "admin1");
  EXPECT_EQ(r->szWifiSsid, "RoomNet");
  EXPECT_EQ(r->szWifiKey, "wifikey9");
  EXPECT_EQ(r->szSerialNumber, "SN0042");
  EXPECT_EQ(r->szSpare, "");
  EXPECT_EQ(r->szWindowsExePath, "bin\\Q.exe");
  EXPECT_EQ(r->szMacOSExePath, "");
  EXPECT_EQ(r->wVID, 0x1209);
  EXPECT_EQ(r->wPID, 0x0051);
  EXPECT_EQ(r->dwChecksum, 0x00000F76u);
}

// Each case edits a fresh default record, seals it unless seal is false, and encrypts it into a
// file of fileSize bytes. The sizes bound the file: 568 is the record but not whole 16-byte
// blocks, 560 is whole blocks but short of the record, 4112 is one block past 4096, and 4096
// itself decodes, so the limit is inclusive.
TEST(ConnConfigRecord, RefusedOrClampedTable) {
  struct Case {
    const char* what;
    std::function<void(RecordBytes&)> change;
    std::size_t fileSize;
    bool seal;
    bool ok;
  } cases[] = {
      {"bad checksum", [](RecordBytes&) {}, 576, false, false},
      {"format version 2", [](RecordBytes& r) { r.U16(f::kFormatVersion, 2); }, 576, true, false},
      {"empty receiver name", [](RecordBytes& r) { r.Text(f::kReceiverName, f::kReceiverNameLen, "", 2); }, 576, true, false},
      {"empty Wi-Fi name", [](RecordBytes& r) { r.Text(f::kWifiSsid, f::kWifiSsidLen, "", 2); }, 576, true, false},
      {"file of 568 bytes: not whole blocks", [](RecordBytes&) {}, 568, true, false},
      {"file shorter than the record", [](RecordBytes&) {}, 560, true, false},
      {"file longer than 4096 bytes", [](RecordBytes&) {}, 4112, true, false},
      {"largest file", [](RecordBytes&) {}, 4096, true, true},
  };
  for (auto& c : cases) {
    RecordBytes rec;
    c.change(rec);
    // Sealed after the change, so a refused case fails on the edited field alone and not on a
    // stale checksum; only the bad-checksum case skips this.
    if (c.seal) rec.Seal();
    EXPECT_EQ(DecodeConnConfigFile(rec.Encrypt(c.fileSize)).has_value(), c.ok) << c.what;
  }

  // A sealed record encrypted under another 32-byte key decrypts to unrelated bytes, which must be
  // refused too.
  RecordBytes wrongKey;
  EXPECT_FALSE(DecodeConnConfigFile(wrongKey.Seal().Encrypt(576, "0123456789abcdef0123456789abcdef"))) << "wrong key";
}

// Each text field has a length and a slot, which this test takes as 64 bytes; the receiver name
// and Wi-Fi name keep a two-byte length, the others one byte. Any length past the slot must give
// the 64 slot bytes and nothing from the next field.
TEST(ConnConfigRecord, LengthsBeyondTheirSlotAreClamped) {
  struct Case {
    std::size_t slot, lenAt;
    int width;
    std::string ConnConfigRecord::*field;
  } cases[] = {
      {f::kReceiverName, f::kReceiverNameLen, 2, &ConnConfigRecord::szReceiverName},
      {f::kWifiSsid, f::kWifiSsidLen, 2, &ConnConfigRecord::szWifiSsid},
      {f::kAdminPwd, f::kAdminPwdLen, 1, &ConnConfigRecord::szAdminPwd},
      {f::kWifiKey, f::kWifiKeyLen, 1, &ConnConfigRecord::szWifiKey},
      {f::kSerialNumber, f::kSerialNumberLen, 1, &ConnConfigRecord::szSerialNumber},
      {f::kSpare, f::kSpareLen, 1, &ConnConfigRecord::szSpare},
      {f::kWindowsExePath, f::kWindowsExePathLen, 1, &ConnConfigRecord::szWindowsExePath},
      {f::kMacOSExePath, f::kMacOSExePathLen, 1, &ConnConfigRecord::szMacOSExePath},
  };
  for (const auto& c : cases) {
    RecordBytes rec;
    // A full slot with no terminator, and the next slot full of other bytes.
    rec.Text(c.slot, c.lenAt, std::string(64, 'x'), c.width);
    // Fills the next 64 bytes with 'y' so a read past the slot would show in the result; skipped
    // where the slot ends at kVID, so the ids stay as the record needs them.
    if (c.slot + 64 < f::kVID) std::memset(&rec.b[c.slot + 64], 'y', 64);
    // 600 and 200 both exceed 64; 600 fits only the two-byte length, since one byte stops at 255.
    if (c.width == 2) rec.U16(c.lenAt, 600);
    else rec.b[c.lenAt] = 200;
    const auto r = DecodeConnConfigFile(rec.Seal().Encrypt());
    ASSERT_TRUE(r) << c.slot;
    EXPECT_EQ((*r).*c.field, std::string(64, 'x')) << c.slot;
  }
}

// A null output gives 0; 64 bytes of input give 64 even though they are not real ciphertext, so no
// padding is stripped; 63 or 0, not a positive multiple of 16, give -1.
TEST(ConfigFileAesDecrypt, ResultCodes) {
  std::vector<std::uint8_t> in(64, 1), out(64);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 64, nullptr), 0);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 64, out.data()), 64);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 63, out.data()), -1);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 0, out.data()), -1);
}

// Rules read from the cases: an interface string's first character must equal the first digit of
// the drive's device number (so 1 matches 12), its upper-case VID_ and PID_ tags must hold the
// asked ids, and the text after the last backslash must equal the record's serial with case,
// unless that serial is empty. Any entry may match; 0 means matched, -1 not.
TEST(CheckMatchHardwareInfo, IdentityRuleTable) {
  struct Case {
    const char* what;
    std::vector<std::string> disks;
    std::uint32_t deviceNumber;
    std::string serial;
    int expected;
  } cases[] = {
      {"ids, serial and device number agree", {"2USB\\VID_1209&PID_0051\\SN0042"}, 2, "SN0042", 0},
      {"other serial", {"2USB\\VID_1209&PID_0051\\SN9999"}, 2, "SN0042", -1},
      {"serial compared with case", {"2USB\\VID_1209&PID_0051\\sn0042"}, 2, "SN0042", -1},
      {"empty record serial matches any", {"2USB\\VID_1209&PID_0051\\ANY"}, 2, "", 0},
      {"other product id", {"2USB\\VID_1209&PID_0052\\SN0042"}, 2, "SN0042", -1},
      {"lower-case tags are not ids", {"2usb\\vid_1209&pid_0051\\SN0042"}, 2, "SN0042", -1},
      {"device number 12 and 1 share their first digit", {"1USB\\VID_1209&PID_0051\\SN0042"}, 12, "SN0042", 0},
      {"other device number", {"3USB\\VID_1209&PID_0051\\SN0042"}, 2, "SN0042", -1},
      {"second entry matches", {"2USB\\VID_AAAA&PID_0051\\X", "2USB\\VID_1209&PID_0051\\SN0042"}, 2, "SN0042", 0},
      {"truncated ids", {"2USB\\VID_12"}, 2, "", -1},
      {"no interfaces", {}, 2, "", -1},
  };
  for (const auto& c : cases) {
    FakeStorage s;
    s.disks = c.disks;
    s.deviceNumbers['E'] = c.deviceNumber;
    std::string key;
    EXPECT_EQ(CheckMatchHardwareInfo(s, 'E', false, 0x1209, 0x0051, c.serial, &key), c.expected) << c.what;
    // The key is filled even when the match fails, e.g. "DUVO_E_12" for device number 12 and
    // "DUVO_E_2" for the case with no interfaces.
    EXPECT_EQ(key, "DUVO_E_" + std::to_string(c.deviceNumber)) << c.what;
  }

  // E gets no device number in this fake; with interfaces that would otherwise match, the result
  // is still -1.
  FakeStorage unopenable;
  unopenable.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
  EXPECT_EQ(CheckMatchHardwareInfo(unopenable, 'E', false, 0x1209, 0x0051, ""), -1);

  FakeStorage cd;  // a CD-ROM needs only the ids
  cd.cdroms = {"0USB\\VID_1209&PID_0051\\OTHER"};
  // The interface's serial OTHER differs from SN0042 and its leading 0 matches no device number,
  // yet the CD-ROM still matches.
  EXPECT_EQ(CheckMatchHardwareInfo(cd, 'D', true, 0x1209, 0x0051, "SN0042"), 0);
}

// Each block builds its own FakeStorage; the good and bad file images are encrypted once here and
// shared.
TEST(FindDongleVolume, DriveScanTable) {
  RecordBytes rec;
  const auto good = rec.Seal().Encrypt();
  RecordBytes broken;
  const auto bad = broken.Encrypt();  // no checksum

  {  // a record on a fixed disk is never read; a removable one is
    FakeStorage s;
    s.kinds = {{'C', DriveKind::kFixed}, {'E', DriveKind::kRemovable}};
    s.files = {{"C:\\.ConnConfig", good}, {"E:\\.ConnConfig", good}};
    s.deviceNumbers['E'] = 2;
    s.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
    int seen = 0;
    // The callback runs once per accepted record, so one call means only E: was accepted.
    const auto r = FindDongleVolume(s, 0, 0, [&](const std::string&, const ConnConfigRecord&) { ++seen; });
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.driveLetter, 'E');
    // reads logs every file the scan opens, so this proves C: was never read rather than read and
    // rejected.
    EXPECT_EQ(s.reads, std::vector<std::string>{"E:\\.ConnConfig"});
    EXPECT_EQ(seen, 1);
  }
  {  // CD-ROM D: then removable E: with the record: E: checked against the disk interfaces
    FakeStorage s;
    s.kinds = {{'D', DriveKind::kCdRom}, {'E', DriveKind::kRemovable}};
    s.files = {{"E:\\.ConnConfig", good}};
    s.deviceNumbers['E'] = 2;
    s.cdroms = {"0USB\\VID_1209&PID_0051\\SN0042"};
    // The ids appear only among the CD-ROM interfaces, not the disk ones, so E: is not accepted
    // though a CD-ROM was seen; adding the disk interface then finds E:.
    const auto r = FindDongleVolume(s, 0, 0, nullptr);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.cdRomSeen);
    s.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
    EXPECT_EQ(FindDongleVolume(s, 0, 0, nullptr).driveLetter, 'E');
  }
  {  // a refused record on an earlier letter hides later ones
    FakeStorage s;
    s.kinds = {{'E', DriveKind::kRemovable}, {'F', DriveKind::kRemovable}};
    s.files = {{"E:\\.ConnConfig", bad}, {"F:\\.ConnConfig", good}};
    s.deviceNumbers['F'] = 2;
    s.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
    // E: holds an unsealed record; the scan stops with refused set and never accepts the good
    // record on F:.
    const auto r = FindDongleVolume(s, 0, 0, nullptr);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.refused);
  }
  {  // the asked ids must equal the record's
    FakeStorage s;
    s.kinds = {{'E', DriveKind::kRemovable}};
    s.files = {{"E:\\.ConnConfig", good}};
    s.deviceNumbers['E'] = 2;
    s.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
    // Other blocks ask for ids 0 and 0 and still find the record; asked ids that are set must
    // equal wVID and wPID, so 0x0050 against the record's 0x0051 fails.
    EXPECT_FALSE(FindDongleVolume(s, 0x1209, 0x0050, nullptr).found);
    EXPECT_TRUE(FindDongleVolume(s, 0x1209, 0x0051, nullptr).found);
  }
}

}  // namespace
}  // namespace quorvex
