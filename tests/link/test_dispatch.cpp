// The device manager's dispatch of notifications against a fake host and a
// fake unit: the base unit's requests, its events and the dongle's button,
// the transmitter's requests, control commands with their acknowledgement,
// the camera and microphone lists, short records, and the dongle target
// address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/le_bytes.h"
#include "core/text.h"
#include "link/device_manager/target_address.h"
#include "link/shared/udp_packet.h"
#include "quorvex/build_settings.h"
#include "tests/link/device_manage_fixture.h"

namespace quorvex {
namespace {

using namespace test;
using Calls = std::vector<std::pair<std::string, int>>;
using Events = std::vector<std::pair<int, int>>;

// A 40-byte record of the given code with bytes set from offset 8 on.
Bytes RecordOf(std::uint8_t code, const Bytes& from8 = {}) {
  // Builds a zeroed kNotifyRecordData-byte record with the code in byte 3 and from8 copied from
  // byte 8 on; bytes past the record's end are dropped.
  Bytes r(kNotifyRecordData, 0);
  r[3] = code;
  for (std::size_t i = 0; i < from8.size() && 8 + i < r.size(); ++i) r[8 + i] = from8[i];
  return r;
}

// Lays out a list entry as the record bytes from offset 8: byte 8 is the present flag, byte 9 the
// id, the name from byte 10 with no terminator of its own, so the record's zero bytes end it.
Bytes NamedEntry(std::uint8_t present, std::uint8_t id, const std::string& name) {
  Bytes from8(2 + name.size(), 0);
  from8[0] = present;
  from8[1] = id;
  for (std::size_t i = 0; i < name.size(); ++i) from8[2 + i] = static_cast<std::uint8_t>(name[i]);
  return from8;
}

// Calls the static dispatcher with the rig's manager as its context and returns its result, which
// the tests compare with 0 or -1.
int Notify(ManagerRig& rig, std::uint32_t type, const Bytes& data) {
  return CDeviceManage::NotifyEvent(type, data.data(), data.size(), rig.manage.get());
}

// ---- base-unit requests ----------------------------------------------------

TEST(DispatchRequests, Table) {
  // One request code with its bytes from offset 8, the events and the named host calls expected in
  // order, and an optional check of state afterwards.
  struct Case {
    const char* name;
    std::uint8_t code;
    Bytes from8;
    Events events;
    Calls calls;
    std::function<void(ManagerRig&)> check;
  } cases[] = {
      {"hdmi input goes to the main window", REQ_TCR2PC_SET_HDMI_INPUT, {1}, {}, {{"remote-control", 1000}},
       [](ManagerRig& r) { EXPECT_EQ(r.host.stopRequests.load(), 0); }},
      {"viewer lock", REQ_TCR2PC_SET_PEER_SCOPE_LOCK, {1}, {}, {{"remote-control", 1001}}, nullptr},
      {"page key", REQ_TCR2PC_PAGE_KEY, {1}, {}, {{"remote-control", 1002}}, nullptr},
      {"stop share", REQ_TCR2PC_STOP_SHARE, {}, {}, {},
       [](ManagerRig& r) { EXPECT_EQ(r.host.stopRequests.load(), 1); }},
      {"stream: rate 0 is 25, mode 3 keeps the user's", REQ_TCR2PC_SET_STREAM, {0, 3, 0x00, 0x05, 0xD0, 0x02},
       {{EVT_RATE_MODE_LOCK, 3}}, {},
       [](ManagerRig& r) {
         // The stream request's sizes are little-endian: bytes 10-11 (0x00, 0x05) give 1280 and
         // bytes 12-13 (0xD0, 0x02) give 720.
         EXPECT_EQ(r.manage->m_nRecvMaxWidth.load(), 1280);
         EXPECT_EQ(r.manage->m_nRecvMaxHeight.load(), 720);
         // Rate byte 0 stores 25 in the shared stream config, replacing the 17 set before the
         // case.
         EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_FRAME_RATE), 25);
         // Mode 3 goes to the host in the lock event, but the config takes the user's mode 2 set
         // on the rig.
         EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_ENCODER_MODE), 2);  // the user's
         // The request also asks the host for one key frame and flags a new audio key.
         EXPECT_EQ(r.host.keyFrames.load(), 1);
         EXPECT_TRUE(r.crypto.GetNewKeyFlag(CRYPTO_SLOT_AUDIO));
       }},
      {"stream: a negative rate stores 25", REQ_TCR2PC_SET_STREAM, {200, 1}, {{EVT_RATE_MODE_LOCK, 1}}, {},
       [](ManagerRig& r) {
         // Byte 200 read as a signed byte is -56; the manager keeps that raw value while the
         // config again gets 25.
         EXPECT_EQ(r.manage->m_nRecvFrameRate.load(), -56);
         EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_FRAME_RATE), 25);
         EXPECT_EQ(CStreamConfig::Instance().GetValue(STREAM_CFG_ENCODER_MODE), 1);
       }},
      {"cursor shape", REQ_TCR2PC_FLAG_5, {}, {}, {},
       [](ManagerRig& r) { EXPECT_EQ(r.manage->m_bCursorShapeDirty.load(), 1); }},
      {"preview on", REQ_TCR2PC_PREVIEW_ON, {0, 0, 0x01, 0x40, 1}, {}, {},
       [](ManagerRig& r) {
         // Preview bytes 8-11 hold the width big-endian (0x00000140 = 320) and byte 12 the
         // encrypted flag; the preview is passed on once and the width and mode are kept on the
         // manager.
         const auto p = r.Previews();
         ASSERT_EQ(p.size(), 1u);
         EXPECT_EQ(p[0].width, 320u);
         EXPECT_TRUE(p[0].encrypted);
         EXPECT_TRUE(p[0].on);
         EXPECT_EQ(r.manage->m_nPreviewWidth.load(), 320);
         EXPECT_EQ(r.manage->m_bPreviewMode.load(), 1);
       }},
      {"preview off, big-endian width", REQ_TCR2PC_PREVIEW_OFF, {0x01, 0x02, 0x03, 0x04, 0}, {}, {},
       [](ManagerRig& r) {
         const auto p = r.Previews();
         ASSERT_EQ(p.size(), 1u);
         // 0x01, 0x02, 0x03, 0x04 read as 0x01020304 confirms the big-endian order of the preview
         // width; encrypted byte 12 is 0 here.
         EXPECT_EQ(p[0].width, 0x01020304u);
         EXPECT_FALSE(p[0].encrypted);
         EXPECT_FALSE(p[0].on);
         EXPECT_EQ(r.manage->m_bPreviewMode.load(), 0);
       }},
      {"disconnect", REQ_TCR2PC_DISCONNECT, {}, {}, {},
       [](ManagerRig& r) { EXPECT_EQ(r.host.disconnects.load(), 1); }},
      {"split screen", REQ_TCR2PC_SPLIT_SCREEN, {1}, {{EVT_SPLIT_SCREEN_STATE, 1}}, {},
       [](ManagerRig& r) { EXPECT_EQ(r.manage->m_bSplitScreen.load(), 1); }},
      {"moderator lock", REQ_TCR2PC_MODERATOR_LOCK, {1}, {{EVT_MODERATOR_LOCK, 1}}, {},
       [](ManagerRig& r) { EXPECT_EQ(r.manage->m_bModeratorLock.load(), 1); }},
      {"share button", REQ_TCR2PC_SHARE_BUTTON, {0}, {{EVT_SHARE_BUTTON_VISIBLE, 0}}, {}, nullptr},
      {"speaker volume", REQ_TCR2PC_SPEAKER_VOLUME, {40}, {}, {},
       [](ManagerRig& r) {
         // The volume byte is stored as a float and the volume marked changed.
         EXPECT_EQ(r.mic.m_fSpeakerVolume.load(), 40.0f);
         EXPECT_EQ(r.mic.m_bVolumeChanged.load(), 1);
       }},
      {"mic value", REQ_TCR2PC_MIC_VALUE, {9}, {}, {}, [](ManagerRig& r) { EXPECT_EQ(r.mic.m_nMicValue.load(), 9); }},
      {"video source", REQ_TCR2PC_VIDEO_SOURCE, {2}, {{EVT_VIDEO_SOURCE, 0}}, {{"video-source", 2}}, nullptr},
      {"connection type", REQ_TCR2PC_CONNECTION_TYPE, {5}, {}, {{"connection-type", 5}}, nullptr},
      {"selected camera", REQ_TCR2PC_TOOLBAR_VALUE_A, {1}, {}, {{"camera-id", 6001}}, nullptr},
      {"selected microphone", REQ_TCR2PC_TOOLBAR_VALUE_B, {4}, {}, {{"mic-id", 4}}, nullptr},
      {"usb hub", REQ_TCR2PC_USB_HUB, {1}, {{EVT_USB_HUB_SWITCH, 0}}, {{"usb-hub", 1}}, nullptr},
      {"unknown 9", 9, {1}, {}, {}, nullptr},
      {"unknown 27", 27, {1}, {}, {}, nullptr},
  };
  // CStreamConfig is one instance shared by all cases, so encoder mode 1 and frame rate 17 are set
  // again before each, and a stream case that leaves 25 cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    CStreamConfig::Instance().SetValue(1, STREAM_CFG_ENCODER_MODE);
    CStreamConfig::Instance().SetValue(17, STREAM_CFG_FRAME_RATE);
    rig.manage->m_nUserStreamMode.store(2);
    rig.host.sharing.store(true);
    // Every request code returns 0, unknown ones included; those produce neither events nor calls.
    EXPECT_EQ(Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(c.code, c.from8)), 0);
    EXPECT_EQ(rig.host.Events(), c.events);
    // Values reach the host as named calls; the selected camera's 1 becomes 6001, the same base
    // the camera list uses, while microphone ids pass unchanged.
    EXPECT_EQ(rig.host.Calls(), c.calls);
    if (c.check) c.check(rig);
  }
}

TEST(DispatchRequests, HdmiInputStopsTheShareOnlyOverTheDongleToAFirstModel) {
  // Only when the dongle carries the link to a unit that is not the second model, and the value
  // byte is 1, does the hdmi request stop the share; the remote-control call 1000 is made in every
  // case.
  struct Case {
    int dongle, model2, value, stops;
  } cases[] = {{1, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 1, 0}};
  for (const auto& c : cases) {
    // The trace reads as the three digits, e.g. "101" for the case that stops.
    SCOPED_TRACE(std::to_string(c.dongle) + std::to_string(c.model2) + std::to_string(c.value));
    ManagerRig rig;
    rig.host.sharing.store(true);
    rig.manage->m_bDongleMode.store(c.dongle);
    rig.manage->m_bModel2Receiver.store(c.model2);
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_SET_HDMI_INPUT, {static_cast<std::uint8_t>(c.value)}));
    EXPECT_EQ(rig.host.stopRequests.load(), c.stops);
    EXPECT_EQ(rig.host.Calls(), (Calls{{"remote-control", 1000}}));
  }
}

// ---- camera and microphone lists --------------------------------------------

TEST(DispatchLists, CameraListStartsAgainAfterTwo) {
  // Indexes 0 and 1 fill the list; the third announcement finds two entries, empties the list and
  // adds itself, leaving only index 2 as id 6002.
  ManagerRig rig;
  for (std::uint8_t index = 0; index < 3; ++index)
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_SET_OVERLAYS, NamedEntry(1, index, "Cam")));
  EXPECT_EQ(rig.manage->CameraList(), (std::vector<MediaDeviceEntry>{{6002, "Cam"}}));
  // A fourth entry joins the one left, making two again.
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_SET_OVERLAYS, NamedEntry(1, 3, "Doc camera")));
  EXPECT_EQ(rig.manage->CameraList().size(), 2u);
  // Byte 8 = 0 on a list of two: emptied and nothing added.
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_SET_OVERLAYS, NamedEntry(0, 4, "x")));
  EXPECT_TRUE(rig.manage->CameraList().empty());
  // CameraCount follows the list down to 0.
  EXPECT_EQ(rig.manage->CameraCount(), 0);
}

TEST(DispatchLists, NamesStopAtThirtyBytesOrTheirEnd) {
  ManagerRig rig;
  // Thirty name bytes fill the record from byte 10 to its end and are kept whole; "Mic" ends at
  // the first zero byte.
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(1, 7, std::string(30, 'n'))));
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(1, 8, "Mic")));
  EXPECT_EQ(rig.manage->MicList(), (std::vector<MediaDeviceEntry>{{7, std::string(30, 'n')}, {8, "Mic"}}));
}

TEST(DispatchLists, MicrophoneRemovalTakesEveryCopyAndTheLastFillsTheGap) {
  ManagerRig rig;
  // Ids 5, 6, 5 and 7 are announced in that order.
  for (const int id : {5, 6, 5, 7})
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(1, static_cast<std::uint8_t>(id), "m" + std::to_string(id))));
  // Removing id 5 leaves 7 in front of 6: the last entry takes the removed one's place instead of
  // the rest moving up.
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(0, 5, "")));
  EXPECT_EQ(rig.manage->MicList(), (std::vector<MediaDeviceEntry>{{7, "m7"}, {6, "m6"}}));
}

// A unit that keeps announcing microphones cannot grow the menu: an id
// announced again is renamed in its place, and new ids stop at the bound.
TEST(DispatchLists, MicrophonesAreOnePerIdAndBounded) {
  // Three rounds over all 256 ids: ids past kMaxMicEntries are never added, and each round renames
  // the kept ids, so their names end with "-2".
  ManagerRig rig;
  for (int round = 0; round < 3; ++round) {
    for (int id = 0; id < 256; ++id)
      Notify(rig, NOTIFY_RECEIVER_REQUEST,
             RecordOf(REQ_TCR2PC_UPDATE_OVERLAY,
                      NamedEntry(1, static_cast<std::uint8_t>(id), "m" + std::to_string(id) + "-" + std::to_string(round))));
  }
  const std::vector<MediaDeviceEntry> mics = rig.manage->MicList();
  ASSERT_EQ(mics.size(), kMaxMicEntries);
  EXPECT_EQ(mics.front(), (MediaDeviceEntry{0, "m0-2"}));
  EXPECT_EQ(mics.back(), (MediaDeviceEntry{static_cast<int>(kMaxMicEntries) - 1,
                                           "m" + std::to_string(kMaxMicEntries - 1) + "-2"}));
  // A removal makes room for one more.
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(0, 3, "")));
  // With id 3 removed the list has room, and the new id 200 is added at the end.
  Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(1, 200, "late")));
  EXPECT_EQ(rig.manage->MicList().size(), kMaxMicEntries);
  EXPECT_EQ(rig.manage->MicList().back(), (MediaDeviceEntry{200, "late"}));
}

TEST(DispatchLists, LinkLossEmptiesTheMicrophonesButKeepsTheCameras) {
  // Both the exit and the none status count as link loss here.
  for (const int status : {int{DEVICE_STATUS_EXIT}, int{DEVICE_STATUS_NONE}}) {
    ManagerRig rig;
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_SET_OVERLAYS, NamedEntry(1, 0, "Cam")));
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(1, 1, "Mic")));
    // The status value goes in byte 3, where RecordOf puts its code.
    Notify(rig, NOTIFY_DEVICE_STATUS, RecordOf(static_cast<std::uint8_t>(status)));
    EXPECT_TRUE(rig.manage->MicList().empty());
    EXPECT_EQ(rig.manage->CameraList().size(), 1u);
  }
}

// The GUI thread reads copies while the dispatch thread replaces the lists
// (a race here shows under the thread sanitizer). Every copy the reader
// takes holds only entries that were written, one per id, within bounds: the
// unit names at most two cameras, and four microphone ids are in use.
TEST(DispatchLists, ReadersTakeCopiesWhileTheDispatchReplaces) {
  ManagerRig rig;
  auto cameraName = [](int id) { return "camera " + std::to_string(id); };
  auto micName = [](int id) { return "microphone " + std::to_string(id); };
  std::atomic<bool> done{false};
  std::atomic<std::size_t> reads{0};
  // Only the reader thread writes largestCameras, largestMics and strays; the main thread reads
  // them after join.
  std::size_t largestCameras = 0, largestMics = 0;
  std::vector<std::string> strays;  // what the reader saw that nobody wrote
  std::thread reader([&] {
    do {
      const std::vector<MediaDeviceEntry> cameras = rig.manage->CameraList();
      const std::vector<MediaDeviceEntry> mics = rig.manage->MicList();
      largestCameras = std::max(largestCameras, cameras.size());
      largestMics = std::max(largestMics, mics.size());
      // A camera entry is a stray unless its id is one of the four written, from kCameraIdBase up,
      // and its name matches that id.
      for (const auto& e : cameras)
        if (e.id < kCameraIdBase || e.id >= kCameraIdBase + 4 || e.name != cameraName(e.id - kCameraIdBase))
          strays.push_back("camera " + std::to_string(e.id) + " '" + e.name + "'");
      for (std::size_t i = 0; i < mics.size(); ++i) {
        // A microphone entry must have an id from 0 to 3 with the matching name, and no id may
        // appear twice within one copy.
        if (mics[i].id < 0 || mics[i].id >= 4 || mics[i].name != micName(mics[i].id))
          strays.push_back("microphone " + std::to_string(mics[i].id) + " '" + mics[i].name + "'");
        for (std::size_t j = 0; j < i; ++j)
          if (mics[j].id == mics[i].id) strays.push_back("microphone id twice: " + std::to_string(mics[i].id));
      }
      // reads counts finished copies; the writer waits on it.
      ++reads;
    } while (!done.load());
  });
  // The copies checked are taken while the lists change: the writes begin
  // once the reader runs, and halfway the writer lets it take a fresh copy.
  auto awaitCopyAfter = [&](std::size_t seen) {
    while (reads.load() <= seen) std::this_thread::yield();
  };
  // Writes begin only after the reader has taken one copy.
  awaitCopyAfter(0);
  for (int i = 0; i < 2000; ++i) {
    // Waiting until reads exceeds its current value plus one means two more copies finish, so at
    // least one copy is taken wholly while the writes are under way.
    if (i == 1000) awaitCopyAfter(reads.load() + 1);
    // Ids cycle 0 to 3.
    const int id = i % 4;
    const auto id8 = static_cast<std::uint8_t>(id);
    // Every camera announcement is present; since the list starts again after two entries, it
    // never holds more than two.
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_SET_OVERLAYS, NamedEntry(1, id8, cameraName(id))));
    // Present on even rounds, removed on odd ones; the present ones are renamed in place.
    Notify(rig, NOTIFY_RECEIVER_REQUEST,
           RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(static_cast<std::uint8_t>(i % 2 == 0), id8, micName(id))));
    // The second announcement puts the id back whatever the first did, so all four ids are present
    // at the end.
    Notify(rig, NOTIFY_RECEIVER_REQUEST, RecordOf(REQ_TCR2PC_UPDATE_OVERLAY, NamedEntry(1, id8, micName(id))));
  }
  done.store(true);
  reader.join();
  EXPECT_TRUE(strays.empty()) << strays.size() << " stray entries, the first: " << (strays.empty() ? "" : strays.front());
  EXPECT_LE(largestCameras, 2u);
  EXPECT_LE(largestMics, 4u);
  EXPECT_LE(rig.manage->CameraList().size(), 2u);
  EXPECT_EQ(rig.manage->MicList().size(), 4u);
}

// ---- base-unit events and the dongle's button --------------------------------

TEST(DispatchEvents, Table) {
  // Each case also sets whether the host is sharing when the event arrives.
  struct Case {
    const char* name;
    std::uint8_t code;
    Bytes from8;
    bool sharing;
    Events events;
    std::function<void(ManagerRig&)> check;
  } cases[] = {
      {"short press, not sharing: the share starts", QRY_TCR2PC_SHARE_EVENT, {0, 2}, false, {},
       [](ManagerRig& r) {
         // Byte 9 = 2 is a short press: while not sharing, the share starts and the rig's cursor
         // position is kept on the manager; force share stays 0.
         EXPECT_EQ(r.host.startRequests.load(), 1);
         EXPECT_EQ(r.manage->m_ptLastCursorX.load(), ManagerRig::kCursorX);
         EXPECT_EQ(r.manage->m_ptLastCursorY.load(), ManagerRig::kCursorY);
         EXPECT_EQ(r.manage->m_bForceShare.load(), 0);
       }},
      {"short press while sharing: the share stops", QRY_TCR2PC_SHARE_EVENT, {0, 2}, true, {},
       [](ManagerRig& r) {
         // The same press while sharing stops the share and starts nothing.
         EXPECT_EQ(r.host.stopRequests.load(), 1);
         EXPECT_EQ(r.host.startRequests.load(), 0);
       }},
      {"long press, not sharing: split and start", QRY_TCR2PC_SHARE_EVENT, {0, 16}, false,
       {{EVT_SPLIT_SCREEN_STATE, 1}},
       [](ManagerRig& r) {
         // Byte 9 = 16 is a long press: while not sharing, split screen is set and reported, and
         // the share starts with force share 1.
         EXPECT_EQ(r.manage->m_bSplitScreen.load(), 1);
         EXPECT_EQ(r.manage->m_bForceShare.load(), 1);
         EXPECT_EQ(r.host.startRequests.load(), 1);
       }},
      {"long press while sharing: one split request, the share goes on", QRY_TCR2PC_SHARE_EVENT, {0, 16}, true, {},
       [](ManagerRig& r) {
         // While sharing, the long press sends one split-share command to the unit and no plain
         // share command, and the share continues.
         EXPECT_EQ(r.link.Count(CMD_PC2TCR_REQUEST_SPLIT_SHARE), 1);
         EXPECT_EQ(r.link.Count(CMD_PC2TCR_REQUEST_SHARE), 0);
         EXPECT_EQ(r.host.stopRequests.load(), 0);
         EXPECT_TRUE(r.host.sharing.load());
       }},
      {"audio output", QRY_TCR2PC_AUDIO_OUTPUT, {0}, false, {},
       [](ManagerRig& r) { EXPECT_EQ(r.manage->m_bAudioOutputEnable.load(), 0); }},
      {"camera resolutions", QRY_TCR2PC_CAMERA_RESOLUTION,
       {1, 0x80, 0x07, 0x38, 0x04, 0, 1, 0x00, 0x05, 0xD0, 0x02, 0, 2}, false, {},
       [](ManagerRig& r) {
         // Each resolution takes six bytes from byte 9: little-endian width and height, a byte,
         // then the format; 0x80, 0x07 give 1920 and 0x38, 0x04 give 1080.
         const auto res = r.camera.GetResolutions();
         ASSERT_EQ(res.size(), 2u);
         EXPECT_EQ(res[0].nWidth, 1920);
         EXPECT_EQ(res[0].nHeight, 1080);
         EXPECT_EQ(res[1].nWidth, 1280);
         EXPECT_EQ(res[1].byFormat, 2);
       }},
      {"plug-in state: bit 0 camera, bit 1 microphone", QRY_TCR2PC_PLUGIN_STATE, {2}, false, {},
       [](ManagerRig& r) {
         // State 2 has bit 1 set and bit 0 clear: the microphone becomes plugged in, and the
         // camera, set to 1 by the rig, becomes 0.
         EXPECT_EQ(r.camera.m_bPlugInCamera.load(), 0);
         EXPECT_EQ(r.mic.m_bMicPlugIn.load(), 1);
       }},
      {"microphone parameters: bytes 8..39", QRY_TCR2PC_MIC_PARAMS, Bytes(32, 0x5C), false, {},
       [](ManagerRig& r) {
         // The 32 bytes from offset 8 are stored whole as the microphone parameters.
         std::uint8_t params[CMicRelay::kMicParamsSize] = {};
         r.mic.GetMicParams(params);
         EXPECT_EQ(Bytes(params, params + sizeof params), Bytes(32, 0x5C));
       }},
      {"event 32 does nothing", QRY_TCR2PC_EVENT_32, {1, 1}, false, {},
       [](ManagerRig& r) { EXPECT_EQ(r.host.startRequests.load(), 0); }},
  };
  // Each case starts with the microphone unplugged and the camera plugged, so the plug-in case
  // shows a change in both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.mic.m_bMicPlugIn.store(0);
    rig.camera.m_bPlugInCamera.store(1);
    rig.host.sharing.store(c.sharing);
    // Far from now: the share start must take the current tick.
    const std::uint32_t before = rig.manage->m_dwLastTouchTick.load() + 0x40000000u;
    rig.manage->m_dwLastTouchTick.store(before);
    EXPECT_EQ(Notify(rig, NOTIFY_RECEIVER_EVENT, RecordOf(c.code, c.from8)), 0);
    EXPECT_EQ(rig.host.Events(), c.events);
    // The last-touch tick is renewed exactly when a share start was requested.
    EXPECT_EQ(rig.manage->m_dwLastTouchTick.load() != before, rig.host.startRequests.load() > 0);
    // Called without a null test: every case in this table supplies a check.
    c.check(rig);
  }
}

// ---- the transmitter's requests ---------------------------------------------

Bytes TcdRecord(std::uint8_t sub, std::int8_t value = 0) {
  // A transmitter record of 8 + kNotifyTextCapacity zero bytes with the sub code in byte 3 and a
  // signed value in byte 6.
  Bytes r(8 + kNotifyTextCapacity, 0);
  r[3] = sub;
  r[6] = static_cast<std::uint8_t>(value);
  return r;
}

// Sub codes 0 and 2 raise one event each, 3 flags a new video key and asks for a key frame, 4 and
// 5 do nothing; none calls the host.
TEST(DispatchTransmitter, SubCodes) {
  struct Case {
    const char* name;
    std::uint8_t sub;
    Events events;
    int keyFrames;
  } cases[] = {
      {"too many transmitters", 0, {{EVT_MAX_TRANSMITTERS, 0}}, 0},
      {"the dongle's volume appeared", 2, {{EVT_AUTO_CONNECT, 0}}, 0},
      {"new keys and a key frame", 3, {}, 1},
      {"4 does nothing", 4, {}, 0},
      {"5 does nothing", 5, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    EXPECT_EQ(Notify(rig, NOTIFY_TCD_REQUEST, TcdRecord(c.sub)), 0);
    EXPECT_EQ(rig.host.Events(), c.events);
    EXPECT_EQ(rig.host.keyFrames.load(), c.keyFrames);
    // The video key flag is set exactly in the case that asks for a key frame.
    EXPECT_EQ(rig.crypto.GetNewKeyFlag(CRYPTO_SLOT_VIDEO), c.keyFrames == 1);
    EXPECT_TRUE(rig.host.Calls().empty());
  }
}

TEST(DispatchTransmitter, CursorLock) {
  // A value above 0 turns the lock off and 0 or below turns it on, reported by cursor-check as 0
  // or 1. Off sets the host's mode to 0; on sets 2 with the option and 0 without; the mode is set
  // only when it differs from the manager's. The dongle cases all send 1, which acts as off except
  // with the option on and no share running, where nothing is called or set.
  struct Case {
    const char* name;
    int dongle;
    bool option;
    bool sharing;
    std::int8_t value;
    int cursorMode;  // the device manager's mode before
    int newMode;     // the host's mode after, -1 when not set
    Calls calls;
  } cases[] = {
      {"off, drawn before", 0, true, false, 1, 2, 0, {{"cursor-check", 0}}},
      {"off, already off", 0, true, false, 1, 0, -1, {{"cursor-check", 0}}},
      {"on with the option", 0, true, false, 0, 0, 2, {{"cursor-check", 1}}},
      {"on without the option", 0, false, false, -3, 2, 0, {{"cursor-check", 1}}},
      {"on, mode already right", 0, true, false, 0, 2, -1, {{"cursor-check", 1}}},
      {"dongle, option on, no share: the user's choice stands", 1, true, false, 1, 2, -1, {}},
      {"dongle, option on, sharing", 1, true, true, 1, 2, 0, {{"cursor-check", 0}}},
      {"dongle, option off", 1, false, false, 1, 2, 0, {{"cursor-check", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.manage->m_bDongleMode.store(c.dongle);
    rig.host.cursorOption.store(c.option);
    rig.host.sharing.store(c.sharing);
    rig.manage->m_nCursorMode.store(c.cursorMode);
    EXPECT_EQ(Notify(rig, NOTIFY_TCD_REQUEST, TcdRecord(1, c.value)), 0);
    // The value is stored as sent, -3 included, whatever the dongle and option.
    EXPECT_EQ(rig.manage->m_nCursorLock.load(), c.value);
    EXPECT_EQ(rig.host.cursorMode.load(), c.newMode);
    EXPECT_EQ(rig.host.Calls(), c.calls);
    EXPECT_TRUE(rig.link.Commands().empty());  // never announced to the unit from here
  }
}

// ---- the other simple notifications -------------------------------------------

TEST(DispatchSimple, DongleModeActivityAndTimeout) {
  ManagerRig rig;
  // The activity record's byte 3 reaches the host as the dongle-activity call; a link timeout
  // disconnects.
  EXPECT_EQ(Notify(rig, NOTIFY_DONGLE_ACTIVITY, RecordOf(1)), 0);
  EXPECT_EQ(rig.host.Calls(), (Calls{{"dongle-activity", 1}}));
  EXPECT_EQ(Notify(rig, NOTIFY_LINK_TIMEOUT, RecordOf(0)), 0);
  EXPECT_EQ(rig.host.disconnects.load(), 1);
  rig.host.connectedEntry.store(true);  // a list entry is connected: stay on the network
  EXPECT_EQ(Notify(rig, NOTIFY_DONGLE_MODE, RecordOf(1)), 0);
  EXPECT_EQ(rig.manage->m_bDongleMode.load(), 0);
  rig.host.connectedEntry.store(false);
  // Dongle mode stayed 0 while the host reported a connected entry; now the same record sets
  // dongle mode 1 and the host's dongle kind 1.
  EXPECT_EQ(Notify(rig, NOTIFY_DONGLE_MODE, RecordOf(1)), 0);
  EXPECT_EQ(rig.manage->m_bDongleMode.load(), 1);
  EXPECT_EQ(rig.host.dongleKind.load(), 1);
}

TEST(DispatchSimple, ShortOrMissingRecordsChangeNothing) {
  // Records with a fixed layout that arrive short or null return -1; short or null control, media
  // and microphone packets and the unknown type 11 return 0. None may change anything.
  struct Case {
    std::uint32_t type;
    std::size_t size;
    bool null;
    int result;
  } cases[] = {
      {NOTIFY_DEVICE_STATUS, 39, false, -1},    {NOTIFY_RECEIVER_REQUEST, 39, false, -1},
      {NOTIFY_RECEIVER_EVENT, 12, false, -1},   {NOTIFY_DONGLE_MODE, 4, false, -1},
      {NOTIFY_LINK_TIMEOUT, 0, false, -1},      {NOTIFY_DONGLE_ACTIVITY, 39, false, -1},
      {NOTIFY_TCD_REQUEST, 7, false, -1},       {NOTIFY_RECEIVER_REQUEST, 40, true, -1},
      {NOTIFY_CONTROL_PACKET, 27, false, 0},    {NOTIFY_CONTROL_PACKET, 47, false, 0},
      {NOTIFY_CONTROL_PACKET, 48, true, 0},     {NOTIFY_MEDIA_FROM_TCR, 27, false, 0},
      {NOTIFY_MEDIA_FROM_TCR_2, 0, true, 0},    {NOTIFY_MIC_DATA, 10, false, 0},
      {NOTIFY_MIC_DATA, 0, true, 0},            {11, 40, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.size));
    ManagerRig rig;
    rig.host.sharing.store(true);
    // Every byte a reader might take for a request: stop, lock, volume, command.
    Bytes data(c.size, 0x03);
    // From 12 bytes on, the message type at byte 8 is the command type, and from 3 bytes on the
    // data begins with DCT, as a real control packet does.
    if (c.size >= 12) PutLe32(&data[8], UDP_MSG_COMMAND);
    if (c.size >= 3) data[0] = 'D', data[1] = 'C', data[2] = 'T';
    const int result =
        CDeviceManage::NotifyEvent(c.type, c.null ? nullptr : data.data(), c.size, rig.manage.get());
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(rig.host.Events().empty());
    EXPECT_TRUE(rig.host.Calls().empty());
    EXPECT_EQ(rig.host.stopRequests.load(), 0);
    // The device status stays at its initial none.
    EXPECT_EQ(rig.manage->m_nDeviceStatus.load(), DEVICE_STATUS_NONE);
    EXPECT_TRUE(rig.link.Datagrams().empty());
    EXPECT_EQ(rig.mic.GetFrameCount(), 0u);
  }
}

TEST(DispatchSimple, NothingWhileExitingOrWithoutAManager) {
  // While the host is exiting, a request still returns 0 but the moderator lock stays 0; a null
  // manager returns 0 as well.
  ManagerRig rig;
  rig.host.exiting.store(true);
  const Bytes lock = RecordOf(REQ_TCR2PC_MODERATOR_LOCK, {1});
  EXPECT_EQ(Notify(rig, NOTIFY_RECEIVER_REQUEST, lock), 0);
  EXPECT_EQ(rig.manage->m_bModeratorLock.load(), 0);
  EXPECT_EQ(CDeviceManage::NotifyEvent(NOTIFY_RECEIVER_REQUEST, lock.data(), lock.size(), nullptr), 0);
  EXPECT_TRUE(rig.host.Events().empty());
}

// ---- media packets -------------------------------------------------------------

TEST(DispatchMedia, PacketKindsReachTheRelays) {
  // A plain microphone packet: head, microphone head, 4 bytes of sound.
  Bytes mic(56 + 4, 0);
  // The length word at byte 24 counts what follows the head: 28 for the microphone head plus the 4
  // bytes of sound.
  PutLe32(&mic[24], 28 + 4);
  struct Case {
    std::uint32_t type;
    std::uint32_t kind;
    std::size_t frames;
  } cases[] = {
      {NOTIFY_MEDIA_FROM_TCR, UDP_MSG_MIC, 1},
      {NOTIFY_MEDIA_FROM_TCR_2, UDP_MSG_MIC, 1},
      {NOTIFY_MEDIA_FROM_TCR, UDP_MSG_CAMERA, 0},     // not a microphone packet
      {NOTIFY_MEDIA_FROM_TCR, 545, 0},                 // unknown kind
      {NOTIFY_MEDIA_FROM_TCR, UDP_MSG_MIC_ENCRYPTED, 0},  // no key: refused by the relay
  };
  // Each case changes only the message type at byte 8; only plain microphone packets reach the
  // microphone relay as a frame, from either media notification.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ManagerRig rig;
    Bytes packet = mic;
    PutLe32(&packet[8], c.kind);
    EXPECT_EQ(Notify(rig, c.type, packet), 0);
    EXPECT_EQ(rig.mic.GetFrameCount(), c.frames);
  }
  ManagerRig rig;
  // The microphone notification takes the same packet directly.
  EXPECT_EQ(Notify(rig, NOTIFY_MIC_DATA, mic), 0);
  EXPECT_EQ(rig.mic.GetFrameCount(), 1u);
}

// ---- control packets -------------------------------------------------------------

// A control command datagram as the base unit sends it.
Bytes ControlDatagram(std::uint8_t code, const Bytes& commandFrom8 = {}) {
  // A head with the DCT marker, word 4 set to 0x44332211, the command message type, the unit's
  // address word at 20 and kControlCommandSize at 24, then the command body with 0x99 in byte 0
  // and the code in byte 3, scrambled with the maker key as sent.
  Bytes d(kUdpHeadSize, 0);
  d[0] = 'D', d[1] = 'C', d[2] = 'T';
  PutLe32(&d[4], 0x44332211);
  PutLe32(&d[8], UDP_MSG_COMMAND);
  PutLe32(&d[20], 0x0A00A8C0);
  PutLe32(&d[24], kControlCommandSize);
  Bytes command(kControlCommandSize, 0);
  command[0] = 0x99;
  command[3] = code;
  for (std::size_t i = 0; i < commandFrom8.size(); ++i) command[8 + i] = commandFrom8[i];
  ScrambleWithMakerKey(command.data(), command.size());
  d.insert(d.end(), command.begin(), command.end());
  return d;
}

Bytes Descrambled(Bytes ack) {
  // Only a full-size acknowledgement is unscrambled, and only past the head; scrambling a second
  // time restores the bytes.
  if (ack.size() == kControlAckSize) ScrambleWithMakerKey(ack.data() + kUdpHeadSize, kControlAckSize - kUdpHeadSize);
  return ack;
}

TEST(DispatchControl, AcknowledgementByteForByte) {
  const Bytes received = ControlDatagram(5, {0, 0xA1, 0xA2, 0xA3, 0xA4});
  Bytes command(received.begin() + kUdpHeadSize, received.end());
  // Scrambling the received body again yields the plain command that BuildControlAck takes along
  // with the received head.
  ScrambleWithMakerKey(command.data(), command.size());
  ControlAckFields fields;
  fields.launcherState = 3;
  fields.clientKind = 20;
  fields.pcAddress = 0x7F000007;
  fields.localSegment = 7;
  fields.tick = 0x0A0B0C0D;
  const auto ack = BuildControlAck(received.data(), command.data(), fields);
  Bytes expected = {
      0x03, 'D',  'C',  'T',   // launcher state, "DCT"
      0x11, 0x22, 0x33, 0x44,  // received head's word 4
      0x00, 0x01, 0x00, 0x00,  // message type 256
      0x14, 0x00, 0x00, 0x00,  // client kind 20: no dongle volume
      0x11, 0x22, 0x33, 0x44,  // received head's word 4 again
      0x07, 0x00, 0x00, 0x7F,  // the PC's address 127.0.0.7
      0x14, 0x00, 0x00, 0x00,  // received head's word 24
      0x07, 0x00, 0x04, 0x01,  // local segment, 0, reply to a query, accepted
      0x00, 0x00, 0x99, 0x05,  // 0, 0, command byte 0, command code
      0x0D, 0x0C, 0x0B, 0x0A,  // tick count
      0xA1, 0xA2, 0xA3, 0xA4,  // command bytes 9..12
      0x00, 0x00, 0x00, 0x00,
  };
  // Only the 20 bytes after the 28-byte head are scrambled, each XORed with the key byte at its
  // index modulo 13.
  for (std::size_t i = 0; i < 20; ++i) expected[28 + i] ^= settings::MAKER_SCRAMBLE_KEY[i % 13];
  EXPECT_EQ(Bytes(ack.begin(), ack.end()), expected);
}

TEST(DispatchControl, Commands) {
  // Segment 0 means the manager does not know its own address: the preview still runs but no
  // acknowledgement goes out and the dispatch returns -1; with launcher state 1 the
  // acknowledgement keeps the unit's word at 20 instead of the PC's address.
  struct Case {
    const char* name;
    std::uint8_t code;
    int segment;
    int launcher;
    int result;
    std::size_t previews;
    std::uint32_t pcAddress;  // expected at 20, or 0 for no acknowledgement
  } cases[] = {
      {"code 5: acknowledged, nothing else", 5, 7, 3, 0, 0, 0x7F000007},
      {"preview on: preview, then acknowledged", REQ_TCR2PC_PREVIEW_ON, 7, 3, 0, 1, 0x7F000007},
      {"launcher state 1: the unit's word stays", 5, 7, 1, 0, 0, 0x0A00A8C0},
      {"unknown own address: preview, no acknowledgement", REQ_TCR2PC_PREVIEW_OFF, 0, 3, -1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.cmd.m_lLocalIPLastSegment.store(c.segment);
    rig.manage->m_nLauncherState.store(c.launcher);
    rig.host.sharing.store(true);
    // Command bytes 8-11 hold the width 200 big-endian and byte 12 the encrypted flag, read as for
    // preview requests.
    const Bytes datagram = ControlDatagram(c.code, {0x00, 0x00, 0x00, 0xC8, 1});
    EXPECT_EQ(Notify(rig, NOTIFY_CONTROL_PACKET, datagram), c.result);
    const auto previews = rig.Previews();
    ASSERT_EQ(previews.size(), c.previews);
    if (c.previews) {
      EXPECT_EQ(previews[0].width, 200u);
      EXPECT_TRUE(previews[0].encrypted);
      EXPECT_EQ(previews[0].on, c.code == REQ_TCR2PC_PREVIEW_ON);
    }
    const auto sent = rig.link.Datagrams();
    if (c.pcAddress == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // After unscrambling, the acknowledgement carries the launcher state at byte 0, the segment at
    // 28, the code at 35 and the rig's tick at 36.
    const Bytes ack = Descrambled(sent[0]);
    ASSERT_EQ(ack.size(), kControlAckSize);
    EXPECT_EQ(ack[0], c.launcher);
    EXPECT_EQ(GetLe32(&ack[20]), c.pcAddress);
    EXPECT_EQ(ack[28], c.segment);
    EXPECT_EQ(ack[35], c.code);
    EXPECT_EQ(GetLe32(&ack[36]), ManagerRig::kTick);
    EXPECT_TRUE(rig.host.Events().empty());
    // A control command raises no events and leaves the share running.
    EXPECT_TRUE(rig.host.sharing.load());
  }
}

TEST(DispatchControl, TouchHandsOnThePayloadWithItsLength) {
  ManagerRig rig;
  // A touch packet's payload, everything after the head, goes to the host unchanged with its
  // length, and no acknowledgement is sent.
  Bytes touch(kUdpHeadSize, 0);
  touch[0] = 'D', touch[1] = 'C', touch[2] = 'T';
  PutLe32(&touch[8], UDP_MSG_TOUCH);
  EXPECT_EQ(Notify(rig, NOTIFY_CONTROL_PACKET, touch), 0);  // a head alone: an empty payload
  touch.insert(touch.end(), {1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0x10, 0x00, 0x20, 0x00});
  EXPECT_EQ(Notify(rig, NOTIFY_CONTROL_PACKET, touch), 0);
  const auto touches = rig.Touches();
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_TRUE(touches[0].empty());
  EXPECT_EQ(touches[1], (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0x10, 0x00, 0x20, 0x00}));
  EXPECT_TRUE(rig.link.Datagrams().empty());
}

// ---- the dongle target address ----------------------------------------------------

TEST(DongleTarget, OnlyANewAddressStopsTheShareAndConnects) {
  // SetForTest before SetHost stores the address only.
  FakeHost host;
  DongleTargetAddress target;
  target.SetForTest("10.0.0.5");  // no main window yet: kept only
  EXPECT_EQ(target.Get(), "10.0.0.5");
  target.SetHost(&host);
  struct Case {
    const char* address;
    const char* held;
    int stops;
  } cases[] = {
      {"", "10.0.0.5", 0},        {"0.0.0.0", "10.0.0.5", 0}, {"1.1.1.1", "10.0.0.5", 0},
      {"10.0.0.5", "10.0.0.5", 0}, {"10.0.0.6", "10.0.0.6", 1}, {"10.0.0.5", "10.0.0.5", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    host.sharing.store(true);
    target.SetForTest(c.address);
    EXPECT_EQ(target.Get(), c.held);
    EXPECT_EQ(host.stopRequests.load(), c.stops);
  }
  EXPECT_EQ(host.targetAddress, "10.0.0.5");
  EXPECT_EQ(host.Calls().size(), 2u);
  // Clear empties the address, after which AutoConnect reports false.
  target.Clear();
  EXPECT_EQ(target.Get(), "");
  EXPECT_FALSE(target.AutoConnect());
  // Instance returns one shared object, separate from the local target, and it holds no address.
  EXPECT_EQ(DongleTargetAddress::Instance(), DongleTargetAddress::Instance());
  EXPECT_EQ(DongleTargetAddress::Instance()->Get(), "");
}

}  // namespace
}  // namespace quorvex
