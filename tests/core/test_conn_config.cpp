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

TEST(ConnConfigRecord, ChecksumCountsBytesAsSigned) {
  std::vector<std::uint8_t> bytes(kConnConfigRecordSize, 0);
  bytes[0] = 0xFF;  // -1
  bytes[1] = 0x7F;  // +127
  bytes[563] = 0x80;  // -128, the last byte counted
  bytes[564] = 0x55;  // the checksum itself is not counted
  EXPECT_EQ(ConnConfigChecksum(bytes.data()), static_cast<std::uint32_t>(-1 + 127 - 128));
}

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
    if (c.seal) rec.Seal();
    EXPECT_EQ(DecodeConnConfigFile(rec.Encrypt(c.fileSize)).has_value(), c.ok) << c.what;
  }

  RecordBytes wrongKey;
  EXPECT_FALSE(DecodeConnConfigFile(wrongKey.Seal().Encrypt(576, "0123456789abcdef0123456789abcdef"))) << "wrong key";
}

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
    if (c.slot + 64 < f::kVID) std::memset(&rec.b[c.slot + 64], 'y', 64);
    if (c.width == 2) rec.U16(c.lenAt, 600);
    else rec.b[c.lenAt] = 200;
    const auto r = DecodeConnConfigFile(rec.Seal().Encrypt());
    ASSERT_TRUE(r) << c.slot;
    EXPECT_EQ((*r).*c.field, std::string(64, 'x')) << c.slot;
  }
}

TEST(ConfigFileAesDecrypt, ResultCodes) {
  std::vector<std::uint8_t> in(64, 1), out(64);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 64, nullptr), 0);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 64, out.data()), 64);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 63, out.data()), -1);
  EXPECT_EQ(ConfigFileAesDecrypt(in.data(), 0, out.data()), -1);
}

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
    EXPECT_EQ(key, "DUVO_E_" + std::to_string(c.deviceNumber)) << c.what;
  }

  FakeStorage unopenable;
  unopenable.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
  EXPECT_EQ(CheckMatchHardwareInfo(unopenable, 'E', false, 0x1209, 0x0051, ""), -1);

  FakeStorage cd;  // a CD-ROM needs only the ids
  cd.cdroms = {"0USB\\VID_1209&PID_0051\\OTHER"};
  EXPECT_EQ(CheckMatchHardwareInfo(cd, 'D', true, 0x1209, 0x0051, "SN0042"), 0);
}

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
    const auto r = FindDongleVolume(s, 0, 0, [&](const std::string&, const ConnConfigRecord&) { ++seen; });
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.driveLetter, 'E');
    EXPECT_EQ(s.reads, std::vector<std::string>{"E:\\.ConnConfig"});
    EXPECT_EQ(seen, 1);
  }
  {  // CD-ROM D: then removable E: with the record: E: checked against the disk interfaces
    FakeStorage s;
    s.kinds = {{'D', DriveKind::kCdRom}, {'E', DriveKind::kRemovable}};
    s.files = {{"E:\\.ConnConfig", good}};
    s.deviceNumbers['E'] = 2;
    s.cdroms = {"0USB\\VID_1209&PID_0051\\SN0042"};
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
    EXPECT_FALSE(FindDongleVolume(s, 0x1209, 0x0050, nullptr).found);
    EXPECT_TRUE(FindDongleVolume(s, 0x1209, 0x0051, nullptr).found);
  }
}

}  // namespace
}  // namespace quorvex
