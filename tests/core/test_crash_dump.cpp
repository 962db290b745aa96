/*
 * Checks the crash dump's file name: FormatTimestamp renders a time as fourteen digits of local
 * time, and FormatDumpPath builds folder, dump folder, program name and stamp into a caller's
 * UTF-16 buffer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/crash_dump.h"
#include "core/text.h"

namespace quorvex {
namespace {

// TZ is set to UTC first so local time equals UTC on any machine; 0 is the epoch.
TEST(CrashDump, TimestampIsFourteenDigitsOfLocalTime) {
#if defined(_WIN32)
  _putenv("TZ=UTC0");
  _tzset();
#else
  setenv("TZ", "UTC0", 1);
  tzset();
#endif
  EXPECT_EQ(FormatTimestamp(0), "19700101000000");
  EXPECT_EQ(FormatTimestamp(1797284395), "20261214213955");
  EXPECT_EQ(FormatTimestamp(951782400), "20000229000000") << "leap day";
}

TEST(CrashDump, DumpPathTable) {
  const std::u16string longName(80, u'n');
  struct Case {
    const char* what;
    std::u16string program;
    std::u16string folder;
    std::size_t outChars;
    bool ok;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"watcher", u"C:\\Q\\QuorvexAutoServiceQ8.exe", u"log", 260, true,
       u"C:\\Q\\log\\QuorvexAutoServiceQ8.exe_20261214213955.dmp"},
      {"main program", u"D:\\a\\b\\QuorvexMain.exe", u"dump", 260, true,
       u"D:\\a\\b\\dump\\QuorvexMain.exe_20261214213955.dmp"},
      {"file name cut to 63", u"C:\\" + longName, u"log", 260, true,
       u"C:\\log\\" + longName.substr(0, 63) + u"_20261214213955.dmp"},
      {"no backslash", u"prog.exe", u"log", 260, false, u""},
      {"buffer one short", u"C:\\p.exe", u"log", 31, false, u""},
      {"buffer just fits", u"C:\\p.exe", u"log", 32, true, u"C:\\log\\p.exe_20261214213955.dmp"},
  };
  for (const Case& c : cases) {
    // Filled with '#' so only a written terminator ends the result.
    // "C:\log\p.exe_20261214213955.dmp" is 31 characters plus the terminator, so 32 fits and 31 is
    // one short.
    std::u16string out(c.outChars, u'#');
    const bool ok = FormatDumpPath(c.program.c_str(), c.folder.c_str(), "20261214213955", out.data(), out.size());
    EXPECT_EQ(ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(std::u16string(out.c_str()), c.expected) << c.what;
    }
  }
}

}  // namespace
}  // namespace quorvex
