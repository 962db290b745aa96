// Text, byte and time helpers shared by every subsystem.
//
// Wide text in the portable code is UTF-16 in std::u16string (wchar_t is 32-bit
// on Linux); Windows code converts at the edge with ToWString/FromWString.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvex {

// Each conversion stops at the first NUL of its input. Invalid input and
// unmappable characters are handled as the platform's converters do
// (U+FFFD for bad UTF-8, '?' for characters outside the ANSI code page).
std::string WideToAnsi(const std::u16string& text);
std::u16string AnsiToWide(const std::string& text);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// printf into a string of at most 4095 characters; a format error gives "".
std::string FormatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Remove leading / trailing 0x20 characters only (tabs and line ends stay).
void TrimLeft(std::string& text);
void TrimRight(std::string& text);

// Copies until the source's NUL has been copied or `count` bytes were written;
// never pads. A source of `count` or more characters leaves `dest` without a
// terminator. A null source with count > 0 gives an empty destination.
char* CopyStringBounded(char* dest, const char* source, std::size_t count);

// The text of a fixed-width char field of a wire record: up to its first NUL,
// or all of it when it has none.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Puts text into such a field: cut to N - 1 characters, the rest zeroed, so
// the field always ends in a NUL and keeps nothing of what it held.
template <std::size_t N>
void SetFieldText(char (&field)[N], const std::string& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// Reverses the four bytes (network-order IPv4 address <-> first octet in the
// most significant byte).
constexpr std::uint32_t ByteSwap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// XORs the buffer with the receiver protocol's 13-byte key, starting at key
// index 0; its own inverse. Returns the key index that would follow the last
// byte.
int ScrambleWithMakerKey(std::uint8_t* data, std::size_t length);

// Microsecond stopwatch on the monotonic high-resolution counter.
class CStopWatch {
 public:
  int Start();
  // Microseconds since Start, saturating at UINT32_MAX (about 71 minutes).
  std::uint32_t ElapsedUs() const;
  // ticks * 1e6 / frequency in integer arithmetic, saturating.
  static std::uint32_t TicksToUs(std::int64_t ticks, std::int64_t frequency);

 private:
  std::int64_t m_llStart = 0;
  double m_dFrequency = 0.0;
};

}  // namespace quorvex
