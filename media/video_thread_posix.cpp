#include "media/video_encode.h"

namespace quorvex {

void JoinCaptureThreadClass() {}

}  // namespace quorvex
