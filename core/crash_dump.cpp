/*
 * Builds a crash dump's file name without allocating. FormatTimestamp writes local time as
 * fixed-width digits, and FormatDumpPath splices a subfolder and that stamp into the program's own
 * path. Both write into caller buffers so that the crash filter can use them.
 */
#include "core/crash_dump.h"

#include <algorithm>
#include <ctime>

namespace quorvex {

void FormatTimestamp(std::int64_t time, char (&out)[15]) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  // Each pair is a value and its digit count. Digits are written right to left, so a minute of 7
  // becomes "07", and the 14 digits plus the terminator fill all 15 chars.
  const int fields[6][2] = {{local.tm_year + 1900, 4}, {local.tm_mon + 1, 2}, {local.tm_mday, 2},
                            {local.tm_hour, 2},        {local.tm_min, 2},     {local.tm_sec, 2}};
  std::size_t at = 0;
  for (const auto& field : fields) {
    int value = field[0];
    for (int i = field[1] - 1; i >= 0; --i) {
      out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += static_cast<std::size_t>(field[1]);
  }
  out[at] = 0;
}

std::string FormatTimestamp(std::int64_t time) {
  char out[15];
  FormatTimestamp(time, out);
  return out;
}

bool FormatDumpPath(const char16_t* programPath, const char16_t* subfolder, const char* stamp, char16_t* out,
                    std::size_t outChars) {
  std::size_t length = 0, slash = 0;
  bool hasSlash = false;
  // Only the last backslash is kept, so the name is whatever follows it and the folder is
  // everything up to and including it.
  for (; programPath[length] != 0; ++length) {
    if (programPath[length] == u'\\') {
      slash = length;
      hasSlash = true;
    }
  }
  if (!hasSlash) return false;
  constexpr std::size_t kMaxFileName = 63;
  // Example: "a\b.exe" with subfolder "log" and stamp S gives "a\log\b.exe_S.dmp"; a name of 100
  // characters keeps only its first 63.
  const std::size_t nameLength = std::min<std::size_t>(length - slash - 1, kMaxFileName);

  std::size_t n = 0;
  bool fits = true;
  auto put = [&](char16_t c) {
    // One character is always kept free for the terminator. Once a character does not fit, later
    // ones are dropped and the whole result is refused.
    if (n + 1 < outChars) out[n++] = c;
    else fits = false;
  };
  for (std::size_t i = 0; i <= slash; ++i) put(programPath[i]);
  for (const char16_t* s = subfolder; *s; ++s) put(*s);
  put(u'\\');
  for (std::size_t i = 0; i < nameLength; ++i) put(programPath[slash + 1 + i]);
  put(u'_');
  for (const char* s = stamp; *s; ++s) put(static_cast<char16_t>(*s));
  for (const char16_t* s = u".dmp"; *s; ++s) put(*s);
  if (!fits || outChars == 0) return false;
  out[n] = 0;
  return true;
}

}  // namespace quorvex
