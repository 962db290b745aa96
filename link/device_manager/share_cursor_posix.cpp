/*
 * Without a system cursor here: no source, and no nudge.
 */
#include "link/device_manager/share_cursor.h"

namespace quorvex {

std::unique_ptr<ICursorSource> CreateSystemCursorSource() { return nullptr; }

bool NudgeSystemCursor(std::int32_t*, std::int32_t*) { return false; }

}  // namespace quorvex
