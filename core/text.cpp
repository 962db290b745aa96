/*
 * Portable text helpers. The code-page conversions cut their input at the first NUL and hand it to
 * text_codec, while formatting, trimming, bounded copying, XOR scrambling and microsecond timing
 * work on plain buffers and the steady clock.
 */
#include "core/text.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "core/text_codec.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

// Keeps the text before the first zero element, or all of it when there is none, so embedded NULs
// never reach the codec.
template <typename S>
S UpToNul(const S& text) {
  const auto nul = text.find(typename S::value_type{0});
  return nul == S::npos ? text : text.substr(0, nul);
}

}  // namespace

std::string WideToAnsi(const std::u16string& text) {
  return text_codec::Encode(text_codec::CodePage::kAnsi, UpToNul(text));
}
std::u16string AnsiToWide(const std::string& text) {
  return text_codec::Decode(text_codec::CodePage::kAnsi, UpToNul(text));
}
std::u16string Utf8ToWide(const std::string& text) {
  return text_codec::Decode(text_codec::CodePage::kUtf8, UpToNul(text));
}
std::string WideToUtf8(const std::u16string& text) {
  return text_codec::Encode(text_codec::CodePage::kUtf8, UpToNul(text));
}
std::string Utf8ToAnsi(const std::string& text) { return WideToAnsi(Utf8ToWide(text)); }
std::string AnsiToUtf8(const std::string& text) { return WideToUtf8(AnsiToWide(text)); }

std::string FormatString(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the untruncated length, so a 5000-character result keeps only the 4095
  // characters that fit before the terminator.
  return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                           : sizeof buffer - 1);
}

void TrimLeft(std::string& text) { text.erase(0, text.find_first_not_of(' ')); }

void TrimRight(std::string& text) {
  const auto last = text.find_last_not_of(' ');
  // A string made only of spaces has no such character and is emptied.
  text.erase(last == std::string::npos ? 0 : last + 1);
}

char* CopyStringBounded(char* dest, const char* source, std::size_t count) {
  if (count == 0) return dest;
  if (source == nullptr) {
    dest[0] = '\0';
    return dest;
  }
  for (std::size_t i = 0; i < count; ++i) {
    dest[i] = source[i];
    if (source[i] == '\0') break;
  }
  return dest;
}

int ScrambleWithMakerKey(std::uint8_t* data, std::size_t length) {
  constexpr auto& key = settings::MAKER_SCRAMBLE_KEY;
  constexpr int kKeyLength = static_cast<int>(sizeof key);
  int index = 0;
  for (std::size_t i = 0; i < length; ++i) {
    data[i] = static_cast<std::uint8_t>(data[i] ^ key[index]);
    // The key position restarts at 0 on every call, so the returned value is length modulo the key
    // length.
    if (++index == kKeyLength) index = 0;
  }
  return index;
}

int CStopWatch::Start() {
  using Clock = std::chrono::steady_clock;
  // Ticks per second come from the clock's period, for example 1e9 for a nanosecond clock.
  m_dFrequency = static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);
  m_llStart = Clock::now().time_since_epoch().count();
  return 0;
}

std::uint32_t CStopWatch::ElapsedUs() const {
  using Clock = std::chrono::steady_clock;
  const std::int64_t ticks = Clock::now().time_since_epoch().count() - m_llStart;
  // Before Start the frequency is 0, so this returns 0.
  return TicksToUs(ticks, static_cast<std::int64_t>(m_dFrequency));
}

std::uint32_t CStopWatch::TicksToUs(std::int64_t ticks, std::int64_t frequency) {
  if (ticks <= 0 || frequency <= 0) return 0;
  // Integer arithmetic: a float product loses precision and overflows for long spans.
  const std::int64_t whole = ticks / frequency;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Past 4294 whole seconds, the result would exceed UINT32_MAX microseconds.
  if (whole > static_cast<std::int64_t>(kMax) / 1000000) return kMax;
  // Whole seconds and leftover ticks are scaled separately: 2,500,000,000 ticks at 1e9 per second
  // give 2,000,000 + 500,000 = 2,500,000 us.
  const std::int64_t us = whole * 1000000 + (ticks % frequency) * 1000000 / frequency;
  return us >= static_cast<std::int64_t>(kMax) ? kMax : static_cast<std::uint32_t>(us);
}

}  // namespace quorvex
