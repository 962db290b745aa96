#include "app/logic/setting_logic.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/stream_config.h"

namespace quorvex {
namespace {

using namespace setting_ids;

constexpr int kTimeout = 2;  // what a command that got no answer returns

// Every plain box, each click direction, against accept, refuse and time-out.
TEST(SettingBoxes, OnlyAnAcceptedCommandKeepsAndStoresTheBox) {
  const struct {
    int id;
    int index;
  } boxes[] = {{kKeepAspect, STREAM_CFG_KEEP_ASPECT_RATIO},
               {kHdmiInput, STREAM_CFG_HDMI_INPUT},
               {kRemoteLock, STREAM_CFG_REMOTE_CONTROL_LOCK},
               {kPeerScopeLock, STREAM_CFG_HIGH_FRAME_RATE}};
  for (const auto& b : boxes) {
    for (int clicked : {0, 1}) {
      for (int result : {0, -1, kTimeout}) {
        const BoxOutcome o = DecideBoxOutcome(b.id, clicked, result);
        SCOPED_TRACE(testing::Message() << "box " << b.id << " clicked " << clicked << " result " << result);
        EXPECT_EQ(o.settingIndex, b.index);
        EXPECT_EQ(o.store, result == 0);
        EXPECT_EQ(o.check, result == 0 ? clicked : 1 - clicked);
      }
    }
  }
  // The commands: 1023 goes through the display size instead.
  EXPECT_EQ(BoxCommandCode(kKeepAspect), -1);
  EXPECT_EQ(BoxCommandCode(kHdmiInput), 14);
  EXPECT_EQ(BoxCommandCode(kRemoteLock), 15);
  EXPECT_EQ(BoxCommandCode(kPeerScopeLock), 13);
}

TEST(SettingBoxes, CursorBoxFollowsTheModeInForce) {
  const struct {
    int clicked, result, want;
  } cases[] = {
      {1, -1, 0},  // no share: back
      {0, -1, 1},
      {1, 2, 1},   // the mode asked for
      {0, 0, 0},
      {1, 0, 0},   // the base unit forced the cursor off
      {0, 2, 0},   // anything else clears it
  };
  for (const auto& c : cases)
    EXPECT_EQ(CursorBoxCheck(c.clicked, c.result), c.want) << c.clicked << " " << c.result;
  EXPECT_EQ(CursorModeForCheck(1), 2);
  EXPECT_EQ(CursorModeForCheck(0), 0);
}

TEST(SettingBoxes, VideoSourceBoxes) {
  // What is sent.
  EXPECT_EQ(PlanVideoSource(kVideoHdmi, true, false).value, 1);
  EXPECT_EQ(PlanVideoSource(kVideoUsbc, true, true).value, 2);
  EXPECT_TRUE(PlanVideoSource(kVideoHdmi, false, false).send);
  EXPECT_EQ(PlanVideoSource(kVideoHdmi, false, false).value, 0);
  EXPECT_FALSE(PlanVideoSource(kVideoUsbc, false, true).send);
  // The answers: success clears the other, failure clears this one.
  for (int id : {kVideoHdmi, kVideoUsbc}) {
    const int value = id == kVideoHdmi ? 1 : 2;
    for (int result : {0, -1, kTimeout}) {
      const VideoSourceOutcome o = DecideVideoSource(id, value, result);
      EXPECT_EQ(o.check, result == 0 ? -1 : 0);
      EXPECT_EQ(o.otherCheck, result == 0 ? 0 : -1);
      ASSERT_NE(o.log, nullptr);
    }
    const VideoSourceOutcome none = DecideVideoSource(id, 0, -1);
    EXPECT_EQ(none.check, -1);
    EXPECT_EQ(none.otherCheck, -1);
  }
}

TEST(SettingStreamMode, QualityIsTwoNeverOne) {
  EXPECT_EQ(StreamModeValue(-1), 0);  // nothing selected
  EXPECT_EQ(StreamModeValue(0), 0);
  EXPECT_EQ(StreamModeValue(1), 2);
  EXPECT_EQ(StreamModeValue(5), 2);
}

TEST(SettingUsbType, ItemsOverEveryFlagCombination) {
  for (int bits = 0; bits < 8; ++bits) {
    SettingFeatures f;
    f.makerEntry = bits & 1;
    f.usbB = bits & 2;
    f.usbC = bits & 4;
    std::vector<int> want;
    if (f.makerEntry) want.push_back(0);
    if (f.usbB) want.push_back(1);
    if (f.usbC) want.push_back(2);
    EXPECT_EQ(ConnectionTypeItems(f), want) << bits;
  }
  SettingFeatures makerOnly;
  makerOnly.makerEntry = true;
  EXPECT_EQ(ConnectionTypeItems(makerOnly), std::vector<int>{0});
  EXPECT_TRUE(ConnectionTypeItems(SettingFeatures{}).empty());
}

TEST(SettingLayout, CaptionWidthByLanguage) {
  const struct {
    int lang, shift;
  } langs[] = {{0x04, 0}, {0x07, 20}, {0x0a, 48}, {0x10, 42}, {0x09, 10}, {0x0c, 10}};
  for (const auto& l : langs) EXPECT_EQ(LabelShiftForLanguage(l.lang), l.shift) << l.lang;
  for (float s : {1.0f, 1.5f, 2.0f}) {
    SettingLayoutInput in;
    in.scale = s;
    in.clientWidth = 400;
    in.labelShift = LabelShiftForLanguage(0x07);
    EXPECT_EQ(LayoutSettingPane(in).labelWidth, static_cast<int>(100 * s));
    EXPECT_EQ(LayoutSettingPane(in).rects.at(kStreamCaption).cx, static_cast<int>(100 * s));
    in.labelShift = LabelShiftForLanguage(0x09);
    EXPECT_EQ(LayoutSettingPane(in).rects.at(kStreamCaption).cx, static_cast<int>(90 * s));
    // The caption has its row's full height, room for a second line; its
    // box beside it keeps one line's height.
    const SettingLayout l = LayoutSettingPane(in);
    EXPECT_EQ(l.rects.at(kStreamCaption).cy, l.rowHeight);
    EXPECT_EQ(l.rects.at(kStreamCaption).y % l.rowHeight, 0);
    EXPECT_EQ(l.rects.at(kStreamMode).cy, in.textHeight);
  }
}

TEST(SettingLayout, RowsByModelAndFeatures) {
  SettingLayoutInput in;
  in.scale = 1.5f;
  in.clientWidth = 450;
  in.textHeight = 24;
  in.minImageWidth = 24, in.minImageHeight = 24;
  in.maxImageWidth = 30, in.maxImageHeight = 26;
  const int R = 48;
  const int top = (R - 24) / 2;
  const SettingLayout first = LayoutSettingPane(in);
  EXPECT_EQ(first.rects.at(kExtend), (PaneRect{15, top, 435, 24}));
  EXPECT_EQ(first.rects.at(kPeerScopeLock).y, 4 * R + top);
  EXPECT_EQ(first.rects.at(kCursor).y, 5 * R + top);
  EXPECT_EQ(first.rects.at(kStreamMode), (PaneRect{15 + 135, 6 * R + top - 3, 450 - 15 - 135 - 57, 24}));
  EXPECT_EQ(first.rects.count(kVideoHdmi), 0u);
  EXPECT_EQ(first.rects.count(kUsbType), 0u);
  EXPECT_EQ(first.rects.at(kVolumeText).y, 7 * R + top);
  EXPECT_EQ(first.rects.at(kVolumeMin), (PaneRect{15, 8 * R + 12, 24, 24}));
  EXPECT_EQ(first.rects.at(kSlider), (PaneRect{15 + 24 + 10, 8 * R + 16, 450 - 15 - 48 - 40, 16}));
  EXPECT_EQ(first.rects.at(kVolumeMax), (PaneRect{450 - 30 - 20, 8 * R + 11, 30, 26}));
  EXPECT_EQ(first.rects.at(kInstall).y, 9 * R + top);

  // The second model has no rows for 1024 to 1026: everything after moves up three rows.
  in.secondModel = true;
  const SettingLayout second = LayoutSettingPane(in);
  for (int id : {kHdmiInput, kRemoteLock, kPeerScopeLock}) EXPECT_EQ(second.rects.count(id), 0u) << id;
  for (int id : {kCursor, kStreamMode, kVolumeText, kSlider, kInstall})
    EXPECT_EQ(second.rects.at(id).y, first.rects.at(id).y - 3 * R) << id;
  EXPECT_EQ(second.rows, first.rows - 3);

  // Both optional rows push the volume two rows down.
  in.videoRow = in.usbRow = true;
  const SettingLayout both = LayoutSettingPane(in);
  const int L = 135, x = 15, w = 450 - x - L - 240;
  EXPECT_EQ(both.rects.at(kVideoHdmi), (PaneRect{x + L, 4 * R + top, w, 24}));
  EXPECT_EQ(both.rects.at(kVideoUsbc), (PaneRect{2 * (x + L), 4 * R + top, w, 24}));
  EXPECT_EQ(both.rects.at(kUsbType).y, 5 * R + top - 3);
  EXPECT_EQ(both.rects.at(kVolumeText).y, second.rects.at(kVolumeText).y + 2 * R);
}

// A box whose command is out keeps what the link state asked for meanwhile:
// its answer must not re-enable a box that the link's loss greyed.
TEST(SettingBoxes, AnAnswerAppliesTheEnabledStateAskedForMeanwhile) {
  const struct {
    const char* what;
    std::vector<bool> asked;  // enabled states asked for while the command is out
    bool expect;              // what the answer applies
  } cases[] = {
      {"nothing asked", {}, true},
      {"link lost", {false}, false},
      {"link lost and back", {false, true}, true},
      {"cursor locked twice", {false, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingBoxes pending;
    pending.Begin(kHdmiInput, true);
    for (bool ask : c.asked) {
      // Held: the box stays disabled, the state is kept.
      EXPECT_TRUE(pending.Defer(kHdmiInput, ask));
      EXPECT_EQ(pending.Wanted(kHdmiInput, !ask), ask);
    }
    // Other boxes are applied at once.
    EXPECT_FALSE(pending.Defer(kRemoteLock, false));
    EXPECT_TRUE(pending.Wanted(kRemoteLock, true));
    EXPECT_EQ(pending.Finish(kHdmiInput), c.expect);
    // Once answered the box is no longer held.
    EXPECT_FALSE(pending.Defer(kHdmiInput, false));
    EXPECT_TRUE(pending.Finish(kHdmiInput));
  }
}

}  // namespace
}  // namespace quorvex
