// Process helpers with one implementation per platform (system_win.cpp,
// system_posix.cpp).
#pragma once

#include <string>

namespace quorvex {

// Names the calling thread for an attached debugger; no effect without one.
void SetThreadName(const char* name);

// Folder of the running program's file, without a trailing separator.
std::u16string GetModuleDirectory();

// The platform's path separator ('\\' on Windows).
char16_t PathSeparator();

bool FileExists(const std::u16string& path);

}  // namespace quorvex
