#include "media/stream_config.h"

#include "core/log.h"
#include "media/display_config.h"

namespace quorvex {
namespace {

std::atomic<CStreamConfig::ScreenCountSource> g_screenCountSource{nullptr};

// From the start, not only once something has used the display helper: a
// base unit that links up before any capture asks for touch at once.
int CountScreens() {
  const CStreamConfig::ScreenCountSource source = g_screenCountSource.load();
  if (source != nullptr) return source();
  ScreenList list;
  CDisplayHelper::Instance().GetScreenList(&list);
  return list.Count() > 0 ? list.Count() : 1;
}

}  // namespace

CStreamConfig::CStreamConfig() {
  static constexpr std::int32_t kDefaults[STREAM_CFG_COUNT] = {
      0,                  // STREAM_CFG_EXTEND_SCREEN
      1,                  // STREAM_CFG_KEEP_ASPECT_RATIO
      0,                  // STREAM_CFG_HDMI_INPUT
      0,                  // STREAM_CFG_REMOTE_CONTROL_LOCK
      1,                  // STREAM_CFG_HIGH_FRAME_RATE
      1,                  // STREAM_CFG_DWM_COMPOSITION
      1,                  // STREAM_CFG_TOUCH_ENABLE
      kDefaultFrameRate,  // STREAM_CFG_FRAME_RATE
      0,                  // STREAM_CFG_SWITCH_AUDIO_DEVICE
      0,                  // STREAM_CFG_ENCODER_MODE
      0,                  // STREAM_CFG_EXTEND_MODE
  };
  for (int i = 0; i < STREAM_CFG_COUNT; ++i) m_aValues[i].store(kDefaults[i]);
}

CStreamConfig& CStreamConfig::Instance() {
  static CStreamConfig instance;
  return instance;
}

void CStreamConfig::SetValue(int nValue, int nIndex) {
  if (static_cast<unsigned>(nIndex) >= STREAM_CFG_COUNT) return;
  if (nIndex == STREAM_CFG_FRAME_RATE) {
    // The capture and encode threads divide by the rate: zero is as unusable
    // as a negative one.
    if (nValue <= 0) nValue = kDefaultFrameRate;
    LogPrint(LOG_CONFIG, "Frame rate = %d ------------------", nValue);
  }
  m_aValues[nIndex].store(nValue);
}

int CStreamConfig::GetValue(int nIndex) const {
  if (static_cast<unsigned>(nIndex) >= STREAM_CFG_COUNT) return 0;
  const int value = m_aValues[nIndex].load();
  if (nIndex == STREAM_CFG_TOUCH_ENABLE) {
    // Touch drives the PC only while exactly the primary screen of a
    // single-screen desktop is shared.
    if (CountScreens() > 1 || GetValue(STREAM_CFG_EXTEND_SCREEN) > 0) return 0;
  }
  return value;
}

void CStreamConfig::SetScreenCountSource(ScreenCountSource source) { g_screenCountSource.store(source); }

}  // namespace quorvex
