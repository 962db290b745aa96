// The process-wide stream settings through which the settings pane, the
// main dialog and the device manager steer the media workers. Values are
// read wherever they are used (once per tick or frame), so a change takes
// effect at the next tick; each value is read and written whole.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex {

enum StreamConfigIndex : int {
  STREAM_CFG_EXTEND_SCREEN = 0,        // screen to share: 0 primary, 1 extended
  STREAM_CFG_KEEP_ASPECT_RATIO = 1,
  STREAM_CFG_HDMI_INPUT = 2,
  STREAM_CFG_REMOTE_CONTROL_LOCK = 3,
  STREAM_CFG_HIGH_FRAME_RATE = 4,      // first model: 25 fps when set, 15 when clear
  STREAM_CFG_DWM_COMPOSITION = 5,
  STREAM_CFG_TOUCH_ENABLE = 6,         // read through the single-screen rule
  STREAM_CFG_FRAME_RATE = 7,           // always positive: the workers divide by it
  STREAM_CFG_SWITCH_AUDIO_DEVICE = 8,
  STREAM_CFG_ENCODER_MODE = 9,         // 0 x264; 1..3 OpenH264 quality row
  STREAM_CFG_EXTEND_MODE = 10,
  STREAM_CFG_COUNT = 11,
};

class CStreamConfig {
 public:
  static constexpr std::int32_t kDefaultFrameRate = 25;

  static CStreamConfig& Instance();

  // Stores nValue at nIndex (0 to 10; other indexes are ignored). A frame
  // rate that is not positive is stored as 25 and every stored rate is logged.
  void SetValue(int nValue, int nIndex);
  // The stored value; 0 outside 0 to 10. STREAM_CFG_TOUCH_ENABLE gives its
  // value only while the desktop has at most one screen and the primary one
  // is shared, else 0.
  int GetValue(int nIndex) const;

  // Where the screen count comes from: by default the display helper's
  // screen list (a list that cannot be read counts as one screen); tests
  // put a counter of their own here, null gives the default back.
  using ScreenCountSource = int (*)();
  static void SetScreenCountSource(ScreenCountSource source);

 private:
  CStreamConfig();

  std::atomic<std::int32_t> m_aValues[STREAM_CFG_COUNT];
};

}  // namespace quorvex
