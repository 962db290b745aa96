#include "app/logic/toolbar_layout.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvex::app {
namespace {

std::map<int, TbRect> ById(const std::vector<ToolbarPlacement>& v) {
  std::map<int, TbRect> m;
  for (const auto& p : v) {
    EXPECT_TRUE(m.emplace(p.id, p.rect).second) << "placed twice: " << p.id;
  }
  return m;
}

TEST(ToolbarLayout, ButtonsFromTheLeftAndLabelsFromTheRightAtEachScale) {
  struct Case {
    float scale;
    int w, h;
    int wantLeft, wantTop, wantGap;
  };
  const Case cases[] = {
      {1.0f, 32, 32, 10, 0, 2},
      {1.5f, 48, 48, 15, 0, 2},
      {2.99f, 64, 64, 29, 0, 2},  // just below the large layout
      {3.0f, 96, 96, 30, 15, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    const int cx = 400;
    auto full = ById(LayoutToolbar(c.scale, 0, cx, c.w, c.h, 4));
    const int order[] = {kTbSettings, kTbDeviceList, kTbSplit, kTbPause, kTbPeerScope, kTbShareSource};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(full.at(order[k]), (TbRect{c.wantLeft + k * (c.w + c.wantGap), c.wantTop, c.w, c.h})) << order[k];
    }
    EXPECT_EQ(full.at(kTbMic), (TbRect{cx - c.w, c.wantTop, c.w, c.h}));
    EXPECT_EQ(full.at(kTbCamera), (TbRect{cx - 2 * c.w, c.wantTop, c.w, c.h}));
    EXPECT_EQ(full.size(), 8u);

    // Compact: settings, split and pause close up; nothing else on the left.
    auto compact = ById(LayoutToolbar(c.scale, 1, cx, c.w, c.h, 3));
    EXPECT_EQ(compact.at(kTbSettings).x, c.wantLeft);
    EXPECT_EQ(compact.at(kTbSplit).x, c.wantLeft + c.w + c.wantGap);
    EXPECT_EQ(compact.at(kTbPause).x, c.wantLeft + 2 * (c.w + c.wantGap));
    EXPECT_EQ(compact.count(kTbDeviceList), 0u);
    EXPECT_EQ(compact.count(kTbPeerScope), 0u);
    // Microphone state 3 (no microphone): the camera takes the right edge and
    // the microphone label is not moved.
    EXPECT_EQ(compact.count(kTbMic), 0u);
    EXPECT_EQ(compact.at(kTbCamera).x, cx - c.w);
  }
}

TEST(ToolbarLayout, ModesCompactnessAndImageOffsets) {
  EXPECT_EQ(ToolbarLeftButtons(1), (std::vector<int>{kTbSettings, kTbSplit, kTbPause}));
  for (int mode : {0, 2}) {
    EXPECT_EQ(ToolbarLeftButtons(mode),
              (std::vector<int>{kTbSettings, kTbDeviceList, kTbSplit, kTbPause, kTbPeerScope, kTbShareSource}));
  }
  EXPECT_TRUE(ToolbarIsCompact(false, 1));
  EXPECT_TRUE(ToolbarIsCompact(true, 0));
  EXPECT_FALSE(ToolbarIsCompact(false, 0));

  const std::pair<int, int> offsets[] = {{96, 0}, {100, 0}, {124, 0}, {125, 2}, {150, 2},
                                         {151, 4}, {175, 4}, {176, 6}, {300, 6}};
  for (auto [percent, want] : offsets) EXPECT_EQ(ToolbarImageOffset(percent), want) << percent;
}

TEST(ToolbarRelayout, HolesOfHiddenButtonsAreClosed) {
  const TbRect split{44, 0, 32, 32}, pause{78, 0, 32, 32};
  struct Case {
    bool splitVisible, pauseVisible, peerVisible;
    TbRect wantPeer, wantShare;
  };
  const Case cases[] = {
      // Both hidden: the viewer takes the split button's place.
      {false, false, true, split, {44 + 34, 0, 32, 32}},
      {false, true, true, split, {78, 0, 32, 32}},
      {true, false, true, pause, {112, 0, 32, 32}},
      // Both shown: right of the pause button at the top.
      {true, true, true, {112, 0, 32, 32}, {146, 0, 32, 32}},
      // A hidden viewer leaves its place to the share-source button.
      {true, true, false, {112, 0, 32, 32}, {112, 0, 32, 32}},
      {false, false, false, split, split},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.splitVisible << c.pauseVisible << c.peerVisible);
    RelayoutInput in{split, pause, c.splitVisible, c.pauseVisible, c.peerVisible, 32, 32};
    auto r = RelayoutToolbar(in);
    EXPECT_EQ(r.peerScope, c.wantPeer);
    EXPECT_EQ(r.shareSource, c.wantShare);
  }
  // At large scale the pause button stands 15 down, the viewer beside it at 0.
  RelayoutInput large{{45, 15, 96, 96}, {156, 15, 96, 96}, true, true, true, 96, 96};
  EXPECT_EQ(RelayoutToolbar(large).peerScope, (TbRect{156 + 98, 0, 96, 96}));
}

CWindowEntry Entry(std::uintptr_t h, const char16_t* title) {
  CWindowEntry e;
  e.hWnd = reinterpret_cast<WindowHandle>(h);
  e.strTitle = title;
  e.nMenuId = 99;  // whatever a previous menu left
  return e;
}

TEST(ShareSourceMenu, DesktopOnTopWindowsInTheSubmenuIdsByPosition) {
  const auto desktop = reinterpret_cast<WindowHandle>(0x10);
  std::vector<CWindowEntry> list{Entry(0x10, u"Desktop"), Entry(0x20, u"Editor"), Entry(0x30, u"Viewer")};
  auto items = PlanShareSourceMenu(list, desktop);
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].index, i);
    EXPECT_EQ(items[i].id, static_cast<int>(i + 1));
    EXPECT_EQ(list[i].nMenuId, static_cast<int>(i + 1));
    EXPECT_EQ(items[i].desktop, i == 0);
  }
  ASSERT_NE(FindShareSource(list, 3), nullptr);
  EXPECT_EQ(FindShareSource(list, 3)->strTitle, u"Viewer");
  // Ids outside the menu, among them 0 and the stale id, find nothing.
  EXPECT_EQ(FindShareSource(list, 0), nullptr);
  EXPECT_EQ(FindShareSource(list, 4), nullptr);
  EXPECT_EQ(FindShareSource(list, 99), nullptr);

  // Only the desktop: one top item and an empty submenu.
  std::vector<CWindowEntry> only{Entry(0x10, u"Desktop")};
  auto one = PlanShareSourceMenu(only, desktop);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].desktop);
  EXPECT_EQ(one[0].id, 1);

  std::vector<CWindowEntry> none;
  EXPECT_TRUE(PlanShareSourceMenu(none, desktop).empty());
}

TEST(MediaMenu, NamesStopAtTheFirstUnprintableByte) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"USB Camera", u"USB Camera"},
      {std::string("Mic\0junk", 8), u"Mic"},
      {"Cam\x7f" "era", u"Cam"},
      {"Kamera \xc3\xa4u", u"Kamera "},  // bytes above 0x7e end the text
      {"\tTab", u""},
      {"", u""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MediaMenuText(in), want) << in;
}

TEST(MediaMenu, SwitchSendsOnlyForAListedIdThatIsNotCurrent) {
  const std::vector<int> cams{6000, 6001, 6003};
  auto s = PlanMediaSwitch(cams, 6003, 6000, true);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->key, 6003);
  EXPECT_EQ(s->payload[0], 3);
  for (std::size_t i = 1; i < s->payload.size(); ++i) EXPECT_EQ(s->payload[i], 0) << i;

  EXPECT_FALSE(PlanMediaSwitch(cams, 6000, 6000, true).has_value());  // already current
  EXPECT_FALSE(PlanMediaSwitch(cams, 6002, 6000, true).has_value());  // not listed
  EXPECT_FALSE(PlanMediaSwitch({}, 6000, 0, true).has_value());

  // Before the base unit reported any key, any listed id is sent.
  const std::vector<int> mics{1, 7};
  auto m = PlanMediaSwitch(mics, 7, 0, false);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->payload[0], 7);

  EXPECT_EQ(PausePayload(false)[0], 1);
  EXPECT_EQ(PausePayload(true)[0], 0);
}

// A microphone's key is the unit's id and may be 0: the menu must still
// return it as a choice, and before the unit names its current microphone
// none is taken for current.
TEST(MediaMenu, MicrophoneWithKeyZeroCanBeChosen) {
  const std::vector<int> mics{0, 4};
  const auto items = PlanMediaMenu(mics, kNoMediaKey);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    EXPECT_NE(item.command, 0u);  // 0 is the menu's "nothing chosen"
    EXPECT_FALSE(item.checked);
  }
  const auto key = MediaKeyForCommand(mics, items[0].command);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, 0);
  const auto sw = PlanMediaSwitch(mics, *key, kNoMediaKey, false);
  ASSERT_TRUE(sw.has_value());
  EXPECT_EQ(sw->payload[0], 0);
  EXPECT_EQ(MediaKeyForCommand(mics, items[1].command), std::optional<int>(4));

  // Once the unit names key 0 it is the checked, current one.
  EXPECT_TRUE(PlanMediaMenu(mics, 0)[0].checked);
  EXPECT_FALSE(PlanMediaSwitch(mics, 0, 0, false).has_value());

  // No choice and out-of-range returns pick nothing.
  EXPECT_FALSE(MediaKeyForCommand(mics, 0).has_value());
  EXPECT_FALSE(MediaKeyForCommand(mics, 3).has_value());
  EXPECT_FALSE(MediaKeyForCommand({}, 1).has_value());
}

TEST(MediaIndicator, ImagesByState) {
  const int cam[] = {9831, 9841, 9851};
  const int mic[] = {9861, 9871, 9881};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(CameraImageForState(s), cam[s]);
    EXPECT_EQ(MicImageForState(s + 3), mic[s]);
  }
  EXPECT_EQ(CameraImageForState(3), 0);
  EXPECT_EQ(CameraImageForState(-1), 0);
  EXPECT_EQ(MicImageForState(2), 0);
  EXPECT_EQ(MicImageForState(6), 0);
}

}  // namespace
}  // namespace quorvex::app
