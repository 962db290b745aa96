// The share toolbar's decisions without windows.h: where each button goes at
// a DPI scale, which buttons a layout mode places, how hidden buttons' holes
// are closed, the share-source menu built from a window list, and the
// camera/microphone menu texts and switch commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/window_share.h"
#include "res/resource.h"

namespace quorvex::app {

// Control ids of template 836, from the template's own ids.
enum ToolbarId : int {
  kTbUnused1000 = IDC_TB_UNUSED,
  kTbDeviceList = IDC_TB_DEVICE_LIST,
  kTbSettings = IDC_TB_SETTINGS,
  kTbUnused1005 = IDC_TB_UNUSED_5,
  kTbUnused1006 = IDC_TB_UNUSED_6,
  kTbSplit = IDC_TB_SPLIT,
  kTbPause = IDC_TB_PAUSE,
  kTbPeerScope = IDC_TB_PEER_SCOPE,
  kTbShareSource = IDC_TB_SHARE_SOURCE,
  kTbCamera = IDC_TB_CAMERA,
  kTbMic = IDC_TB_MIC,
};

struct TbRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const TbRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Left margin, top and gap at a DPI scale: left = scale x 10 truncated; from
// 3.0 on the buttons stand 15 pixels down and 15 apart, else at 0 and 2 apart.
struct ToolbarMetrics {
  int left;
  int top;
  int gap;
};
ToolbarMetrics ToolbarMetricsFor(float scale);

// The buttons a layout mode places from the left, in order: mode 1 (compact)
// settings, split, pause; every other mode also the device list, the viewer
// and the share source.
std::vector<int> ToolbarLeftButtons(int layoutMode);

// Whether SetCompactMode makes the toolbar compact.
bool ToolbarIsCompact(bool hasTargetAddress, int mode);

// The DPI image offset for a scale in percent: 0 up to 124, 2 up to 150,
// 4 up to 175, 6 above.
int ToolbarImageOffset(int percent);

struct ToolbarPlacement {
  int id;
  TbRect rect;
};
// One layout pass over a client width cx with buttons of w x h: the mode's
// buttons from the left, then from the right edge the microphone label
// (unless the microphone state is 3) and the camera label.
std::vector<ToolbarPlacement> LayoutToolbar(float scale, int layoutMode, int cx, int w, int h, int micState);

// Closing the holes of hidden buttons. The viewer button takes the split
// button's place when that is hidden, else the pause button's when that is
// hidden, else stands two pixels right of the pause button at y 0. The share
// source stands two pixels right of a visible viewer button, else where the
// viewer button would go.
struct RelayoutInput {
  TbRect split;
  TbRect pause;
  bool splitVisible = false;
  bool pauseVisible = false;
  bool peerScopeVisible = false;
  int imageW = 0;  // the settings button's image
  int imageH = 0;
};
struct RelayoutResult {
  TbRect peerScope;
  TbRect shareSource;
};
RelayoutResult RelayoutToolbar(const RelayoutInput& in);

// One item of the share-source menu: the desktop goes to the top of the
// popup (each desktop entry inserted at position 0), every window to the
// "Window" submenu in list order.
struct ShareSourceItem {
  std::size_t index;  // into the entry list
  int id;             // command id = index + 1
  bool desktop;
};
// Gives entry i the command id i + 1 and plans the items.
std::vector<ShareSourceItem> PlanShareSourceMenu(std::vector<CWindowEntry>& entries, WindowHandle desktop);
// The entry with this command id, or null.
const CWindowEntry* FindShareSource(const std::vector<CWindowEntry>& entries, int id);

// A camera or microphone name as the menu shows it: widened byte by byte
// while the bytes are printable, ending at the first other byte.
std::u16string MediaMenuText(const std::string& name);

// The current camera or microphone key before the base unit names one: a
// microphone's key is the unit's id unchanged and may be 0.
inline constexpr int kNoMediaKey = -1;

// The camera or microphone menu's items in list order. A menu's choice of 0
// means nothing was chosen, so the items carry their position + 1 rather
// than the key, which for a microphone may be 0.
struct MediaMenuItem {
  unsigned command;
  bool checked;  // the current key
};
std::vector<MediaMenuItem> PlanMediaMenu(const std::vector<int>& keys, int currentKey);
// The key of the item a menu returned, or none for no choice.
std::optional<int> MediaKeyForCommand(const std::vector<int>& keys, unsigned command);

// The command a camera or microphone menu choice sends: none when no entry
// has the id or the id is the current key already. The payload's first byte
// is the key less 6000 for a camera, the key itself for a microphone.
struct MediaSwitch {
  int key;
  std::array<std::uint8_t, 32> payload;
};
std::optional<MediaSwitch> PlanMediaSwitch(const std::vector<int>& listIds, int commandId, int currentKey, bool camera);

// The pause command's payload: 1 to pause a running share, 0 to resume.
std::array<std::uint8_t, 32> PausePayload(bool paused);

// Image base ids by indicator state: camera 0..2 and microphone 3..5; 0 for
// states outside the range.
int CameraImageForState(int state);
int MicImageForState(int state);

}  // namespace quorvex::app
