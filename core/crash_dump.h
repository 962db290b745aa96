// Crash dumps: a minidump beside the program when an exception goes unhandled,
// in a subfolder that must already exist ("dump" for the main program, "log"
// for the watcher), named after the program file and the local time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {

// Local time of `time` (seconds since 1970) as 14 digits, year to second.
std::string FormatTimestamp(std::int64_t time);
// The same into a caller's buffer; no allocation (used inside the dump filter).
void FormatTimestamp(std::int64_t time, char (&out)[15]);

// `programPath` with its file name replaced by "<subfolder>\<file name>_<stamp>.dmp";
// the file name keeps its extension and at most 63 characters of it are used.
// False, and nothing written, without a backslash in the path or when `out`
// (of `outChars` characters, terminator included) is too small.
bool FormatDumpPath(const char16_t* programPath, const char16_t* subfolder, const char* stamp, char16_t* out,
                    std::size_t outChars);

#if defined(_WIN32)
// Installs the unhandled-exception filter; `subfolder` must outlive the process.
void InstallCrashDumpFilter(const wchar_t* subfolder);
#endif

}  // namespace quorvex
