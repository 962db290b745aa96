// The system cursor for the share pass's cursor packets.
#pragma once

#include <memory>

#include "link/device_manage.h"

namespace quorvex {

// The desktop's cursor (Windows); null where there is none to read.
std::unique_ptr<ICursorSource> CreateSystemCursorSource();

}  // namespace quorvex
