// Text fields of fixed-size replies: the text ends at its first zero byte or
// at the end of the field, whichever comes first; a field that fills every
// byte has no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {

std::string ReplyText(const std::uint8_t* field, std::size_t size);

}  // namespace quorvex
