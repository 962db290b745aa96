/*
 * Copies a fixed reply field up to its first zero byte or its end; a null field gives an empty
 * string.
 */
#include "app/logic/reply_text.h"

#include <algorithm>

namespace quorvex {

std::string ReplyText(const std::uint8_t* field, std::size_t size) {
  if (field == nullptr) return {};
  const std::uint8_t* end = std::find(field, field + size, std::uint8_t{0});
  return std::string(field, end);
}

}  // namespace quorvex
