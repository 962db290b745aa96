/*
 * Toolbar geometry and menu plans without any windows. It places buttons by scale and layout mode,
 * and moves the viewer and share-source buttons into the slots of hidden buttons. It numbers the
 * share-source and media menu items and maps their commands back. It also gives payloads for
 * switches and pause, and the image ids for camera and mic states.
 */
#include "app/logic/toolbar_layout.h"

namespace quorvex::app {

ToolbarMetrics ToolbarMetricsFor(float scale) {
  const bool large = scale >= 3.0f;
  // The first member is the scale times 10, truncated; the other two are 15 and 15 from scale 3.0,
  // else 0 and 2. For example, 1.5 gives 15, 0, 2.
  return {static_cast<int>(scale * 10), large ? 15 : 0, large ? 15 : 2};
}

std::vector<int> ToolbarLeftButtons(int layoutMode) {
  // Layout mode 1 keeps three left buttons; any other mode has six.
  if (layoutMode == 1) return {kTbSettings, kTbSplit, kTbPause};
  return {kTbSettings, kTbDeviceList, kTbSplit, kTbPause, kTbPeerScope, kTbShareSource};
}

bool ToolbarIsCompact(bool hasTargetAddress, int mode) { return hasTargetAddress || mode == 1; }

int ToolbarImageOffset(int percent) {
  // For example, 124 or less gives 0, 150 gives 2, 175 gives 4 and 176 gives 6.
  if (percent <= 124) return 0;
  if (percent <= 150) return 2;
  if (percent <= 175) return 4;
  return 6;
}

std::vector<ToolbarPlacement> LayoutToolbar(float scale, int layoutMode, int cx, int w, int h, int micState) {
  const ToolbarMetrics m = ToolbarMetricsFor(scale);
  std::vector<ToolbarPlacement> out;
  int k = 0;
  for (int id : ToolbarLeftButtons(layoutMode)) out.push_back({id, {m.left + k++ * (w + m.gap), m.top, w, h}});
  // The right side fills leftward from cx−w with no gap. With cx 400 and w 30, the mic goes at 370
  // and the camera at 340; with micState 3 the mic is left out and the camera takes 370.
  int x = cx - w;
  if (micState != 3) {
    out.push_back({kTbMic, {x, m.top, w, h}});
    x -= w;
  }
  out.push_back({kTbCamera, {x, m.top, w, h}});
  return out;
}

namespace {
// Where the viewer button goes when the holes are closed.
TbRect ViewerSlot(const RelayoutInput& in) {
  // The first hidden slot, split before pause, is taken. When both are shown, the button goes
  // right of pause with a 2-pixel gap at y 0.
  if (!in.splitVisible) return in.split;
  if (!in.pauseVisible) return in.pause;
  return {in.pause.x + in.imageW + 2, 0, in.imageW, in.imageH};
}
}  // namespace

RelayoutResult RelayoutToolbar(const RelayoutInput& in) {
  RelayoutResult r;
  r.peerScope = ViewerSlot(in);
  // The share-source button follows the viewer with the same 2-pixel gap, or takes the viewer's
  // slot when the viewer is hidden.
  if (in.peerScopeVisible)
    r.shareSource = {r.peerScope.x + in.imageW + 2, r.peerScope.y, in.imageW, in.imageH};
  else
    r.shareSource = r.peerScope;
  return r;
}

std::vector<ShareSourceItem> PlanShareSourceMenu(std::vector<CWindowEntry>& entries, WindowHandle desktop) {
  std::vector<ShareSourceItem> items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Overwrites each entry's menu id with its 1-based position; FindShareSource relies on these
    // ids and returns the first match or null.
    entries[i].nMenuId = static_cast<int>(i + 1);
    items.push_back({i, entries[i].nMenuId, entries[i].hWnd == desktop});
  }
  return items;
}

const CWindowEntry* FindShareSource(const std::vector<CWindowEntry>& entries, int id) {
  for (const auto& e : entries)
    if (e.nMenuId == id) return &e;
  return nullptr;
}

std::u16string MediaMenuText(const std::string& name) {
  std::u16string out;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Copies printable ASCII only and stops at the first other byte; for example, "Cam\x01X" gives
    // "Cam".
    if (b < 0x20 || b > 0x7E) break;
    out.push_back(static_cast<char16_t>(b));
  }
  return out;
}

std::vector<MediaMenuItem> PlanMediaMenu(const std::vector<int>& keys, int currentKey) {
  std::vector<MediaMenuItem> items;
  items.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    items.push_back(MediaMenuItem{static_cast<unsigned>(i + 1), keys[i] == currentKey});
  return items;
}

std::optional<int> MediaKeyForCommand(const std::vector<int>& keys, unsigned command) {
  // Commands are 1-based positions in keys. With keys {5, 7}, command 2 gives 7; command 0 or 3
  // gives none.
  if (command == 0 || command > keys.size()) return std::nullopt;
  return keys[command - 1];
}

std::optional<MediaSwitch> PlanMediaSwitch(const std::vector<int>& listIds, int commandId, int currentKey,
                                           bool camera) {
  // The current key, or an id not in the list, gives no switch. A camera id is reduced by 6000
  // before it is narrowed to one byte; for example, 6002 gives 2.
  if (commandId == currentKey) return std::nullopt;
  for (int id : listIds) {
    if (id != commandId) continue;
    MediaSwitch s{id, {}};
    s.payload[0] = static_cast<std::uint8_t>(camera ? id - 6000 : id);
    return s;
  }
  return std::nullopt;
}

std::array<std::uint8_t, 32> PausePayload(bool paused) {
  std::array<std::uint8_t, 32> p{};
  // Paused writes 0 and running writes 1 in the first byte; the other 31 bytes stay zero.
  p[0] = paused ? 0 : 1;
  return p;
}

int CameraImageForState(int state) {
  static constexpr int kImages[] = {9831, 9841, 9851};
  // States outside 0 to 2 for the camera, or 3 to 5 for the mic, give 0.
  return state >= 0 && state <= 2 ? kImages[state] : 0;
}

int MicImageForState(int state) {
  static constexpr int kImages[] = {9861, 9871, 9881};
  return state >= 3 && state <= 5 ? kImages[state - 3] : 0;
}

}  // namespace quorvex::app
