// The main window's event hub, the parts that need no window: what an event
// does to the two notice labels, the dongle state forms, the toolbar's media
// indicators and the panel, and which arguments from a poster are accepted.
// The hub applies these plans on the GUI thread.
#pragma once

#include <cstdint>

namespace quorvex {

// ---- notice labels (the transmitter limit 1050, the receiver notice 1052) ----

enum class LabelChange { kKeep, kHide, kShow };

struct NoticeLabels {
  bool maxVisible = false;       // label 1050
  bool receiverVisible = false;  // label 1052
};

struct NoticeLabelPlan {
  LabelChange max = LabelChange::kKeep;
  LabelChange receiver = LabelChange::kKeep;
  unsigned receiverTextId = 0;  // the text of a receiver notice being shown
};

// The transmitter limit replaces a receiver notice.
NoticeLabelPlan MaxTransmittersNotice(NoticeLabels now);
// 24: too many windows, 25: the hand is raised; anything else hides it. A
// notice already showing is left as it is.
NoticeLabelPlan ReceiverNotice(std::intptr_t wparam, NoticeLabels now);
// The media of a share cannot be encrypted: our own notice on the receiver
// label, replacing whatever it showed (it matters more than the others).
NoticeLabelPlan EncryptionUnavailableNotice(NoticeLabels now, unsigned textId);

// ---- dongle state forms ----

enum class DongleForm { kNone, kPresent, kAbsent };

struct DongleState {
  std::intptr_t volumeId = 0;  // the dongle's volume, 0 absent
  int shareButtonState = 0;    // the base unit's share-button flag, -1 no dongle
};

struct DonglePlan {
  DongleState next;
  DongleForm form = DongleForm::kNone;
};

// The dongle's volume came or went.
DonglePlan OnDongleVolume(DongleState now, std::intptr_t volumeId, bool sharing);
// The base unit says whether the share button is meant to show.
DonglePlan OnShareButtonVisible(DongleState now, std::intptr_t flag, bool sharing);

// ---- HDMI dongle plug, dongle mode, panel ----

// The toolbar's button of a panel (1 device list, 2 settings); 0 none yet.
int PanelButtonId(int panelType);

struct PlugPlan {
  int pressButton = 0;   // a toolbar panel button to press, 0 none
  bool compact = false;  // SetCompactMode (0, 1)
  DongleForm form = DongleForm::kNone;
  bool exit = false;     // pulled: the program ends
};
PlugPlan OnHdmiDonglePlug(std::intptr_t plugged, bool panelExpanded, int panelType);

struct DongleModePlan {
  int pressButton = 0;   // closes the open panel
  bool compact = false;  // SetCompactMode (1, 0)
};
DongleModePlan OnDongleMode(bool probeFoundDongle, bool panelExpanded, int panelType);

// ---- toolbar and settings arguments ----

enum class MediaIndicator { kNone, kCamera, kMic, kHide };
MediaIndicator MediaIndicatorFor(std::intptr_t wparam);

// The settings pane's video-source check: 0, 1030 (HDMI), 1031 (USB-C); -1 none.
int VideoSourceCheckId(int videoSource);

// The share button's text for the raise-hand flag; 0 leaves it.
unsigned RaiseHandTextId(int deviceStatus, std::intptr_t raised, unsigned raisedId, unsigned readyId);

enum class SearchStep { kNone, kStart, kStop };
SearchStep OnRefreshDeviceList(std::intptr_t start, bool searchBusy);

// A device status a poster may pass (-1 to 6).
bool IsDeviceStatus(std::intptr_t wparam);
// Flags from posters become 0 or 1.
int FlagOf(std::intptr_t wparam);

// ---- modal boxes and the exit ----

// The hub's modal boxes. Each runs a nested message loop, so hub events go on
// meanwhile; a second request for a box already open is dropped.
enum class HubBox : unsigned {
  kDisplayDriver = 1,
  kMeetingDriver = 2,
  kUsbHub = 4,
  kExitConfirmation = 8,
  kViewerNotice = 16,  // the viewer's notices
};

class HubBoxes {
 public:
  // False when that box is already open.
  bool Enter(HubBox box);
  void Leave(HubBox box);
  bool AnyOpen() const { return m_open != 0; }
  bool IsOpen(HubBox box) const { return (m_open & static_cast<unsigned>(box)) != 0; }

 private:
  unsigned m_open = 0;
};

enum class ExitStep {
  kIgnore,          // the host has already been asked to close
  kCloseBoxesFirst,  // close the open boxes and come back once they returned
  kCloseHost,       // ask the host to close (it destroys the main window)
};
ExitStep NextExitStep(bool hostCloseAsked, bool boxOpen);

}  // namespace quorvex
