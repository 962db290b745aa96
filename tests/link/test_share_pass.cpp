// The media head byte by byte, chunking, the encryption gate, cursor packets
// and the share pass against a fake base unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/link/device_manage_fixture.h"

namespace quorvex {
namespace {

using namespace test;

TEST(MediaPacketHead, BytesOnTheWire) {
  MediaPacketHead head;
  head.payloadLength = 0x100;
  head.captureStartMs = 0x01020304;
  head.captureEndMs = 0x05060708;
  head.encodeEndMs = 0x090A0B0C;
  head.sendMs = 0x11;
  head.timeStamp = 0x22;
  head.sendMs2 = 0x33;
  head.sendMs3 = 0x44;
  head.sendMs4 = 0x55;
  head.previousSendMs = 0x66;
  head.previousSendMs2 = 0x77;
  head.frameType = FRAME_TYPE_AES_VIDEO;
  head.nalType = NAL_BYTE_IDR_SLICE;
  head.senderAddress = 0x7F000007;  // 127.0.0.7
  const Bytes expected = {
      0x30, 0x01, 0x00, 0x00,  // payload + 48
      0x04, 0x03, 0x02, 0x01,  // capture start
      0x08, 0x07, 0x06, 0x05,  // capture end
      0x0C, 0x0B, 0x0A, 0x09,  // encode end
      0x11, 0x00, 0x00, 0x00,  // send time
      0x22, 0x00, 0x00, 0x00,  // frame time stamp
      0x33, 0x00, 0x00, 0x00,  // send time
      0x44, 0x00, 0x00, 0x00,  // send time
      0x55, 0x00, 0x00, 0x00,  // send time
      0x66, 0x00, 0x00, 0x00,  // previous send
      0x77, 0x00, 0x00, 0x00,  // previous send
      0x09,                    // FRAME_TYPE_AES_VIDEO
      0x65,                    // IDR slice
      0x00, 0x00,              // reserved
      0x07, 0x00, 0x00, 0x7F,  // 127.0.0.7, first octet most significant
  };
  const auto bytes = SerializeMediaHead(head);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
  MediaPacketHead back;
  ASSERT_TRUE(ParseMediaHead(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.payloadLength, 0x100u);
  EXPECT_EQ(back.captureEndMs, 0x05060708u);
  EXPECT_EQ(back.nalType, NAL_BYTE_IDR_SLICE);
  EXPECT_EQ(back.senderAddress, 0x7F000007u);
  EXPECT_FALSE(ParseMediaHead(bytes.data(), 51, &back));
  Bytes shortLength = expected;
  shortLength[0] = 47;
  shortLength[1] = 0;
  EXPECT_FALSE(ParseMediaHead(shortLength.data(), shortLength.size(), &back));
}

TEST(MediaPacketHead, AddressValueNeedsFourOctets) {
  EXPECT_EQ(AddressValue("10.1.2.3"), std::optional<std::uint32_t>(0x0A010203));
  for (const char* bad : {"", "10.1.2", "10.1.2.300", "a.b.c.d", "10.1.2.3x"}) EXPECT_FALSE(AddressValue(bad)) << bad;
}

TEST(MediaPacketHead, ChunkPlans) {
  struct Case {
    std::size_t total, chunk;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {200052, kNetworkVideoChunk, {87040, 87040, 25972}},
      {200052, kDongleVideoChunk, {81920, 81920, 36212}},
      {87040, kNetworkVideoChunk, {87040}},
      {87041, kNetworkVideoChunk, {87040, 1}},
      {52, kNetworkVideoChunk, {52}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanVideoChunks(c.total, c.chunk), c.sizes) << c.total;
}

void Fill(CFrameData* frame, int length, std::uint8_t type, std::uint8_t seed = 1) {
  ASSERT_EQ(frame->Grow(length), 1);
  for (int i = 0; i < length; ++i) frame->m_pData[i] = static_cast<std::uint8_t>(seed + i);
  frame->m_nDataLen = length;
  frame->m_byFrameType = type;
}

TEST(SharePass, VideoChunksByLink) {
  struct Case {
    const char* name;
    bool dongle;
    int videoPackage;
    std::vector<std::size_t> sizes;
    std::vector<int> types;
  } cases[] = {
      {"network", false, 0, {87040, 87040, 25972}, {5, 5, 5}},
      {"dongle with video packages", true, 1, {81920, 81920, 36212}, {5, 13, 13}},
      {"dongle without", true, 0, {200052}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    if (c.dongle) {
      rig.cmd.SetMode(LINK_MODE_DONGLE);
      rig.manage->m_bDongleMode.store(1);
    }
    rig.manage->m_bVideoPackage.store(c.videoPackage);
    rig.manage->m_nCursorMode.store(0);
    CFrameData frame;
    Fill(&frame, 200000, FRAME_TYPE_PLAIN);
    frame.m_nTimeStamp = 1234;
    ASSERT_EQ(rig.manage->SendMediaPacket(&frame, MEDIA_SEND_VIDEO), 0);
    const auto media = rig.link.Media();
    ASSERT_EQ(media.size(), c.sizes.size());
    Bytes joined;
    for (std::size_t i = 0; i < media.size(); ++i) {
      EXPECT_EQ(media[i].bytes.size(), c.sizes[i]);
      EXPECT_EQ(media[i].type, c.types[i]);
      joined.insert(joined.end(), media[i].bytes.begin(), media[i].bytes.end());
    }
    MediaPacketHead head;
    ASSERT_TRUE(ParseMediaHead(joined.data(), joined.size(), &head));
    EXPECT_EQ(head.payloadLength, 200000u);
    EXPECT_EQ(head.timeStamp, 1234u);
    EXPECT_EQ(head.senderAddress, 0u);  // launcher state 1
    EXPECT_EQ(0, std::memcmp(joined.data() + kMediaHeadSize, frame.m_pData, 200000));
    // The frame is left as it was given.
    EXPECT_EQ(frame.m_nDataLen, 200000);
  }
}

TEST(SharePass, EncryptionGate) {
  struct Case {
    int state;
    std::uint8_t type;
    bool sent;
  } cases[] = {
      {2, FRAME_TYPE_PLAIN, false},      {2, FRAME_TYPE_AES_VIDEO, true}, {2, FRAME_TYPE_AES_KEY, true},
      {0, FRAME_TYPE_PLAIN, true},       {0, FRAME_TYPE_AES_VIDEO, false}, {1, FRAME_TYPE_AES_KEY, false},
  };
  for (const auto& c : cases) {
    ManagerRig rig;
    rig.crypto.SetState(c.state);
    CFrameData frame;
    Fill(&frame, 100, c.type);
    EXPECT_EQ(rig.manage->SendMediaPacket(&frame, MEDIA_SEND_VIDEO), 0);
    EXPECT_EQ(rig.link.Media().size(), c.sent ? 1u : 0u) << c.state << " " << int(c.type);
  }
}

TEST(SharePass, SenderAddressOnlyWithAKnownAddress) {
  ManagerRig rig;
  rig.manage->m_nLauncherState.store(3);
  CFrameData frame;
  Fill(&frame, 10, FRAME_TYPE_PLAIN);
  ASSERT_EQ(rig.manage->SendMediaPacket(&frame, MEDIA_SEND_AUDIO), 0);
  MediaPacketHead head;
  ASSERT_TRUE(ParseMediaHead(rig.link.Media()[0].bytes.data(), rig.link.Media()[0].bytes.size(), &head));
  EXPECT_EQ(head.senderAddress, 0x7F000007u);
  EXPECT_EQ(head.captureStartMs, 0u);  // audio heads carry no capture times
}

class FakeCursor : public ICursorSource {
 public:
  CursorState Read(bool) override { return state; }
  CursorState state;
};

TEST(SharePass, CursorPackets) {
  struct Case {
    const char* name;
    int mode;
    int srcW;
    std::size_t image;
    std::size_t size;  // 0: nothing sent
    std::uint32_t type;
  } cases[] = {
      {"position", 2, 1920, 0, 28 + 17, UDP_MSG_CURSOR_POS},
      {"image", 1, 1920, 100, 28 + 17 + 100, UDP_MSG_CURSOR_IMAGE},
      {"largest image", 1, 1920, kCursorMaxImage, 2048, UDP_MSG_CURSOR_IMAGE},
      {"image too large goes without", 1, 1920, kCursorMaxImage + 1, 28 + 17, UDP_MSG_CURSOR_POS},
      {"no source size", 2, 0, 0, 0, 0},
      {"mode 0", 0, 1920, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    FakeCursor cursor;
    cursor.state.read = cursor.state.showing = true;
    cursor.state.colour = c.image > 0;
    cursor.state.x = 960;
    cursor.state.y = 540;
    cursor.state.icon.assign(c.image, 0xAB);
    rig.manage->SetCursorSource(&cursor);
    rig.manage->m_nCursorMode.store(c.mode);
    rig.manage->m_nSrcWidth.store(c.srcW);
    rig.manage->m_nSrcHeight.store(1080);
    rig.manage->m_nDstWidth.store(1280);
    rig.manage->m_nDstHeight.store(720);
    rig.manage->m_bCursorShapeDirty.store(1);
    rig.manage->SendCursorInfo();
    const auto datagrams = rig.link.Datagrams();
    if (c.size == 0) {
      EXPECT_TRUE(datagrams.empty());
      continue;
    }
    ASSERT_EQ(datagrams.size(), 1u);
    const Bytes& d = datagrams[0];
    ASSERT_EQ(d.size(), c.size);
    EXPECT_EQ(d[8] | (d[9] << 8), static_cast<int>(c.type));
    EXPECT_EQ(d[24] | (d[25] << 8), static_cast<int>(c.size - 28));
    EXPECT_EQ(Bytes(d.begin() + 28, d.begin() + 36), (Bytes{0, 0, 0x02, 0x80, 0, 0, 0x01, 0x68}));  // 640, 360
    EXPECT_EQ(d[44], 1);
  }
}

TEST(SharePass, HeldLeftButtonHidesTheCursorUnderDuplication) {
  struct Case {
    const char* name;
    bool duplicating;
    bool leftDown;
    std::uint8_t visible;
  } cases[] = {
      {"duplication, button up", true, false, 1},
      {"duplication, button down", true, true, 0},
      {"GDI, button down", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    FakeCursor cursor;
    cursor.state.read = cursor.state.showing = true;
    cursor.state.x = 100;
    cursor.state.y = 100;
    cursor.state.leftButtonDown = c.leftDown;
    rig.duplicating.store(c.duplicating);
    rig.manage->SetCursorSource(&cursor);
    rig.manage->m_nCursorMode.store(2);
    rig.manage->m_nSrcWidth.store(1920);
    rig.manage->m_nSrcHeight.store(1080);
    rig.manage->m_nDstWidth.store(1920);
    rig.manage->m_nDstHeight.store(1080);
    rig.manage->SendCursorInfo();
    const auto datagrams = rig.link.Datagrams();
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0][44], c.visible);
  }
}

TEST(SharePass, ExtendedScreenCursor) {
  struct Case {
    std::int32_t x;
    std::uint8_t visible;
    std::int32_t pictureX;
  } cases[] = {{2000, 1, 80}, {100, 0, 100}};  // inside the extended screen at 1920, outside
  for (const auto& c : cases) {
    ManagerRig rig;
    FakeCursor cursor;
    cursor.state.read = cursor.state.showing = true;
    cursor.state.x = c.x;
    cursor.state.y = 10;
    rig.manage->SetCursorSource(&cursor);
    rig.manage->m_bExtendedScreen.store(1);
    rig.manage->SetScreenRects({1920, 0, 3840, 1080}, {0, 0, 1920, 1080});
    rig.manage->m_nSrcWidth.store(1920);
    rig.manage->m_nSrcHeight.store(1080);
    rig.manage->m_nDstWidth.store(1920);
    rig.manage->m_nDstHeight.store(1080);
    ASSERT_EQ(rig.manage->SendCursorInfo(), 1);
    const Bytes d = rig.link.Datagrams().at(0);
    EXPECT_EQ(d[44], c.visible) << c.x;
    EXPECT_EQ((d[28] << 24) | (d[29] << 16) | (d[30] << 8) | d[31], c.pictureX);
  }
}

// Encoder threads encrypt and end at every share stop; ending must leave the
// heap intact (a thread-local cipher context once broke it on Windows).
TEST(SharePass, EncryptingThreadsEndCleanly) {
  CCryptoStore crypto;
  crypto.SetSlotKey(CRYPTO_SLOT_VIDEO, "0123456789abcdefABCDEFGHIJKLMNOP", "qrstuvwxyzQRSTUV");
  for (int round = 0; round < 4; ++round) {
    std::thread encoder([&] {
      std::uint8_t data[48] = {1, 2, 3};
      for (int i = 0; i < 3; ++i) EXPECT_EQ(crypto.PadAndEncrypt(data, 20, CRYPTO_SLOT_VIDEO), 32);
    });
    encoder.join();
  }
  std::vector<std::uint8_t> afterwards(4096, 7);  // the heap still serves
  EXPECT_EQ(afterwards[4095], 7);
}

// ---- the share pass --------------------------------------------------------

struct SharingRig : ManagerRig {
  explicit SharingRig(CDeviceManage::Options options) : ManagerRig(options), video(4), audio(8) {
    link.Answer(CMD_PC2TCR_GET_ENCRYPT_INFO, FakeReply{1, {0, 0, 0, 0, 30, 0, 2, 0, 0, 0}, false});
    manage->m_pVideoQueue.store(&video);
    manage->m_pAudioQueue.store(&audio);
    manage->m_nCursorMode.store(0);
    host.sharing.store(true);
  }
  void Push(CCycleFrameQueue<CFrameData>& queue, int length, std::uint8_t seed) {
    CFrameData* frame = nullptr;
    ASSERT_EQ(queue.GetWriteFrame(&frame), 1);
    ASSERT_NE(frame, nullptr);
    Fill(frame, length, FRAME_TYPE_PLAIN, seed);
    queue.CommitWriteFrame();
  }
  void StopSharing() {
    host.sharing.store(false);
    manage->StopShare();
    // A deadline only: the pass ends at its next step, which a loaded
    // machine delayed past 3 s.
    EXPECT_TRUE(manage->WaitShareIdle(10s));
  }
  CCycleFrameQueue<CFrameData> video, audio;
};

CDeviceManage::Options Limits(int limitMs, CDeviceManage::Options o = ManagerRig::Fast()) {
  o.shareLimitMs = limitMs;
  o.reconnectSpacingMs = 0;
  return o;
}

TEST(SharePass, StreamsQueuedFramesAndStopsAfterwards) {
  SharingRig rig(Limits(120000));
  rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, FakeReply{1, {0, 30}, false});
  rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_STREAMING);
  rig.Push(rig.audio, 100, 1);
  rig.Push(rig.video, 1000, 2);
  rig.manage->Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.link.Media().size() == 2; }));
  const auto media = rig.link.Media();
  EXPECT_EQ(media[0].type, MEDIA_SEND_AUDIO);  // audio is drained before each video frame
  EXPECT_EQ(media[1].type, MEDIA_SEND_VIDEO);
  // Counted once the send has returned, a moment after the unit has the frame.
  EXPECT_TRUE(WaitUntil([&] { return rig.manage->m_nVideoFrameCount.load() == 1; }));
  EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_FRAME_RATE), 30);
  EXPECT_EQ(rig.host.LastEvent(EVT_RECEIVER_NOTICE), 0);
  EXPECT_EQ(rig.host.LastEvent(EVT_PASSWORD_RESULT), 1);
  // The main window announces the cursor mode the pass chose.
  EXPECT_EQ(rig.host.cursorMode.load(), 2);
  const auto commands = rig.link.Commands();
  const auto mode = std::find_if(commands.begin(), commands.end(),
                                 [](const DeviceCmdRecord& r) { return r.code == CMD_PC2TCR_SET_CURSOR_MODE; });
  ASSERT_NE(mode, commands.end());
  EXPECT_EQ(mode->payload[0], 2);
  rig.StopSharing();
  EXPECT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_STOP_SHARE) == 1; }));
  const auto codes = rig.link.Codes();
  // Display size, name, touch, cursor mode, encryption state, then the request.
  ASSERT_GE(codes.size(), 6u);
  const std::vector<int> start(codes.begin(), codes.begin() + 6);
  EXPECT_EQ(start, (std::vector<int>{CMD_PC2TCR_SET_DISPLAY_SIZE, CMD_PC2TCR_SET_NAME, CMD_PC2TCR_SET_TOUCH_ENABLE,
                                     CMD_PC2TCR_SET_CURSOR_MODE, CMD_PC2TCR_GET_ENCRYPT_INFO,
                                     CMD_PC2TCR_REQUEST_SHARE}));
}

TEST(SharePass, AudioWaitsWhileTheUnitHasSoundOff) {
  SharingRig rig(Limits(120000));
  rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, FakeReply{1, {0, 30}, false});
  rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_STREAMING);
  rig.manage->Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_REQUEST_SHARE) >= 1; }));
  rig.manage->m_bAudioOutputEnable.store(0);
  rig.Push(rig.audio, 100, 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rig.link.Media().empty());
  // Neither sent nor released: it goes back after every try.
  EXPECT_TRUE(WaitUntil([&] { return rig.audio.HasFrame() == 1; }));
  rig.manage->m_bAudioOutputEnable.store(1);
  EXPECT_TRUE(WaitUntil([&] { return rig.link.Media().size() == 1; }));
  rig.StopSharing();
}

TEST(SharePass, OutcomesThatEndTheShare) {
  struct Case {
    const char* name;
    FakeReply share;
    int status;
    int notice;
  } cases[] = {
      {"receiver full", {1, {24}, false}, DEVICE_STATUS_STREAMING, kShareReceiverFull},
      {"never accepted within the limit", {0, {}, false}, DEVICE_STATUS_CONNECTED, -100},
      {"never linked within the limit", {1, {}, false}, DEVICE_STATUS_CONNECTING, -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharingRig rig(Limits(300));
    rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, c.share);
    rig.link.Answer(CMD_PC2TCR_GET_SHARE_STATUS, FakeReply{0, {}, false});
    rig.manage->m_nDeviceStatus.store(c.status);
    rig.manage->Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.host.CountEvent(EVT_STOP_SHARE) >= 1; }));
    std::this_thread::sleep_for(200ms);  // the host has not stopped yet
    EXPECT_EQ(rig.host.CountEvent(EVT_STOP_SHARE), 1);
    EXPECT_EQ(rig.host.LastEvent(EVT_RECEIVER_NOTICE), c.notice);
    rig.StopSharing();
  }
}

// The password step of the share pass: over TCP (command 25) for units that
// allow it, else the UDP check; a refusal is reported and no share asked for.
TEST(SharePass, PasswordStep) {
  struct Case {
    const char* name;
    bool required;
    bool tcp;
    FakeReply verdict;     // the unit's answer to command 25
    bool viaTcp;           // command 25 was sent
    int passwordResult;    // last EVT_PASSWORD_RESULT, -100: none
    bool shareRequested;
  } cases[] = {
      {"no password", false, true, {1, {1}, false}, false, 1, true},
      {"TCP accepted", true, true, {1, {1}, false}, true, 1, true},
      {"TCP refused", true, true, {1, {0}, false}, true, 0, false},
      {"TCP silent", true, true, {1, {}, true}, true, -100, false},
      {"UDP without an answer is a refusal", true, false, {1, {1}, false}, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharingRig rig(Limits(120000, c.verdict.silent ? ManagerRig::SilentUnit() : ManagerRig::Fast()));
    rig.link.Answer(CMD_PC2TCR_VERIFY_PASSWORD, c.verdict);
    rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, FakeReply{1, {0, 30}, false});
    DeviceInfo target{};
    target.bPasswordRequired = c.required ? 1 : 0;
    std::strcpy(target.szPassword, "4711");
    rig.manage->SetConnectTarget(target);
    rig.manage->m_bTcpPassword.store(c.tcp ? 1 : 0);
    rig.manage->m_bModel2Receiver.store(0);
    rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_CONNECTED);
    rig.manage->StartShare();
    rig.manage->Start();
    // The pass has decided once it asked for the share, or tried the password twice.
    ASSERT_TRUE(WaitUntil([&] {
      return rig.link.Count(CMD_PC2TCR_REQUEST_SHARE) > 0 || rig.link.Count(CMD_PC2TCR_VERIFY_PASSWORD) >= 2 ||
             rig.host.CountEvent(EVT_PASSWORD_RESULT) >= 2;
    }));
    rig.StopSharing();
    rig.manage->Stop();
    EXPECT_EQ(rig.link.Count(CMD_PC2TCR_VERIFY_PASSWORD) > 0, c.viaTcp);
    EXPECT_EQ(rig.host.LastEvent(EVT_PASSWORD_RESULT), c.passwordResult);
    EXPECT_EQ(rig.link.Count(CMD_PC2TCR_REQUEST_SHARE) > 0, c.shareRequested);
    if (c.viaTcp) {
      const auto commands = rig.link.Commands();
      const auto it = std::find_if(commands.begin(), commands.end(),
                                   [](const DeviceCmdRecord& r) { return r.code == CMD_PC2TCR_VERIFY_PASSWORD; });
      ASSERT_NE(it, commands.end());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(it->payload.data()), 4), "4711");
    }
  }
}

// A stop while the pass announces the display size to a unit that does not
// answer: the pass ends without asking the unit to show this PC, so the
// stop's wait for the idle share thread does not grow by every step left.
TEST(SharePass, StopDuringTheAnnouncementsAsksForNoShare) {
  SharingRig rig(Limits(120000, ManagerRig::SilentUnit()));
  rig.link.Answer(CMD_PC2TCR_SET_DISPLAY_SIZE, FakeReply{1, {}, true});
  rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, FakeReply{1, {0, 30}, false});
  rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_CONNECTED);
  rig.manage->Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_SET_DISPLAY_SIZE) >= 1; }));
  rig.StopSharing();
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_REQUEST_SHARE), 0);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_GET_SHARE_STATUS), 0);
  EXPECT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_STOP_SHARE) == 1; }));
}

// A unit that answers none of the pass's commands, each waited for long: the
// stop lets the pass's waits go, so the share thread is idle at once rather
// than after every wait left; the next share waits for the unit again.
TEST(SharePass, StopLetsThePassWaitsGo) {
  // Each wait is long: a pass whose wait was not let go would stay busy far
  // past half of it, which no stall of a loaded machine comes near.
  constexpr auto kCommandWait = 30000ms;
  CDeviceManage::Options options = Limits(120000);
  options.commandWaitMs = static_cast<int>(kCommandWait.count());
  SharingRig rig(options);
  for (int code : {CMD_PC2TCR_SET_DISPLAY_SIZE, CMD_PC2TCR_SET_NAME, CMD_PC2TCR_SET_TOUCH_ENABLE,
                   CMD_PC2TCR_SET_CURSOR_MODE, CMD_PC2TCR_GET_ENCRYPT_INFO, CMD_PC2TCR_REQUEST_SHARE}) {
    rig.link.Answer(code, FakeReply{1, {}, true});
  }
  rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_CONNECTED);
  rig.manage->StartShare();
  rig.manage->Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_SET_DISPLAY_SIZE) >= 1; }));
  rig.host.sharing.store(false);
  rig.manage->StopShare();
  EXPECT_TRUE(rig.manage->WaitShareIdle(kCommandWait / 2));
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_REQUEST_SHARE), 0);

  rig.manage->StartShare();
  rig.host.sharing.store(true);
  ASSERT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_SET_DISPLAY_SIZE) >= 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.link.Count(CMD_PC2TCR_SET_NAME), 0) << "the new pass did not wait for the display size";
  rig.StopSharing();
}

// The device manager stopping while a share stop waits for the idle share
// thread: the waiter goes on only once the pass has really ended (it frees
// the queues the pass reads), not when the stop was merely asked for.
TEST(SharePass, ManagerStopReleasesTheIdleWaitOnlyAfterThePass) {
  SharingRig rig(Limits(120000, ManagerRig::SilentUnit()));
  rig.link.Answer(CMD_PC2TCR_SET_DISPLAY_SIZE, FakeReply{1, {}, true});
  rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_CONNECTED);
  rig.manage->Start();
  ASSERT_TRUE(WaitUntil([&] { return rig.link.Count(CMD_PC2TCR_SET_DISPLAY_SIZE) >= 1; }));
  // The share stop has cleared the flag; the pass is still waiting for the
  // unit, and announces the cursor mode afterwards.
  rig.host.sharing.store(false);
  std::atomic<int> modeWhenIdle{-2};
  std::thread waiter([&] {
    if (rig.manage->WaitShareIdle(10s)) modeWhenIdle.store(rig.host.cursorMode.load());
  });
  rig.manage->Stop();
  waiter.join();
  EXPECT_NE(modeWhenIdle.load(), -1) << "the waiter went on while the pass still ran";
  EXPECT_NE(modeWhenIdle.load(), -2) << "the waiter never saw the thread idle";
}

TEST(SharePass, FailingVideoRebuildsOnlyTheNetworkLink) {
  for (const bool dongle : {false, true}) {
    SCOPED_TRACE(dongle ? "dongle" : "network");
    SharingRig rig(Limits(120000));
    rig.link.Answer(CMD_PC2TCR_REQUEST_SHARE, FakeReply{1, {0, 30}, false});
    rig.manage->Start();  // starts in network mode
    if (dongle) {
      rig.cmd.SetMode(LINK_MODE_DONGLE);
      rig.manage->m_bDongleMode.store(1);
    }
    rig.link.FailMedia(true);
    rig.Push(rig.video, 1000, 2);
    rig.manage->m_nDeviceStatus.store(DEVICE_STATUS_STREAMING);
    // A key frame is asked for after each failure; the sixth drops the frame.
    ASSERT_TRUE(WaitUntil([&] { return rig.host.keyFrames.load() >= 6; }));
    if (!dongle) {
      ASSERT_TRUE(WaitUntil([&] { return rig.rebuilds.load() == 1; }));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(WaitUntil([&] { return rig.video.HasFrame() == 0; }));
    EXPECT_EQ(rig.rebuilds.load(), dongle ? 0 : 1);
    EXPECT_EQ(rig.manage->m_nDeviceStatus.load(), dongle ? DEVICE_STATUS_STREAMING : DEVICE_STATUS_CONNECTING);
    rig.StopSharing();
  }
}

}  // namespace
}  // namespace quorvex
