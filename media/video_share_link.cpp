/*
 * Provides the single shared link state and picks the frame rate from it and the stream
 * configuration.
 */
#include "media/video_share_link.h"

#include "media/stream_config.h"

namespace quorvex {

CShareLinkState& CShareLinkState::Instance() {
  static CShareLinkState instance;
  return instance;
}

int WantedFrameRate(const CShareLinkState& link) {
  const CStreamConfig& config = CStreamConfig::Instance();
  if (link.IsModel2Receiver()) {
    const int rate = config.GetValue(STREAM_CFG_FRAME_RATE);
    // A zero or negative configured rate falls back to the default.
    return rate > 0 ? rate : CStreamConfig::kDefaultFrameRate;
  }
  return config.GetValue(STREAM_CFG_HIGH_FRAME_RATE) != 0 ? 25 : 15;
}

}  // namespace quorvex
