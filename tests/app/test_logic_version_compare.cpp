/*
 * Checks that CompareVersions compares dotted strings field by field as numbers, so 1.10 is above
 * 1.9. Missing trailing fields count as equal. Blanks and line ends around the text are ignored,
 * as is text after a field's digits. A field too big for an int still orders correctly.
 */
#include "app/logic/version_compare.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

struct Case {
  const char* a;
  const char* b;
  int want;  // sign only
};

TEST(CompareVersions, DottedNumbersNotText) {
  const Case cases[] = {
      {"1.10", "1.9", 1},          {"1.9", "1.10", -1},       {"1.2", "1.2.0", 0},
      {"2.0.0.1", "2.0.0", 1},     {"", "0.1", -1},           {"", "", 0},
      {"x", "1", -1},              {" 3.3.2.241\r\n", "3.3.2.241", 0},
      {"3.3.2.241", "3.3.10.0", -1}, {"99999999999999999999999", "1", 1},
      {"1.2beta", "1.2", 0},       {"1..2", "1", 0},
  };
  for (const auto& c : cases) {
    const int got = CompareVersions(c.a, c.b);
    // Only the sign of the result is compared, so the table need not know how far apart the two
    // versions are.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace quorvex
