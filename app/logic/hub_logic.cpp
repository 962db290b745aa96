/*
 * Pure decisions for the hub's messages. Each function takes the current visible state or the
 * message's parameter and returns a plan, and the caller applies it. The notice-label plans share
 * one place on screen, so showing one label hides the other. The dongle plans carry the next
 * dongle state along with the form to show. HubBoxes tracks open boxes in a bit mask, and
 * NextExitStep uses it to order closing.
 */
#include "app/logic/hub_logic.h"

namespace quorvex {

namespace {

constexpr unsigned kTextMaxWindows = 160;
constexpr unsigned kTextHandRaised = 176;
constexpr int kButtonDeviceList = 1001;
constexpr int kButtonSettings = 1002;

}  // namespace

// Parts already in the wanted state stay kUnchanged, so the caller touches only what differs.
NoticeLabelPlan MaxTransmittersNotice(NoticeLabels now) {
  NoticeLabelPlan p;
  if (now.receiverVisible) p.receiver = LabelChange::kHide;
  if (!now.maxVisible) p.max = LabelChange::kShow;
  return p;
}

NoticeLabelPlan ReceiverNotice(std::intptr_t wparam, NoticeLabels now) {
  NoticeLabelPlan p;
  // Any other code hides the receiver label.
  if (wparam != 24 && wparam != 25) {
    if (now.receiverVisible) p.receiver = LabelChange::kHide;
    return p;
  }
  // A visible receiver label keeps its text, even when this code would pick the other text.
  if (now.receiverVisible) return p;
  p.receiver = LabelChange::kShow;
  p.receiverTextId = wparam == 24 ? kTextMaxWindows : kTextHandRaised;
  // Both labels sit in the same place: the newer notice wins.
  if (now.maxVisible) p.max = LabelChange::kHide;
  return p;
}

// Unlike ReceiverNotice, this always shows the label and replaces its text, even when it is
// already visible.
NoticeLabelPlan EncryptionUnavailableNotice(NoticeLabels now, unsigned textId) {
  NoticeLabelPlan p;
  p.receiver = LabelChange::kShow;
  p.receiverTextId = textId;
  if (now.maxVisible) p.max = LabelChange::kHide;
  return p;
}

DonglePlan OnDongleVolume(DongleState now, std::intptr_t volumeId, bool sharing) {
  DonglePlan p;
  p.next = now;
  p.next.volumeId = volumeId;
  // With no volume, the share button state is reset to -1.
  if (volumeId == 0) p.next.shareButtonState = -1;
  // A running share keeps its button; the form follows when it stops.
  if (sharing) return p;
  p.form = volumeId != 0 ? DongleForm::kPresent : DongleForm::kAbsent;
  return p;
}

DonglePlan OnShareButtonVisible(DongleState now, std::intptr_t flag, bool sharing) {
  DonglePlan p;
  p.next = now;
  p.next.shareButtonState = static_cast<int>(flag);
  // A zero flag makes the form absent even while sharing, unlike a volume change.
  if (flag == 0) {
    p.form = DongleForm::kAbsent;
  } else if (!sharing) {
    p.form = DongleForm::kPresent;
  }
  return p;
}

int PanelButtonId(int panelType) {
  switch (panelType) {
    case 1:
      return kButtonDeviceList;
    case 2:
      return kButtonSettings;
    default:
      // 0 means the panel type has no button to press.
      return 0;
  }
}

PlugPlan OnHdmiDonglePlug(std::intptr_t plugged, bool panelExpanded, int panelType) {
  PlugPlan p;
  if (plugged == 0) {
    p.exit = true;
    return p;
  }
  // An expanded panel other than settings gets the settings button pressed before compacting.
  if (panelExpanded && panelType != 2) p.pressButton = kButtonSettings;
  p.compact = true;
  p.form = DongleForm::kPresent;
  return p;
}

DongleModePlan OnDongleMode(bool probeFoundDongle, bool panelExpanded, int panelType) {
  DongleModePlan p;
  // When the probe found a dongle, the plan is returned with all its defaults.
  if (probeFoundDongle) return p;
  if (panelExpanded) p.pressButton = PanelButtonId(panelType);
  p.compact = true;
  return p;
}

MediaIndicator MediaIndicatorFor(std::intptr_t wparam) {
  if (wparam >= 0 && wparam <= 2) return MediaIndicator::kCamera;
  if (wparam >= 3 && wparam <= 5) return MediaIndicator::kMic;
  if (wparam == 6) return MediaIndicator::kHide;
  return MediaIndicator::kNone;
}

int VideoSourceCheckId(int videoSource) {
  switch (videoSource) {
    case 0:
      return 0;
    case 1:
      return 1030;
    case 2:
      return 1031;
    default:
      // An unknown source returns -1; source 0 returns 0, not a box id.
      return -1;
  }
}

unsigned RaiseHandTextId(int deviceStatus, std::intptr_t raised, unsigned raisedId, unsigned readyId) {
  if (deviceStatus != 5) return 0;
  return raised != 0 ? raisedId : readyId;
}

SearchStep OnRefreshDeviceList(std::intptr_t start, bool searchBusy) {
  if (start == 0) return SearchStep::kStop;
  return searchBusy ? SearchStep::kNone : SearchStep::kStart;
}

bool IsDeviceStatus(std::intptr_t wparam) { return wparam >= -1 && wparam <= 6; }

int FlagOf(std::intptr_t wparam) { return wparam != 0 ? 1 : 0; }

bool HubBoxes::Enter(HubBox box) {
  const unsigned bit = static_cast<unsigned>(box);
  // The box value is used as a bit. Entering an already open box returns false and changes
  // nothing.
  if ((m_open & bit) != 0) return false;
  m_open |= bit;
  return true;
}

void HubBoxes::Leave(HubBox box) { m_open &= ~static_cast<unsigned>(box); }

ExitStep NextExitStep(bool hostCloseAsked, bool boxOpen) {
  if (hostCloseAsked) return ExitStep::kIgnore;
  // The host deletes the main window when it closes; a box's nested loop
  // still on the stack would return into a freed window.
  return boxOpen ? ExitStep::kCloseBoxesFirst : ExitStep::kCloseHost;
}

}  // namespace quorvex
