// The name this PC's user goes by, as the room display shows it: the display
// name, else the account name. UTF-8; empty when neither can be read.
#pragma once

#include <cstddef>
#include <string>

namespace quorvex {

std::string ReadSystemUserName();

// At most `maxBytes` bytes of UTF-8 `text`, never ending inside a character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

}  // namespace quorvex
