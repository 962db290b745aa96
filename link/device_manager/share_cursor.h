// The system cursor for the share pass's cursor packets.
#pragma once

#include <cstdint>
#include <memory>

#include "link/device_manager/device_manage.h"

namespace quorvex {

// The desktop's cursor (Windows); null where there is none to read.
std::unique_ptr<ICursorSource> CreateSystemCursorSource();

// Sets the cursor onto the position it has (the system then counts it as
// moved) and reports that position; false where there is no cursor.
bool NudgeSystemCursor(std::int32_t* x, std::int32_t* y);

}  // namespace quorvex
