/*
 * Builds the CFrameData queue once, matching the header's extern template declaration.
 */
#include "media/frame_queue.h"

namespace quorvex {

template class CCycleFrameQueue<CFrameData>;

}  // namespace quorvex
