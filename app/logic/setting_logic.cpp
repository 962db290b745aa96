/*
 * Turns the settings pane's clicks and the base unit's answers into what each box shows and
 * whether it is stored, and lays out the pane. DecideBoxOutcome and BoxCommandCode map a box id to
 * its stored setting and its command. The cursor and video-source helpers do the same for their
 * controls. PendingBoxes keeps a wished enable state for ids it holds, and LayoutSettingPane
 * stacks rows of 32 x s in a fixed order.
 */
#include "app/logic/setting_logic.h"

#include "link/shared/device_cmd_wire.h"
#include "media/stream_config.h"

namespace quorvex {

using namespace setting_ids;

BoxOutcome DecideBoxOutcome(int id, int clicked, int result) {
  BoxOutcome out;
  // Ids without a case keep the default index.
  switch (id) {
    case kKeepAspect: out.settingIndex = STREAM_CFG_KEEP_ASPECT_RATIO; break;
    case kHdmiInput: out.settingIndex = STREAM_CFG_HDMI_INPUT; break;
    case kRemoteLock: out.settingIndex = STREAM_CFG_REMOTE_CONTROL_LOCK; break;
    case kPeerScopeLock: out.settingIndex = STREAM_CFG_HIGH_FRAME_RATE; break;
    default: break;
  }
  const int v = clicked ? 1 : 0;
  // A refusal and a time-out alike: the base unit did not take the value.
  if (result == 0 && out.settingIndex >= 0) {
    out.check = v;
    out.store = true;
  } else {
    out.check = 1 - v;
  }
  return out;
}

int BoxCommandCode(int id) {
  switch (id) {
    case kHdmiInput: return CMD_PC2TCR_SET_HDMI_INPUT;
    case kRemoteLock: return CMD_PC2TCR_SET_REMOTE_CONTROL_LOCK;
    case kPeerScopeLock: return CMD_PC2TCR_SET_PEER_SCOPE_LOCK;
    default: return -1;
  }
}

int CursorModeForCheck(int checked) { return checked ? 2 : 0; }

int CursorBoxCheck(int clicked, int result) {
  const int v = clicked ? 1 : 0;
  // -1 restores the old state, a result equal to the asked mode keeps the click, and any other
  // result unchecks. Example: clicked 1 with result 2 gives 1, with result 0 gives 0.
  if (result == -1) return 1 - v;
  if (result == CursorModeForCheck(v)) return v;
  return 0;
}

VideoSourceSend PlanVideoSource(int id, bool checked, bool otherChecked) {
  VideoSourceSend s;
  // Checking a box sends its source (1 HDMI, 2 USB-C). Unchecking sends 0 only when the other box
  // is also unchecked; otherwise nothing is sent.
  if (checked) {
    s.send = true;
    s.value = id == kVideoHdmi ? 1 : 2;
  } else if (!otherChecked) {
    s.send = true;
    s.value = 0;
  }
  return s;
}

VideoSourceOutcome DecideVideoSource(int id, int value, int result) {
  VideoSourceOutcome o;
  const bool hdmi = id == kVideoHdmi;
  // Unselecting only logs; the check fields keep their defaults.
  if (value == 0) {
    o.log = "切换为未选中模式";
    return o;
  }
  // A failure unchecks the clicked box; a success unchecks the other one.
  if (result != 0) {
    o.check = 0;
    o.log = hdmi ? "切换为HDMI失败" : "切换为USBC失败";
  } else {
    o.otherCheck = 0;
    o.log = hdmi ? "切换为HDMI" : "切换为USBC";
  }
  return o;
}

// 0 and negative selections give 0; any selection from 1 up gives 2.
int StreamModeValue(int selection) { return selection >= 1 ? 2 : 0; }

bool PendingBoxes::Defer(int id, bool enable) {
  const auto it = m_wanted.find(id);
  // Only ids already held are updated; an unknown id returns false and is not added.
  if (it == m_wanted.end()) return false;
  it->second = enable;
  return true;
}

bool PendingBoxes::Finish(int id) {
  const auto it = m_wanted.find(id);
  // An unknown id enables (true); a held id returns its wish and is forgotten.
  if (it == m_wanted.end()) return true;
  const bool enable = it->second;
  m_wanted.erase(it);
  return enable;
}

bool PendingBoxes::Wanted(int id, bool current) const {
  const auto it = m_wanted.find(id);
  return it != m_wanted.end() ? it->second : current;
}

std::vector<int> ConnectionTypeItems(const SettingFeatures& f) {
  std::vector<int> items;
  // Item numbers follow a fixed order, and only enabled types are listed.
  if (f.makerEntry) items.push_back(0);
  if (f.usbB) items.push_back(1);
  if (f.usbC) items.push_back(2);
  return items;
}

int LabelShiftForLanguage(int primaryLanguage) {
  switch (primaryLanguage) {
    case 0x04: return 0;   // Chinese
    case 0x07: return 20;  // German
    case 0x0a: return 48;  // Spanish
    case 0x10: return 42;  // Italian
    default: return 10;
  }
}

SettingLayout LayoutSettingPane(const SettingLayoutInput& in) {
  SettingLayout out;
  const float s = in.scale;
  const int R = static_cast<int>(32 * s);
  const int H = in.textHeight;
  const int x = static_cast<int>(10 * s);
  // The shift widens the caption column: German at scale 1.5 gives 1.5 x 100 = 150.
  const int L = static_cast<int>(s * static_cast<float>(in.labelShift + 80));
  const int cx = in.clientWidth;
  out.rowHeight = R;
  out.labelWidth = L;
  int row = 0;
  // Centres a text of height H in row r: with R 32 and H 18, row 2 starts at 64 + 7 = 71.
  auto top = [&](int r) { return r * R + (R - H) / 2; };
  auto fullRow = [&](int id) {
    out.rects[id] = {x, top(row), cx - x, H};
    ++row;
  };
  auto comboRow = [&](int caption, int combo) {
    // The caption has the whole row: a caption too long for one line takes
    // two there (centred as one line is).
    out.rects[caption] = {x, row * R, L, R};
    // The combo is raised 3 px and stops 38 x s short of the right edge.
    out.rects[combo] = {x + L, top(row) - 3, cx - x - L - static_cast<int>(38 * s), H};
    ++row;
  };
  fullRow(kExtend);
  fullRow(kKeepAspect);
  // The second model has neither the HDMI-input, remote-lock nor peer-scope rows.
  if (!in.secondModel) {
    fullRow(kHdmiInput);
    fullRow(kRemoteLock);
    fullRow(kPeerScopeLock);
  }
  fullRow(kCursor);
  comboRow(kStreamCaption, kStreamMode);
  if (in.videoRow) {
    const int w = cx - x - L - static_cast<int>(160 * s);
    out.rects[kVideoCaption] = {x, top(row), L, H};
    out.rects[kVideoHdmi] = {x + L, top(row), w, H};
    // The USB-C box starts at twice the HDMI box's left edge.
    out.rects[kVideoUsbc] = {2 * (x + L), top(row), w, H};
    ++row;
  }
  if (in.usbRow) comboRow(kUsbCaption, kUsbType);
  fullRow(kVolumeText);
  // The volume row: the buttons at their image sizes, the slider between.
  const int rowTop = row * R;
  const int w = in.minImageWidth;
  out.rects[kVolumeMin] = {x, rowTop + (R - in.minImageHeight) / 2, w, in.minImageHeight};
  // The 16-px slider starts 10 px after the minimum button and is centred in the row.
  out.rects[kSlider] = {x + w + 10, rowTop + (R - 16) / 2, cx - x - 2 * w - 40, 16};
  out.rects[kVolumeMax] = {cx - in.maxImageWidth - 20, rowTop + (R - in.maxImageHeight) / 2, in.maxImageWidth,
                           in.maxImageHeight};
  ++row;
  out.rects[kInstall] = {x, top(row), cx - x, H};
  ++row;
  // rows counts the install row too, so the pane is rows x R tall.
  out.rows = row;
  return out;
}

}  // namespace quorvex
