// Texts of the program's string table for the dialogs.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex {

// String `id` of the program's table in the user's language (empty when
// missing), read into a buffer of 2048 characters.
std::wstring LoadText(UINT id);
// UTF-8 to wide and back through the system's converters.
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);

}  // namespace quorvex
