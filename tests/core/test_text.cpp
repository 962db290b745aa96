/*
 * Pins down the core text helpers by their exact output bytes: conversions among UTF-8, UTF-16 and
 * the ANSI code page, bounded formatting and copying, space trimming, fixed-width char fields, the
 * 32-bit byte swap, the maker-key scramble, the microsecond stopwatch and thread naming. Each test
 * fixes one rule, such as truncation at an embedded NUL, saturation, or which bytes a copy leaves
 * untouched. The thread-name test runs only off Windows, since it reads names back through
 * pthread.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "core/system.h"
#include "core/text.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

// The ANSI expectations hold only where the active code page puts U+00FC at 0xFC and U+20AC at
// 0x80; the UTF-8 and UTF-16 results do not depend on the code page.
TEST(TextConversion, UmlautAndNulTable) {
  const std::string uUmlautUtf8 = "\xC3\xBC";  // u with diaeresis
  EXPECT_EQ(Utf8ToWide(uUmlautUtf8), std::u16string(1, u'\u00FC'));
  EXPECT_EQ(Utf8ToAnsi(uUmlautUtf8), std::string("\xFC"));
  EXPECT_EQ(AnsiToUtf8("\xFC"), uUmlautUtf8);
  EXPECT_EQ(AnsiToWide("\xFC"), std::u16string(1, u'\u00FC'));
  EXPECT_EQ(WideToUtf8(u"M\u00FCnchen \u20AC"), "M\xC3\xBCnchen \xE2\x82\xAC");
  EXPECT_EQ(WideToAnsi(u"\u20AC"), "\x80");

  // Everything after an embedded NUL is lost, in each direction.
  EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  // Length 3 keeps the NUL and the trailing x inside the string, so a lone 0xFC shows the cut
  // happens at the NUL, not at the string's end.
  EXPECT_EQ(WideToAnsi(std::u16string(u"\u00FC\0x", 3)), "\xFC");
  EXPECT_EQ(Utf8ToWide(std::string("x\0\xC3\xBC", 4)), u"x");
  // A NUL in the very first byte leaves nothing, so the result is empty rather than "abc".
  EXPECT_EQ(AnsiToUtf8(std::string("\0abc", 4)), "");

  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(WideToAnsi(u""), "");
}

TEST(TextConversion, OutsideTheCodePageAndMalformedInput) {
  // A character the ANSI code page lacks becomes the default character.
  EXPECT_EQ(WideToAnsi(u"a\u4E2Db"), "a?b");
  // Malformed UTF-8 turns into U+FFFD, never into silently dropped or shifted text.
  const std::u16string bad = Utf8ToWide("a\xFF" "b");
  // The literal is split because \xFFb would read as a single hex escape that swallows the b.
  EXPECT_EQ(bad, u"a\uFFFDb");
  // A character beyond the BMP survives the round trip as a surrogate pair.
  const std::string clef = "\xF0\x9D\x84\x9E";
  EXPECT_EQ(Utf8ToWide(clef).size(), 2u);
  EXPECT_EQ(WideToUtf8(Utf8ToWide(clef)), clef);
}

TEST(FormatString, CutsAt4095) {
  EXPECT_EQ(FormatString("%s-%04d", "id", 42), "id-0042");
  const std::string big(5000, 'x');
  const std::string out = FormatString("%s", big.c_str());
  // A 5000-character argument comes back as its first 4095 characters, cut rather than failed,
  // while short output is untouched.
  EXPECT_EQ(out.size(), 4095u);
  EXPECT_EQ(out, big.substr(0, 4095));
}

// Only the space character is trimmed: tab, CR and LF stop both scans, so "\tab " loses its space
// on the right and nothing on the left, and all-space input ends empty.
TEST(Trim, SpacesOnly) {
  struct Case {
    std::string in, left, right;
  } cases[] = {
      {"  192.168.1.20", "192.168.1.20", "  192.168.1.20"},
      {"   ", "", ""},
      {"\tab ", "\tab ", "\tab"},
      {"ab\r\n  ", "ab\r\n  ", "ab\r\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string l = c.in, r = c.in;
    TrimLeft(l);
    TrimRight(r);
    EXPECT_EQ(l, c.left) << '"' << c.in << '"';
    EXPECT_EQ(r, c.right) << '"' << c.in << '"';
  }
}

TEST(CopyStringBounded, NeverPadsAndMayLeaveNoTerminator) {
  char dest[8];
  // Filling with # first lets each check see exactly which bytes the copy wrote.
  std::memset(dest, '#', sizeof dest);
  // With n=2 only "ab" is written and no terminator, so the caller must add one.
  CopyStringBounded(dest, "abc", 2);
  EXPECT_EQ(std::string(dest, 8), "ab######");

  std::memset(dest, '#', sizeof dest);
  CopyStringBounded(dest, "abc", 8);
  // With room to spare the terminator is copied, but bytes 4..7 keep their # because nothing pads.
  EXPECT_EQ(std::string(dest, 8), std::string("abc\0####", 8));

  std::memset(dest, '#', sizeof dest);
  // A null source writes one terminator and returns dest, leaving byte 1 as it was.
  EXPECT_EQ(CopyStringBounded(dest, nullptr, 4), dest);
  EXPECT_EQ(dest[0], '\0');
  EXPECT_EQ(dest[1], '#');

  std::memset(dest, '#', sizeof dest);
  // n=0 writes nothing at all, not even a terminator.
  CopyStringBounded(dest, "abc", 0);
  EXPECT_EQ(dest[0], '#');
}

TEST(FieldText, StopsAtNulOrWidth) {
  const char full[4] = {'a', 'b', 'c', 'd'};
  // A field filled to its width has no terminator, so the read stops at the array's size.
  EXPECT_EQ(FieldText(full), "abcd");
  const char shortText[4] = {'a', '\0', 'c', 'd'};
  EXPECT_EQ(FieldText(shortText), "a");
}

TEST(SetFieldText, CutsAndZeroesTheRest) {
  char field[4];
  std::memset(field, '#', sizeof field);
  // Six characters into a four-byte field keep three plus a terminator, so the field always ends
  // in NUL.
  SetFieldText(field, "abcdef");
  EXPECT_EQ(std::string(field, 4), std::string("abc\0", 4));

  std::memset(field, '#', sizeof field);
  SetFieldText(field, "a");
  EXPECT_EQ(std::string(field, 4), std::string("a\0\0\0", 4));
}

TEST(ByteSwap32, AddressOrder) {
  // 192.168.1.20 as the socket layer stores it (first octet in the lowest byte).
  const std::uint32_t stored = 192u | (168u << 8) | (1u << 16) | (20u << 24);
  // Swapping moves 192 from the lowest byte to the highest: 0xC0 is 192, 0xA8 is 168, 0x01 is 1,
  // 0x14 is 20.
  EXPECT_EQ(ByteSwap32(stored), 0xC0A80114u);
  EXPECT_EQ(ByteSwap32(ByteSwap32(0x12345678u)), 0x12345678u);
}

TEST(ScrambleWithMakerKey, InvolutionAndKeyIndex) {
  std::uint8_t data[20], original[20];
  for (int i = 0; i < 20; ++i) original[i] = data[i] = static_cast<std::uint8_t>(i * 37 + 1);
  // The return matches the size mod 13, the key index the next byte would use: 20 gives 7, 14
  // gives 1, 13 and 0 give 0.
  EXPECT_EQ(ScrambleWithMakerKey(data, 20), 7);
  EXPECT_NE(0, std::memcmp(data, original, 20));
  // A second pass with the same size restores the data, so the scramble is its own inverse.
  ScrambleWithMakerKey(data, 20);
  EXPECT_EQ(0, std::memcmp(data, original, 20));

  // 14 zero bytes show the key itself: bytes 0..12, then byte 0 again.
  std::uint8_t zeros[14] = {};
  EXPECT_EQ(ScrambleWithMakerKey(zeros, 14), 1);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(zeros[i], settings::MAKER_SCRAMBLE_KEY[i]) << i;
  EXPECT_EQ(zeros[13], settings::MAKER_SCRAMBLE_KEY[0]);

  EXPECT_EQ(ScrambleWithMakerKey(zeros, 0), 0);
  EXPECT_EQ(ScrambleWithMakerKey(zeros, 13), 0);
}

TEST(CStopWatch, CountsMicroseconds) {
  CStopWatch watch;
  EXPECT_EQ(watch.Start(), 0);
  const std::uint32_t a = watch.ElapsedUs();
  // The volatile sink keeps the loop from being optimised away, so some time passes between the
  // readings.
  volatile unsigned sink = 0;
  for (unsigned i = 0; i < 2000000; ++i) sink = sink + i;
  const std::uint32_t b = watch.ElapsedUs();
  EXPECT_LE(a, b);
  // The upper bound catches a wrapped or garbage reading, not slowness.
  EXPECT_LT(b, 10u * 1000 * 1000);
}

TEST(CStopWatch, TicksToUsNeverOverflows) {
  struct Case {
    std::int64_t ticks, frequency;
    std::uint32_t us;
  } cases[] = {
      {10, 10000000, 1},                                      // 10 MHz counter
      {12345678, 10000000, 1234567},                          // truncated, not rounded
      {36000000000LL, 10000000, 3600000000u},                 // one hour, exact
      {72000000000LL, 10000000, 0xFFFFFFFFu},                 // two hours: saturates
      {INT64_MAX, 1000000000, 0xFFFFFFFFu},                   // no wrap in the product
      {16777217, 1000000, 16777217},                          // beyond float's 24-bit mantissa
      {0, 10000000, 0},
      {-5, 10000000, 0},
      {5, 0, 0},
  };
  // The result is ticks times 1,000,000 over frequency, truncated: 12345678 ticks at 10 MHz are
  // 1234567.8 us, giving 1234567; two hours are 7.2e9 us, past 0xFFFFFFFF, so they saturate.
  // INT64_MAX times a million would overflow a plain 64-bit product, 16777217 is 2^24 + 1 and is
  // lost in a float, and negative ticks or zero frequency give 0.
  for (const auto& c : cases) EXPECT_EQ(CStopWatch::TicksToUs(c.ticks, c.frequency), c.us) << c.ticks;
}

#if !defined(_WIN32)
// The name a debugger or `top -H` shows; the kernel keeps 15 characters.
TEST(SetThreadName, NamesTheCallingThreadOnly) {
  char before[16] = {};
  // The main thread's name is read first so the test can show that the worker's rename did not
  // touch it.
  ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof before), 0);
  std::string named;
  std::thread worker([&] {
    // This runs on the worker, so only that thread is named, and the 30-character name is cut to
    // its first 15.
    SetThreadName("worker thread with a long name");
    char got[16] = {};
    // Read back inside the worker because the name is gone once the thread exits; the join then
    // makes named visible to the main thread.
    if (pthread_getname_np(pthread_self(), got, sizeof got) == 0) named = got;
  });
  worker.join();
  EXPECT_EQ(named, "worker thread w");
  char after[16] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), after, sizeof after), 0);
  EXPECT_STREQ(after, before);
}
#endif

}  // namespace
}  // namespace quorvex
