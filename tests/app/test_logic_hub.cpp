// The event hub's decisions: notice labels, dongle state forms, panel and
// toolbar plans, accepted arguments, the box guard and the exit order.
#include "app/logic/hub_logic.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using L = LabelChange;

// Each case runs one of three notice deciders against the current pair of shown flags. The first
// flag is for the transmitter-limit label and the second for the receiver label. A 24 or 25 shows
// the receiver label only when it is hidden, and hides a shown limit in its place. Any other value
// hides the receiver label if it is shown. The encryption notice shows it in every case, with the
// text id it is given, here 199.
TEST(HubLogic, NoticeLabels) {
  struct Case {
    const char* name;
    int kind;  // 0 transmitter limit, 1 receiver notice, 2 encryption unavailable
    std::intptr_t wparam;
    NoticeLabels now;
    L max, receiver;
    unsigned textId;
  } const cases[] = {
      {"limit shown over a receiver notice", 0, 0, {false, true}, L::kShow, L::kHide, 0},
      {"limit already shown", 0, 0, {true, false}, L::kKeep, L::kKeep, 0},
      {"24 shows too many windows", 1, 24, {false, false}, L::kKeep, L::kShow, 160},
      {"25 shows the raised hand", 1, 25, {false, false}, L::kKeep, L::kShow, 176},
      {"24 while shown leaves it", 1, 24, {false, true}, L::kKeep, L::kKeep, 0},
      {"25 while shown leaves it", 1, 25, {false, true}, L::kKeep, L::kKeep, 0},
      {"24 replaces the limit in the same place", 1, 24, {true, false}, L::kHide, L::kShow, 160},
      {"0 hides", 1, 0, {false, true}, L::kKeep, L::kHide, 0},
      {"26 hides", 1, 26, {false, true}, L::kKeep, L::kHide, 0},
      {"-24 hides", 1, -24, {false, true}, L::kKeep, L::kHide, 0},
      {"hide when hidden does nothing", 1, 7, {false, false}, L::kKeep, L::kKeep, 0},
      {"encryption notice replaces a shown notice", 2, 0, {false, true}, L::kKeep, L::kShow, 199},
      {"encryption notice over the limit", 2, 0, {true, false}, L::kHide, L::kShow, 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // kind picks the decider, so the limit cases ignore wparam and the receiver cases are the only
    // ones that read it.
    const NoticeLabelPlan p = c.kind == 0   ? MaxTransmittersNotice(c.now)
                         : c.kind == 1 ? ReceiverNotice(c.wparam, c.now)
                                       : EncryptionUnavailableNotice(c.now, 199);
    EXPECT_EQ(p.max, c.max);
    EXPECT_EQ(p.receiver, c.receiver);
    // The text id counts only when the label is shown, so the kKeep and kHide cases carry 0 and it
    // goes unchecked there.
    if (p.receiver == L::kShow) {
      EXPECT_EQ(p.receiverTextId, c.textId);
    }
  }
}

// The volume event stores its argument as volumeId and sets the button state to -1 when that
// argument is 0. The share-button event stores its argument as shareButtonState and leaves
// volumeId alone. A nonzero value gives kPresent and zero gives kAbsent. While sharing, both
// become kNone, except a cleared button flag, which still gives kAbsent.
TEST(HubLogic, DongleStateForms) {
  using F = DongleForm;
  struct Case {
    const char* name;
    bool volumeEvent;  // else the share-button flag
    // now is {volumeId, shareButtonState} in the cases below, the same two fields later read back
    // from p.next.
    DongleState now;
    std::intptr_t wparam;
    bool sharing;
    std::intptr_t volumeAfter;
    int buttonAfter;
    F form;
  } const cases[] = {
      {"volume arrives", true, {0, 0}, 7, false, 7, 0, F::kPresent},
      {"volume arrives while sharing: only recorded", true, {0, 0}, 7, true, 7, 0, F::kNone},
      {"volume goes", true, {7, 1}, 0, false, 0, -1, F::kAbsent},
      {"volume goes while sharing: recorded, button state cleared", true, {7, 1}, 0, true, 0, -1, F::kNone},
      {"button flag set", false, {7, 0}, 1, false, 7, 1, F::kPresent},
      {"button flag set while sharing", false, {7, 0}, 1, true, 7, 1, F::kNone},
      {"button flag cleared, even while sharing", false, {7, 1}, 0, true, 7, 0, F::kAbsent},
      {"button flag other value", false, {0, 0}, 3, false, 0, 3, F::kPresent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DonglePlan p =
        c.volumeEvent ? OnDongleVolume(c.now, c.wparam, c.sharing) : OnShareButtonVisible(c.now, c.wparam, c.sharing);
    EXPECT_EQ(p.next.volumeId, c.volumeAfter);
    EXPECT_EQ(p.next.shareButtonState, c.buttonAfter);
    EXPECT_EQ(p.form, c.form);
  }
}

// A plug of 1 always compacts and presents the dongle form. It presses 1002 when the panel is
// expanded on anything but 2, so a panel of -1 is pressed too. A plug of 0 ends the program with
// no press. Dongle mode without the probe compacts and, when expanded, presses 1001 for panel 1,
// 1002 for panel 2 and nothing for -1. With the probe found it neither compacts nor presses.
TEST(HubLogic, HdmiDonglePlugAndDongleMode) {
  struct PlugCase {
    std::intptr_t plugged;
    bool expanded;
    int panel;
    int press;
    bool compact, exit;
    DongleForm form;
  } const plugs[] = {
      {1, true, 1, 1002, true, false, DongleForm::kPresent},   // list open: switch to the settings
      {1, true, 2, 0, true, false, DongleForm::kPresent},      // settings already open
      {1, false, 1, 0, true, false, DongleForm::kPresent},     // panel closed
      {1, true, -1, 1002, true, false, DongleForm::kPresent},  // no panel chosen yet
      {0, true, 1, 0, false, true, DongleForm::kNone},         // pulled: the program ends
  };
  for (const PlugCase& c : plugs) {
    SCOPED_TRACE(testing::Message() << "plug " << c.plugged << " expanded " << c.expanded << " panel " << c.panel);
    const PlugPlan p = OnHdmiDonglePlug(c.plugged, c.expanded, c.panel);
    EXPECT_EQ(p.pressButton, c.press);
    EXPECT_EQ(p.compact, c.compact);
    EXPECT_EQ(p.exit, c.exit);
    EXPECT_EQ(p.form, c.form);
  }
  struct ModeCase {
    bool probeFound, expanded;
    int panel;
    int press;
    bool compact;
  } const modes[] = {
      {false, true, 1, 1001, true}, {false, true, 2, 1002, true}, {false, true, -1, 0, true},
      {false, false, 2, 0, true},   {true, true, 1, 0, false},
  };
  for (const ModeCase& c : modes) {
    SCOPED_TRACE(testing::Message() << "probe " << c.probeFound << " expanded " << c.expanded << " panel " << c.panel);
    const DongleModePlan p = OnDongleMode(c.probeFound, c.expanded, c.panel);
    EXPECT_EQ(p.pressButton, c.press);
    EXPECT_EQ(p.compact, c.compact);
  }
}

// MediaIndicatorFor puts 0 to 2 under camera, 3 to 5 under mic, 6 under hide and everything else,
// -1 and 7 included, under none. VideoSourceCheckId maps 0, 1 and 2 and gives -1 for any other
// source.
TEST(HubLogic, ArgumentsFromPosters) {
  using M = MediaIndicator;
  const std::pair<std::intptr_t, M> media[] = {{-1, M::kNone}, {0, M::kCamera}, {2, M::kCamera}, {3, M::kMic},
                                               {5, M::kMic},   {6, M::kHide},    {7, M::kNone}};
  for (const auto& [w, m] : media) EXPECT_EQ(MediaIndicatorFor(w), m) << w;
  const std::pair<int, int> sources[] = {{0, 0}, {1, 1030}, {2, 1031}, {3, -1}, {-1, -1}};
  for (const auto& [v, id] : sources) EXPECT_EQ(VideoSourceCheckId(v), id) << v;
  // RaiseHandTextId picks its third argument when the flag is nonzero and its fourth when it is
  // zero, but only for code 5; any other code gives 0.
  EXPECT_EQ(RaiseHandTextId(5, 1, 175, 134), 175u);
  EXPECT_EQ(RaiseHandTextId(5, 0, 175, 134), 134u);
  EXPECT_EQ(RaiseHandTextId(6, 1, 175, 134), 0u);
  // A refresh of 1 starts a search only when none is running, and 0 stops a running one.
  EXPECT_EQ(OnRefreshDeviceList(1, false), SearchStep::kStart);
  EXPECT_EQ(OnRefreshDeviceList(1, true), SearchStep::kNone);
  EXPECT_EQ(OnRefreshDeviceList(0, true), SearchStep::kStop);
  // The accepted status range runs from -1 to 6 and includes both ends.
  for (std::intptr_t s : {-2, 7, 1000}) EXPECT_FALSE(IsDeviceStatus(s)) << s;
  for (std::intptr_t s = -1; s <= 6; ++s) EXPECT_TRUE(IsDeviceStatus(s)) << s;
  // FlagOf folds any nonzero value, negatives included, to 1.
  EXPECT_EQ(FlagOf(0), 0);
  EXPECT_EQ(FlagOf(-5), 1);
  EXPECT_EQ(FlagOf(2), 1);
}

// Entering a box that is already open fails, while a different box enters freely. The exit asks
// for boxes to close while any is open and closes the host only once none is. A true first
// argument gives kIgnore whatever the boxes.
TEST(HubLogic, BoxesOpenOnceAndTheExitWaitsForThem) {
  HubBoxes boxes;
  EXPECT_FALSE(boxes.AnyOpen());
  EXPECT_TRUE(boxes.Enter(HubBox::kMeetingDriver));
  EXPECT_FALSE(boxes.Enter(HubBox::kMeetingDriver));  // a repeat while open
  EXPECT_TRUE(boxes.Enter(HubBox::kUsbHub));          // another box may open
  EXPECT_EQ(NextExitStep(false, boxes.AnyOpen()), ExitStep::kCloseBoxesFirst);
  boxes.Leave(HubBox::kMeetingDriver);
  EXPECT_TRUE(boxes.IsOpen(HubBox::kUsbHub));
  EXPECT_EQ(NextExitStep(false, boxes.AnyOpen()), ExitStep::kCloseBoxesFirst);
  boxes.Leave(HubBox::kUsbHub);
  EXPECT_EQ(NextExitStep(false, boxes.AnyOpen()), ExitStep::kCloseHost);
  EXPECT_TRUE(boxes.Enter(HubBox::kMeetingDriver));  // open again after it returned
  EXPECT_EQ(NextExitStep(true, true), ExitStep::kIgnore);
  EXPECT_EQ(NextExitStep(true, false), ExitStep::kIgnore);
}

}  // namespace
}  // namespace quorvex
