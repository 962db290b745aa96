// The device manager against a fake base unit: the rules (versions, display
// size, password payload), the link-up sequence, the encryption negotiation
// and the key rotation.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "link/device_manager/user_name.h"
#include "tests/link/device_manage_fixture.h"

namespace quorvex {
namespace {

using namespace test;

// ComparePcVersion(expected, own) returns 1 when the unit's expected version counts as newer than
// this PC's own. The cases show the order of tests: an empty expected text never counts, the last
// dotted part is compared as a number (10 beats 9 though "10" sorts before "9" as text), and when
// those numbers are equal or missing the plain text comparison decides.
TEST(DeviceManageRules, PcVersionRule) {
  struct Case {
    const char* expected;
    const char* own;
    // 1 when own counts as older than expected, else 0.
    int older;
  } cases[] = {
      {"1.2.3.40", "1.2.3.39", 1},  // a higher last number
      {"1.2.4.39", "1.2.3.39", 1},  // equal last numbers, own text sorts first
      {"1.2.3.38", "1.2.4.39", 0},
      {"1.2.3.39", "1.2.3.39", 0},
      {"", "1.2.3.39", 0},          // nothing expected
      {"abc", "0.0.0.x", 1},        // no numbers: the texts decide
      {"1.0.0.10", "1.0.0.9", 1},   // numbers, not texts, for the last part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " vs " + c.own);
    EXPECT_EQ(CDeviceManage::ComparePcVersion(c.expected, c.own), c.older);
  }
}

// The cases show a text comparison rather than a numeric one. "10.0.1" is refused because '1'
// sorts before '3', "4" is allowed because it sorts after "3.0.4", and an empty version is
// refused.
TEST(DeviceManageRules, TcpPasswordVersionIsAPlainTextComparison) {
  struct Case {
    const char* version;
    bool tcp;
  } cases[] = {{"3.0.4", true}, {"3.0.5", true}, {"3.0.3", false}, {"10.0.1", false}, {"", false}, {"4", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(CDeviceManage::VersionAllowsTcpPassword(c.version), c.tcp);
  }
}

// FitDisplaySize scales a size down by one ratio until it fits 1920x1080, then makes both sides
// even. For example, 2560x1600 is limited by its height, 1080/1600, which gives 1728x1080.
// 2000x1081 is limited by its width and gives 1920x1038. Sizes that already fit are only rounded
// down to even: 1365x767 becomes 1364x766, and 1x1 becomes 0x0.
TEST(DeviceManageRules, DisplaySizeFitsAndIsEven) {
  struct Case {
    int w, h, ew, eh;
  } cases[] = {
      {3840, 2160, 1920, 1080}, {2560, 1600, 1728, 1080}, {1366, 768, 1366, 768},
      {1920, 1080, 1920, 1080}, {1365, 767, 1364, 766},   {2000, 1081, 1920, 1038},
      {1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    int w = c.w, h = c.h;
    CDeviceManage::FitDisplaySize(&w, &h);
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(h % 2, 0);
  }
}

// Without an admin password the payload is the password text alone. With an admin password, the
// password itself is left out. The payload is then a 0xFF marker, the admin password, and the
// dongle serial from its eighth character on.
TEST(DeviceManageRules, TcpPasswordPayload) {
  DeviceInfo target{};
  std::strcpy(target.szPassword, "123456");
  EXPECT_EQ(CDeviceManage::TcpPasswordPayload(target), Text("123456"));
  std::strcpy(target.szAdminPassword, "abc");
  std::strcpy(target.szDongleSerial, "0123456789ABCDEFGHIJKLMNOPQRST");  // 30 characters
  const Bytes payload = CDeviceManage::TcpPasswordPayload(target);
  // 27 = 1 marker byte + 3 admin bytes + 23 serial characters (30 minus the first 7).
  ASSERT_EQ(payload.size(), 27u);
  EXPECT_EQ(payload[0], 0xFF);
  EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 4), Text("abc"));
  EXPECT_EQ(Bytes(payload.begin() + 4, payload.end()), Text("789ABCDEFGHIJKLMNOPQRST"));
}

// ---- commands against the fake unit ---------------------------------------

TEST(DeviceManageCommands, BasicInfoSendsNameThenTouch) {
  // UTF-8 sequences, used to check that the name is never cut inside a multi-byte character.
  const std::string e = "\xC3\xA9";         // two bytes
  const std::string kanji = "\xE5\x90\x8D";  // three bytes
  struct Case {
    const char* name;
    std::string user;
    std::string sent;
  } cases[] = {
      {"40 ASCII characters: the first 32", std::string(40, 'n'), std::string(32, 'n')},
      {"a character across byte 32 is left out", std::string(31, 'a') + e, std::string(31, 'a')},
      {"three-byte characters", [&] { std::string s; for (int i = 0; i < 11; ++i) s += kanji; return s; }(),
       [&] { std::string s; for (int i = 0; i < 10; ++i) s += kanji; return s; }()},
      {"exactly 32 bytes", std::string(30, 'b') + e, std::string(30, 'b') + e},
  };
  // The name is cut to at most 32 bytes at a character boundary. For example, 31 'a' plus a
  // two-byte character is 33 bytes, so the last character is dropped. Eleven three-byte characters
  // are 33 bytes, so ten of them (30 bytes) are kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.host.userName = c.user;
    ASSERT_EQ(rig.manage->SetBasicInfo(true, false), 0);
    const auto commands = rig.link.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].code, CMD_PC2TCR_SET_NAME);
    // The command's extra field is expected to hold the bytes sent beyond 12, or 0 for names of 12
    // bytes or less. A 32-byte name gives 20.
    EXPECT_EQ(commands[0].extra, c.sent.size() > 12 ? c.sent.size() - 12 : 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(commands[0].payload.data()), c.sent.size()), c.sent);
    EXPECT_EQ(commands[1].code, CMD_PC2TCR_SET_TOUCH_ENABLE);
  }
  // A SET_NAME reply with 0 in its first field (as the refused share cases use) makes SetBasicInfo
  // return -2.
  ManagerRig rig;
  rig.link.Answer(CMD_PC2TCR_SET_NAME, FakeReply{0, {}, false});
  EXPECT_EQ(rig.manage->SetBasicInfo(true, false), -2);
}

// ReadSystemUserName is checked against the real system, so this only holds where the test runs
// under a user account.
TEST(DeviceManageCommands, TheSystemGivesAUserName) {
  // The display name or, failing that, the account name: never nothing.
  EXPECT_FALSE(ReadSystemUserName().empty());
}

// The dongle state command goes out only when the second argument is 0. With 1, the call still
// returns 0 but sends nothing.
TEST(DeviceManageCommands, HdmiDongleStateNeedsTheVolume) {
  ManagerRig rig;
  EXPECT_EQ(rig.manage->SetHdmiDongleState(true, 1), 0);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_SET_HDMI_DONGLE_STATE), 0);
  EXPECT_EQ(rig.manage->SetHdmiDongleState(true, 0), 0);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_SET_HDMI_DONGLE_STATE), 1);
}

// The GET_INFO reply carries 0x12 in its fifth byte and 0x40 in its sixth. The expected result is
// that the peer scope, split button and connection-type bit 6 flags are set, while the toggle
// button and bit 5 flags stay clear.
TEST(DeviceManageCommands, FeatureBitsAndTheFirstInfoReply) {
  ManagerRig rig;
  rig.link.Answer(CMD_PC2TCR_GET_INFO, FakeReply{1, {0xFF, 0, 0, 1, 0x10 | 0x02, 0x40}, false});
  ASSERT_EQ(rig.manage->RequestGetTCRInfo(), 0);
  EXPECT_EQ(rig.manage->m_bPeerScopeEnabled.load(), 1);
  EXPECT_EQ(rig.manage->m_bSplitButtonEnabled.load(), 1);
  EXPECT_EQ(rig.manage->m_bToggleButtonEnabled.load(), 0);
  EXPECT_EQ(rig.manage->m_bConnTypeBit6.load(), 1);
  EXPECT_EQ(rig.manage->m_bConnTypeBit5.load(), 0);
  // A second identical reply in the same run must not raise the stream-mode event again.
  ASSERT_EQ(rig.manage->RequestGetTCRInfo(), 0);
  EXPECT_EQ(rig.host.CountEvent(EVT_STREAM_MODE), 1);  // only the first reply of the run
}

// The first reply byte 24 means the receiver is full, whether the request was accepted or refused.
// On a refusal with no such byte, the manager asks for the share status, and bytes 4..7 of that
// reply name the PC on screen. The cases treat 7,0,0,127 as this PC and 9,0,0,127 as another,
// which gets a stop command carrying those four bytes.
TEST(DeviceManageCommands, ShareRequestOutcomes) {
  struct Case {
    const char* name;
    FakeReply share;
    FakeReply status;
    int expected;
    int stops;  // stop commands for another PC on screen
  } cases[] = {
      {"accepted", {1, {0, 25}, false}, {}, 0, 0},
      {"full", {1, {24}, false}, {}, kShareReceiverFull, 0},
      {"refused but full", {0, {24}, false}, {}, kShareReceiverFull, 0},
      {"no answer", {1, {}, true}, {}, kCmdTimeout, 0},
      {"refused, nobody on screen", {0, {}, false}, {1, {0, 0, 0}, false}, -1, 0},
      {"refused, this PC on screen", {0, {}, false}, {1, {0, 1, 1, 0, 7, 0, 0, 127}, false}, kShareAlreadyOnScreen, 0},
      {"refused, another PC on screen", {0, {}, false}, {1, {0, 1, 1, 0, 9, 0, 0, 127}, false}, -1, 1},
      {"refused, status unknown", {0, {}, false}, {0, {}, false}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The no-answer case needs a unit that never replies, so that RequestShareStart runs into
    // kCmdTimeout; the other cases use the quick rig.
    ManagerRig rig(c.share.silent ? ManagerRig::SilentUnit() : ManagerRig::Fast());
    rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, c.share);
    rig.link.Answer(CMD_PC2TCR_GET_SHARE_STATUS, c.status);
    EXPECT_EQ(rig.manage->RequestShareStart(), c.expected);
    // The stop count is awaited rather than read at once, so the test holds whether the stop is
    // sent before or after RequestShareStart returns. A count of 0 is met at once.
    ASSERT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_STOP_SHARE) == c.stops; }));
    if (c.stops) {
      const auto commands = rig.link.Commands();
      const DeviceCmdRecord& stop = commands.back();
      EXPECT_EQ(Bytes(stop.payload.begin(), stop.payload.begin() + 4), (Bytes{9, 0, 0, 127}));
    }
  }
}

// With m_bForceShare set, the request goes out as a split share. The flag is cleared afterwards,
// and the second reply byte (30) becomes the receiver frame rate.
TEST(DeviceManageCommands, SplitShareWhenForcedOrSplit) {
  ManagerRig rig;
  rig.link.Answer(CMD_PC2TCR_REQUEST_SPLIT_SHARE, FakeReply{1, {0, 30}, false});
  rig.manage->m_bForceShare.store(1);
  EXPECT_EQ(rig.manage->RequestShareStart(), 0);
  EXPECT_EQ(rig.manage->m_bForceShare.load(), 0);
  EXPECT_EQ(rig.manage->m_nRecvFrameRate.load(), 30);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_REQUEST_SPLIT_SHARE), 1);
}

// A receiver request record carries the request code at byte 3, a frame rate code at byte 8, and
// width and height as little-endian 16-bit values at bytes 10..13. The -5 case writes 0xFB 0xFF,
// and the cases expect such sizes, like a negative height, to end as 0.
TEST(DeviceManageCommands, StreamRequestBoundsPeerSizes) {
  ManagerRig rig;
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{1280, 720, 1280, 720}, {-5, 0, 0, 0}, {0, -1, 0, 0}};
  for (const auto& c : cases) {
    Bytes record(kNotifyRecordData, 0);
    record[3] = REQ_TCR2PC_SET_STREAM;
    record[8] = 0;  // frame rate 0: 25
    record[10] = static_cast<std::uint8_t>(c.w & 0xFF);
    record[11] = static_cast<std::uint8_t>((c.w >> 8) & 0xFF);
    record[12] = static_cast<std::uint8_t>(c.h & 0xFF);
    record[13] = static_cast<std::uint8_t>((c.h >> 8) & 0xFF);
    CDeviceManage::NotifyEvent(NOTIFY_RECEIVER_REQUEST, record.data(), record.size(), rig.manage.get());
    EXPECT_EQ(rig.manage->m_nRecvMaxWidth.load(), c.ew);
    EXPECT_EQ(rig.manage->m_nRecvMaxHeight.load(), c.eh);
    // The capture and encode threads see the same limit.
    int width = -1, height = -1;
    // The shared link must report the same limit that the manager stored, so the size is checked
    // on both.
    rig.shareLink.GetReceiverMaxSize(&width, &height);
    EXPECT_EQ(width, c.ew);
    EXPECT_EQ(height, c.eh);
  }
  // Frame rate code 0 in the last record is expected to set the stream config to 25.
  EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_FRAME_RATE), 25);
  // A stream request is expected to mark the video slot for a new key.
  EXPECT_TRUE(rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_VIDEO));
}

// ---- link-up sequence -----------------------------------------------------

void AnswerPlainUnit(FakeUnitLink& link, const char* type) {
  link.Answer(CMD_PC2TCR_GET_TYPE, FakeReply{1, Text(type), false});
  link.Answer(CMD_PC2TCR_GET_VERSION, FakeReply{1, Text("3.1.0"), false});
  link.Answer(CMD_PC2TCR_GET_IP, FakeReply{1, {1, 10, 0, 0, 9}, false});
  link.Answer(CMD_PC2TCR_GET_HOST_NAME, FakeReply{1, Text("Room 4"), false});
  link.Answer(CMD_PC2TCR_CHECK_PC_VERSION, FakeReply{1, Text("1.2.3.39"), false});
  link.Answer(CMD_PC2TCR_GET_ENCRYPT_INFO, FakeReply{1, {0, 0, 0, 0, 30, 0, 2, 0, 0, 0}, false});
}

// A zeroed notify record with its value at byte 3, the same position as the request code in the
// stream request above.
Bytes Record(std::uint8_t value) {
  Bytes r(kNotifyRecordData, 0);
  r[3] = value;
  return r;
}

// "TCR1" is the only text that gives a first-model receiver at 25 fps. "TCR2" gives model 2 at 20
// fps. Any other text, empty included, gives model 2 and leaves the frame rate at the 17 preset
// just before the link-up.
TEST(DeviceManageLinkUp, ModelTextDecidesModelAndFrameRate) {
  struct Case {
    const char* type;
    int model2;
    int rate;
  } cases[] = {{"TCR1", 0, 25}, {"TCR2", 1, 20}, {"TCR9", 1, 17}, {"", 1, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ManagerRig rig;
    AnswerPlainUnit(rig.link, c.type);
    // The preset shows which model texts change the frame rate and which leave it.
    CStreamConfig::Instance().SetValue(17, STREAM_CFG_FRAME_RATE);
    rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
    EXPECT_EQ(rig.manage->m_bModel2Receiver.load(), c.model2);
    EXPECT_EQ(rig.shareLink.IsModel2Receiver(), c.model2 != 0);
    EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_FRAME_RATE), c.rate);
    EXPECT_EQ(rig.manage->m_nDeviceStatus.load(), DEVICE_STATUS_CONNECTED);
    EXPECT_EQ(rig.manage->TcrVersion(), "3.1.0");
    EXPECT_EQ(rig.manage->m_bTcpPassword.load(), 1);
    EXPECT_EQ(rig.host.address, "10.0.0.9");
    EXPECT_EQ(rig.host.hostName, "Room 4");
    EXPECT_EQ(rig.host.LastEvent(EVT_DEVICE_STATUS), DEVICE_STATUS_CONNECTED);
    EXPECT_EQ(rig.host.CountEvent(EVT_SETTINGS_REFRESH), 1);
    EXPECT_EQ(rig.manage->m_nLauncherState.load(), 3);
    EXPECT_EQ(rig.host.mismatchKind.load(), 0);
  }
}

// The link-up queries run on CONNECTED when the status came from CONNECTING (or from the rig's
// start state), but not when it came back down from STREAMING. So GET_TYPE counts 1, stays 1, then
// reaches 2.
TEST(DeviceManageLinkUp, RunsAfterConnectingButNotAfterStreaming) {
  ManagerRig rig;
  AnswerPlainUnit(rig.link, "TCR2");
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTING);
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
  const int afterFirst = rig.link.Count(CMD_PC2TCR_GET_TYPE);
  EXPECT_EQ(afterFirst, 1);
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_STREAMING);
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_GET_TYPE), 1);
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTING);
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_GET_TYPE), 2);
}

// An expected version newer than this PC's raises the mismatch event with kind 1. Once the host is
// exiting, a device status record is ignored, so the status stays CONNECTED.
TEST(DeviceManageLinkUp, VersionMismatchAndIgnoredWhileExiting) {
  ManagerRig rig;
  AnswerPlainUnit(rig.link, "TCR2");
  rig.link.Answer(CMD_PC2TCR_CHECK_PC_VERSION, FakeReply{1, Text("1.2.3.40"), false});
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
  EXPECT_EQ(rig.host.LastEvent(EVT_VERSION_MISMATCH), 1);
  rig.host.exiting.store(true);
  const Bytes record = Record(DEVICE_STATUS_NONE);
  CDeviceManage::NotifyEvent(NOTIFY_DEVICE_STATUS, record.data(), record.size(), rig.manage.get());
  EXPECT_EQ(rig.manage->m_nDeviceStatus.load(), DEVICE_STATUS_CONNECTED);
}

// The About pane reads the last check's answer instead of asking again; the
// notice flag belongs to the connect target, so a new target may show it.
TEST(DeviceManageLinkUp, VersionCheckKeptAndNoticeOncePerTarget) {
  // The check's answer is kept in m_bPcVersionMismatch: 1 for a newer expected version, 0 for an
  // equal one.
  struct Case {
    const char* expected;
    int mismatch;
  } cases[] = {{"1.2.3.40", 1}, {"1.2.3.39", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ManagerRig rig;
    AnswerPlainUnit(rig.link, "TCR2");
    rig.link.Answer(CMD_PC2TCR_CHECK_PC_VERSION, FakeReply{1, Text(c.expected), false});
    rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
    EXPECT_EQ(rig.manage->m_bPcVersionMismatch.load(), c.mismatch);
  }
  ManagerRig rig;
  DeviceInfo first{};
  rig.manage->SetConnectTarget(first);
  EXPECT_TRUE(rig.manage->MarkTargetVersionNoticeShown());
  EXPECT_FALSE(rig.manage->MarkTargetVersionNoticeShown());
  EXPECT_EQ(rig.manage->ConnectTarget().bVersionNoticeShown, 1);
  // other is identical to first, so the notice shows again only because SetConnectTarget itself
  // resets the flag, not because the targets differ.
  DeviceInfo other{};
  rig.manage->SetConnectTarget(other);
  EXPECT_TRUE(rig.manage->MarkTargetVersionNoticeShown());
}

// A corrected password replaces only the password: what the link marked on
// the target meanwhile stays, and nothing of the old password is left.
TEST(DeviceManageLinkUp, CorrectedPasswordChangesOnlyThePassword) {
  // The 300-character case shows that at most 255 characters are kept. The 200 'o' bytes prefilled
  // below check that no byte of the old password survives past the new one.
  struct Case {
    std::string password;
    std::size_t kept;
  } const cases[] = {{"123456", 6}, {"", 0}, {std::string(255, 'p'), 255}, {std::string(300, 'q'), 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.size());
    ManagerRig rig;
    DeviceInfo target{};
    std::strcpy(target.szIpAddress, "127.44.1.9");
    std::strcpy(target.szRoomName, "Room 9");
    std::memset(target.szPassword, 'o', 200);
    std::strcpy(target.szAdminPassword, "admin");
    target.bPasswordRequired = 1;
    rig.manage->SetConnectTarget(target);
    // The notice is marked before the password changes, to prove that the flag set meanwhile on
    // the target survives the change.
    EXPECT_TRUE(rig.manage->MarkTargetVersionNoticeShown());

    rig.manage->SetConnectTargetPassword(c.password);
    const DeviceInfo now = rig.manage->ConnectTarget();
    EXPECT_EQ(std::string(now.szPassword), c.password.substr(0, c.kept));
    // Every byte after the kept text must be zero, not just the terminator.
    for (std::size_t i = c.kept; i < sizeof now.szPassword; ++i) ASSERT_EQ(now.szPassword[i], '\0') << i;
    EXPECT_STREQ(now.szIpAddress, "127.44.1.9");
    EXPECT_STREQ(now.szRoomName, "Room 9");
    EXPECT_STREQ(now.szAdminPassword, "admin");
    EXPECT_EQ(now.bPasswordRequired, 1);
    EXPECT_EQ(now.bVersionNoticeShown, 1);
  }
}

// Only in dongle mode is the transmitter version also checked. The event kind is 1 for a PC
// mismatch alone, 2 for a transmitter mismatch alone and 3 for both. When neither mismatches, the
// cases expect -100, as they do for an event that was never raised.
TEST(DeviceManageLinkUp, DongleModeChecksTheTransmitter) {
  struct Case {
    const char* expected;
    int tcdMismatch;
    int event;
  } cases[] = {{"1.2.3.40", 0, 1}, {"1.2.3.40", 1, 3}, {"1.2.3.39", 1, 2}, {"1.2.3.39", 0, -100}};
  for (const auto& c : cases) {
    ManagerRig rig;
    AnswerPlainUnit(rig.link, "TCR2");
    rig.link.Answer(CMD_PC2TCR_CHECK_PC_VERSION, FakeReply{1, Text(c.expected), false});
    rig.link.Answer(CMD_PC2TCR_CHECK_TCD_VERSION, FakeReply{1, {static_cast<std::uint8_t>(c.tcdMismatch)}, false});
    rig.link.Answer(CMD_PC2TCD_GET_FEATURE, FakeReply{1, {1}, false});
    const Bytes mode = Record(1);
    // A dongle mode record with value 1 switches the manager into dongle mode before the link-up.
    CDeviceManage::NotifyEvent(NOTIFY_DONGLE_MODE, mode.data(), mode.size(), rig.manage.get());
    ASSERT_EQ(rig.manage->m_bDongleMode.load(), 1);
    rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
    EXPECT_EQ(rig.host.LastEvent(EVT_VERSION_MISMATCH), c.event);
    EXPECT_EQ(rig.manage->m_bVideoPackage.load(), 1);
    EXPECT_EQ(rig.link.Count(CMD_PC2TCR_SET_UDP_PORT), 0);  // network link only
  }
}

// Every status below STREAMING in these cases clears the moderator lock, sending a lock event of
// 0, and clears the camera and microphone plug-in flags. STREAMING leaves all three set.
TEST(DeviceManageLinkUp, DropBelowLinkedClearsLockAndRelayFlags) {
  struct Case {
    int status;
    bool clears;
  } cases[] = {{DEVICE_STATUS_NONE, true},      {DEVICE_STATUS_EXIT, true},       {DEVICE_STATUS_CONNECTING, true},
               {DEVICE_STATUS_DONGLE_LINKED, true}, {DEVICE_STATUS_STREAMING, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ManagerRig rig;
    rig.manage->m_bModeratorLock.store(1);
    rig.camera.m_bPlugInCamera.store(1);
    rig.mic.m_bMicPlugIn.store(1);
    rig.manage->OnDeviceStatusChange(c.status);
    EXPECT_EQ(rig.manage->m_bModeratorLock.load(), c.clears ? 0 : 1);
    EXPECT_EQ(rig.host.LastEvent(EVT_MODERATOR_LOCK), c.clears ? 0 : -100);
    EXPECT_EQ(rig.camera.m_bPlugInCamera.load(), c.clears ? 0 : 1);
    EXPECT_EQ(rig.mic.m_bMicPlugIn.load(), c.clears ? 0 : 1);
  }
}

// After Start and Stop, the rig's camera relay rejects a fragment that a freshly made relay
// accepts.
TEST(DeviceManageLinkUp, StopEndsTheCameraRelay) {
  ManagerRig rig;
  rig.manage->Start();
  rig.manage->Stop();
  // A plain fragment that would otherwise start a frame.
  Bytes packet(28 + 16 + 8, 0);
  // Byte 24 of the 28-byte header holds the body length: a 16-byte fragment header plus 8 data
  // bytes.
  packet[24] = 16 + 8;
  packet[28] = 2;                           // format
  packet[28 + 4] = 4, packet[28 + 8] = 2;    // 4 x 2
  packet[28 + 12] = 2, packet[28 + 14] = 1;  // fragment 1 of 2
  CCameraRelay running(&rig.crypto);
  ASSERT_NE(running.InsertFrame(packet.data(), packet.size()), CameraFragmentResult::kRejected);
  EXPECT_EQ(rig.camera.InsertFrame(packet.data(), packet.size()), CameraFragmentResult::kRejected);
}

// The link-up order this test fixes: launcher and remote-control status first, then name, touch,
// UDP port and dongle state, then the unit queries, with the encryption info and GET_INFO last.
// The UDP port is set so that its command is sent.
TEST(DeviceManageLinkUp, CommandsInOrder) {
  ManagerRig rig;
  rig.cmd.m_nUdpPort.store(40000);
  AnswerPlainUnit(rig.link, "TCR2");
  rig.manage->OnDeviceStatusChange(DEVICE_STATUS_CONNECTED);
  const std::vector<int> expected = {
      CMD_PC2TCR_SET_LAUNCHER,
      CMD_PC2TCR_GET_REMOTE_CONTROL_STATUS,
      CMD_PC2TCR_SET_NAME,
      CMD_PC2TCR_SET_TOUCH_ENABLE,
      CMD_PC2TCR_SET_UDP_PORT,
      CMD_PC2TCR_SET_HDMI_DONGLE_STATE,
      CMD_PC2TCR_GET_IP,
      CMD_PC2TCR_GET_HOST_NAME,
      CMD_PC2TCR_CHECK_PC_VERSION,
      CMD_PC2TCR_GET_TYPE,
      CMD_PC2TCR_GET_VERSION,
      CMD_PC2TCR_GET_ENCRYPT_INFO,
      CMD_PC2TCR_GET_INFO,
  };
  EXPECT_EQ(rig.link.Codes(), expected);
  EXPECT_EQ(rig.host.CountEvent(EVT_SETTINGS_REFRESH), 1);
}

// ---- encryption -----------------------------------------------------------

struct KeyUnit {
  // Key text the fake unit hands out in chunks.
  std::string body;
  // Added to the byte sum that is reported, so a nonzero value makes the checksum wrong.
  int sumOffset = 0;
  // Encryption support byte reported by the unit; the negotiation cases show 1 keeping media
  // plain.
  std::uint8_t support = 2;
  // Ready byte; the negotiation cases show 0 making the check return -1.
  std::uint8_t ready = 2;
  // Key rotation interval reported to the manager; KeyRotation uses 0 so that every check rotates.
  std::uint16_t rotation = 30;

  // The encrypt info reply holds the body length at bytes 2..3, the rotation at 4..5, ready at 6,
  // support at 7, and the low 16 bits of the byte sum at 8..9, all little-endian. For example, 33
  // 'k' bytes sum to 3531, which is 0x0DCB.
  void Install(FakeUnitLink& link) {
    unsigned sum = 0;
    for (const char ch : body) sum += static_cast<std::uint8_t>(ch);
    sum = static_cast<unsigned>(static_cast<int>(sum) + sumOffset);
    const auto len = static_cast<std::uint16_t>(body.size());
    link.Answer(CMD_PC2TCR_GET_ENCRYPT_INFO,
                FakeReply{1,
                          {0, 0, static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(rotation & 0xFF), static_cast<std::uint8_t>(rotation >> 8), ready,
                           support, static_cast<std::uint8_t>(sum & 0xFF), static_cast<std::uint8_t>(sum >> 8)},
                          false});
    // The body is copied into the handler so that the answer does not depend on the KeyUnit living
    // on or changing afterwards.
    const std::string text = body;
    // Each key read gives an offset in payload bytes 0..1 and a count in bytes 4..5. The reply is
    // that slice of the text, or an empty payload when the offset lies past the end.
    link.AnswerWith(CMD_PC2TCR_READ_RSA_KEY, [text](const DeviceCmdRecord& r) {
      const std::size_t offset = r.payload[0] | (r.payload[1] << 8);
      const std::size_t n = r.payload[4] | (r.payload[5] << 8);
      FakeReply reply;
      if (offset < text.size()) reply.payload = Text(text.substr(offset, n));
      return reply;
    });
  }
};

// Every case starts at crypto state 2. On success the state follows the support byte, and a
// 32-byte key and a 16-byte IV are made. A 392-byte body takes 13 reads of at most 32 bytes before
// its wrong sum is found. A 972-byte body and a unit that is never ready both fail before any
// read, and no keys are made.
TEST(DeviceManageEncryption, NegotiationCases) {
  const std::string body392(392, 'Q');
  struct Case {
    const char* name;
    KeyUnit unit;
    int result;
    int state;
    int chunks;
    bool keys;
  } cases[] = {
      {"empty body", {"", 0, 2}, 0, 2, 0, true},
      {"33 bytes in two chunks", {std::string(33, 'k'), 0, 2}, 0, 2, 2, true},
      {"wrong sum", {body392, 1, 2}, kRsaSumMismatch, 0, 13, false},
      {"support 1 keeps media plain", {std::string(40, 'z'), 0, 1}, 0, 1, 2, true},
      {"never ready", {"", 0, 2, 0}, -1, 0, 0, false},
      {"too long for the key text", {std::string(972, 'L'), 0, 2}, kRsaTooLong, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    KeyUnit unit = c.unit;
    unit.Install(rig.link);
    rig.crypto.SetState(2);
    EXPECT_EQ(rig.manage->CheckDeviceIsSupportEncrypt(0), c.result);
    EXPECT_EQ(rig.crypto.GetState(), c.state);
    EXPECT_EQ(rig.link.Count(CMD_PC2TCR_READ_RSA_KEY), c.chunks);
    EXPECT_EQ(rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_VIDEO), c.keys);
    EXPECT_EQ(rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_RESERVED), c.keys);
    std::string key, iv;
    rig.crypto.GetCurrentKey(&key, &iv);
    EXPECT_EQ(key.size(), c.keys ? 32u : 0u);
    EXPECT_EQ(iv.size(), c.keys ? 16u : 0u);
  }
}

// The third argument is the expected sum, 33 * 107. Reads are at most 32 bytes: first offset 0
// with count 32, then offset 32 with count 1. The PEM text wraps the body between the two marker
// lines, with no newline added after the body.
TEST(DeviceManageEncryption, ChunkOffsetsAndSizes) {
  ManagerRig rig;
  KeyUnit unit{std::string(33, 'k'), 0, 2};
  unit.Install(rig.link);
  std::string pem;
  ASSERT_EQ(rig.manage->ReadRsaPublicKey(33, &pem, 33 * 'k'), 0);
  const auto commands = rig.link.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(Bytes(commands[0].payload.begin(), commands[0].payload.begin() + 8), (Bytes{0, 0, 0, 0, 32, 0, 0, 0}));
  EXPECT_EQ(Bytes(commands[1].payload.begin(), commands[1].payload.begin() + 8), (Bytes{32, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(pem, "-----BEGIN PUBLIC KEY-----\n" + std::string(33, 'k') + "-----END PUBLIC KEY-----\n");
}

// The first check fails on the checksum, turns encryption off and raises one notice. A refresh
// (argument 1) that then gets the key turns encryption on with the public key held. A refresh that
// fails again leaves encryption off and raises a second notice.
TEST(DeviceManageEncryption, RefreshAfterAFailedKeyFetch) {
  struct Case {
    const char* name;
    int sumOffsetLater;  // the key fetch on the refresh: 0 good, else a wrong sum
    int result;
    int state;
    int notices;
  } cases[] = {
      {"the key comes the second time", 0, 0, CRYPTO_STATE_ON, 1},
      {"still no key: off, and told again", 1, kRsaSumMismatch, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    KeyUnit unit{std::string(40, 'r'), 1, 2};
    unit.Install(rig.link);
    EXPECT_EQ(rig.manage->CheckDeviceIsSupportEncrypt(0), kRsaSumMismatch);
    EXPECT_EQ(rig.crypto.GetState(), 0);
    EXPECT_EQ(rig.host.CountEvent(EVT_ENCRYPTION_UNAVAILABLE), 1);
    unit.sumOffset = c.sumOffsetLater;
    unit.Install(rig.link);
    // The share pass's refresh: never encryption on without a key.
    EXPECT_EQ(rig.manage->CheckDeviceIsSupportEncrypt(1), c.result);
    EXPECT_EQ(rig.crypto.GetState(), c.state);
    EXPECT_EQ(rig.crypto.HasPublicKey(), c.state == CRYPTO_STATE_ON);
    EXPECT_EQ(rig.host.CountEvent(EVT_ENCRYPTION_UNAVAILABLE), c.notices);
  }
}

// A refresh that reports support 1 changes the state to 1 but keeps the current key and reads no
// new key. The count stays at the single read of the first 20-byte body.
TEST(DeviceManageEncryption, ReadOnlyRefreshKeepsKeys) {
  ManagerRig rig;
  KeyUnit unit{std::string(20, 'a'), 0, 2};
  unit.Install(rig.link);
  ASSERT_EQ(rig.manage->CheckDeviceIsSupportEncrypt(0), 0);
  std::string key, iv, key2, iv2;
  rig.crypto.GetCurrentKey(&key, &iv);
  unit.support = 1;
  unit.Install(rig.link);
  ASSERT_EQ(rig.manage->CheckDeviceIsSupportEncrypt(1), 0);
  rig.crypto.GetCurrentKey(&key2, &iv2);
  EXPECT_EQ(key, key2);
  EXPECT_EQ(rig.crypto.GetState(), 1);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_READ_RSA_KEY), 1);
}

// 50 keys of 32 characters give 1600 characters, about 533 per class. The 400..680 bounds leave
// room for random spread.
TEST(DeviceManageEncryption, KeyCharactersAreLettersAndDigits) {
  std::string all;
  for (int i = 0; i < 50; ++i) all += CDeviceManage::RandomKeyString(32);
  ASSERT_EQ(all.size(), 1600u);
  int digits = 0, upper = 0, lower = 0;
  for (const char ch : all) {
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << ch;
    digits += std::isdigit(static_cast<unsigned char>(ch)) != 0;
    upper += std::isupper(static_cast<unsigned char>(ch)) != 0;
    lower += std::islower(static_cast<unsigned char>(ch)) != 0;
  }
  // Each class is drawn a third of the time.
  for (const int n : {digits, upper, lower}) {
    EXPECT_GT(n, 400);
    EXPECT_LT(n, 680);
  }
  // Two keys in a row must differ; if this ever fails by chance, the generator needs checking.
  EXPECT_NE(CDeviceManage::RandomKeyString(32), CDeviceManage::RandomKeyString(32));
}

// The thread started by Start rotates the key when the device is streaming with encryption in
// state 2, or when the preview is encrypted even with state 0. It does not rotate when the status
// is only CONNECTING. A rotation means a new key plus new-key flags on the audio and preview
// slots.
TEST(DeviceManageEncryption, KeyRotation) {
  struct Case {
    const char* name;
    int status;
    int state;
    int preview;
    bool rotates;
  } cases[] = {
      {"linked and encrypting", DEVICE_STATUS_STREAMING, 2, 0, true},
      {"linked, plain", DEVICE_STATUS_CONNECTED, 0, 0, false},
      {"linked, plain, encrypted preview", DEVICE_STATUS_CONNECTED, 0, 1, true},
      {"not linked", DEVICE_STATUS_CONNECTING, 2, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    KeyUnit unit{"", 0, 2, 2, 0};  // interval 0: every check
    unit.Install(rig.link);
    ASSERT_EQ(rig.manage->CheckDeviceIsSupportEncrypt(0), 0);
    // The flags left by the negotiation are cleared, so that only a rotation can set them again.
    for (int slot = 0; slot < CRYPTO_SLOT_COUNT; ++slot) rig.crypto.SetNewKeyFlag(slot, false);
    rig.crypto.SetState(c.state);
    rig.manage->m_bPreviewEncrypted.store(c.preview);
    rig.manage->m_nDeviceStatus.store(c.status);
    std::string before, iv;
    rig.crypto.GetCurrentKey(&before, &iv);
    const auto rotated = [&] {
      std::string now, nowIv;
      rig.crypto.GetCurrentKey(&now, &nowIv);
      return now != before && rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_AUDIO) &&
             rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_PREVIEW);
    };
    // Start runs the checking thread, and each case ends with Stop so that no thread outlives its
    // rig.
    rig.manage->Start();
    if (c.rotates) {
      EXPECT_TRUE(WaitUntil(rotated));
    } else {
      // Nothing to wait for: a while of the thread's checks changes nothing.
      std::this_thread::sleep_for(400ms);
      std::string after;
      rig.crypto.GetCurrentKey(&after, &iv);
      EXPECT_EQ(after, before);
      EXPECT_FALSE(rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_AUDIO));
      EXPECT_FALSE(rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_PREVIEW));
    }
    rig.manage->Stop();
  }
}

}  // namespace
}  // namespace quorvex
