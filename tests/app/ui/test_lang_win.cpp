// The string loader follows the process's language: run once per locale
// (LC_ALL of the Wine process), with QV_EXPECT_LANGUAGE naming the table the
// loader must pick.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/win_util.h"
#include "ui_test_ids.h"

namespace quorvex {
namespace {

TEST(StringLoader, PicksTheTableOfTheProcessLanguage) {
  const char* expect = std::getenv("QV_EXPECT_LANGUAGE");
  ASSERT_NE(expect, nullptr) << "run with QV_EXPECT_LANGUAGE=en|es|de";
  struct Case {
    const char* code;
    const wchar_t* text;
  };
  const Case cases[] = {{"en", L"English"}, {"es", L"Espa\u00f1ol"}, {"de", L"Deutsch"}};
  const wchar_t* want = nullptr;
  for (const auto& c : cases)
    if (std::string(expect) == c.code) want = c.text;
  ASSERT_NE(want, nullptr) << "unknown language " << expect;
  EXPECT_EQ(std::wstring(LoadResString(IDS_LANGUAGE)), std::wstring(want)) << "expected " << expect;
  // A missing id gives an empty text, never the previous one.
  EXPECT_EQ(std::wstring(LoadResString(IDS_LANGUAGE + 1)), L"");
}

}  // namespace
}  // namespace quorvex
