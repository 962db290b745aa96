// The settings pane's decisions, apart from its windows: what a check box
// shows and stores after the base unit's answer, the stream-mode value, the
// USB connection types a base unit offers, the caption width by interface
// language and where each row goes.
#pragma once

#include <map>
#include <vector>

#include "res/resource.h"

namespace quorvex {

// Control ids of the pane, by the names the logic uses; the template's own
// ids are the one source, so the pane and its logic cannot drift apart.
namespace setting_ids {
inline constexpr int kExtend = IDC_SET_EXTENDED_SCREEN, kKeepAspect = IDC_SET_KEEP_ASPECT,
                     kHdmiInput = IDC_SET_HDMI_INPUT, kRemoteLock = IDC_SET_REMOTE_LOCK,
                     kPeerScopeLock = IDC_SET_PEER_SCOPE_LOCK, kCursor = IDC_SET_CURSOR_MODE,
                     kVideoHdmi = IDC_SET_VIDEO_HDMI, kVideoUsbc = IDC_SET_VIDEO_USBC, kVolumeMin = IDC_SET_VOLUME_MIN,
                     kVolumeMax = IDC_SET_VOLUME_MAX, kVolumeText = IDC_SET_VOLUME_TEXT,
                     kStreamCaption = IDC_SET_STREAM_CAPTION, kStreamMode = IDC_SET_STREAM_MODE,
                     kVideoCaption = IDC_SET_VIDEO_CAPTION, kInstall = IDC_SET_INSTALL_DRIVERS,
                     kUsbCaption = IDC_SET_USB_CAPTION, kUsbType = IDC_SET_USB_TYPE, kSlider = IDC_SET_VOLUME_SLIDER;
}  // namespace setting_ids

// A box with a plain command (1023 to 1026) after the answer `result` to the
// click that set it to `clicked`: only 0 keeps it and stores it.
struct BoxOutcome {
  int check = 0;          // what the box shows
  bool store = false;     // the stream setting takes `check`
  int settingIndex = -1;  // which stream setting (-1: the box has none)
};
BoxOutcome DecideBoxOutcome(int id, int clicked, int result);

// The command of a plain box (-1: 1023, which goes through the display size).
int BoxCommandCode(int id);

// The cursor box (1028): the mode asked for it and what the main dialog
// answered (-1 no share, else the mode now in force).
int CursorModeForCheck(int checked);
int CursorBoxCheck(int clicked, int result);

// The video source boxes (1030 HDMI, 1031 USB-C).
struct VideoSourceSend {
  bool send = false;
  int value = 0;  // 1 HDMI, 2 USB-C, 0 neither
};
VideoSourceSend PlanVideoSource(int id, bool checked, bool otherChecked);
struct VideoSourceOutcome {
  int check = -1;       // this box afterwards (-1 unchanged)
  int otherCheck = -1;  // the other box afterwards (-1 unchanged)
  const char* log = nullptr;
};
VideoSourceOutcome DecideVideoSource(int id, int value, int result);

// Stream mode: "Quality Priority" (index 1 or more) is 2, anything else 0.
int StreamModeValue(int selection);

// The boxes whose command is out. Such a box stays disabled until its
// answer; an enabled state asked for meanwhile (the link went down, the
// cursor was locked) is kept and is what the answer applies.
class PendingBoxes {
 public:
  void Begin(int id, bool enabledNow) { m_wanted[id] = enabledNow; }
  // True when `id` is pending: `enable` is kept for its answer instead.
  bool Defer(int id, bool enable);
  // Ends the wait: the enabled state to apply (true when none was pending).
  bool Finish(int id);
  // The state wanted for `id`: the kept one while pending, else `current`.
  bool Wanted(int id, bool current) const;

 private:
  std::map<int, bool> m_wanted;
};

// The receiver feature bits the pane reads.
struct SettingFeatures {
  bool videoSource = false;  // the base unit can switch its video source
  bool usbSelection = false;  // the base unit can switch its USB hub
  bool usbC = false, usbB = false, makerEntry = false;
};
// Item data of the USB connection type combo, in order: 0 maker, 1 USB-B, 2 USB-C.
std::vector<int> ConnectionTypeItems(const SettingFeatures& f);

// Caption width shift by the interface's primary language id.
int LabelShiftForLanguage(int primaryLanguage);

struct PaneRect {
  int x = 0, y = 0, cx = 0, cy = 0;
  bool operator==(const PaneRect& o) const { return x == o.x && y == o.y && cx == o.cx && cy == o.cy; }
};
struct SettingLayoutInput {
  float scale = 1.0f;
  int clientWidth = 0;
  int textHeight = 20;  // the main dialog's text row height
  int labelShift = 10;
  bool secondModel = false;
  bool videoRow = false;  // feature reported and linked
  bool usbRow = false;
  int minImageWidth = 0, minImageHeight = 0;  // image of 1043
  int maxImageWidth = 0, maxImageHeight = 0;  // image of 1045
};
struct SettingLayout {
  int rowHeight = 0;
  int labelWidth = 0;
  std::map<int, PaneRect> rects;  // by control id; missing: not laid out
  int rows = 0;                   // rows used, for the background
};
SettingLayout LayoutSettingPane(const SettingLayoutInput& in);

}  // namespace quorvex
