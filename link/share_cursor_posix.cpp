/*
 * Builds without a desktop cursor to read, so the factory always returns null.
 */
#include "link/share_cursor.h"

namespace quorvex {

std::unique_ptr<ICursorSource> CreateSystemCursorSource() { return nullptr; }

}  // namespace quorvex
