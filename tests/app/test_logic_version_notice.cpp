// The version notice's formatting plan over the real interface texts of all
// nine languages.
#include "app/logic/version_notice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

// id -> language tag -> text, from the table as the resource build reads it.
std::map<int, std::map<std::string, std::u16string>> ReadTexts() {
  std::map<int, std::map<std::string, std::u16string>> texts;
  // QV_TEXTS_TSV is the table's path. If the file cannot be read, the map is left empty, and the
  // first test's check on ids 157 to 159 then reports the path.
  std::ifstream in(QV_TEXTS_TSV);
  std::string line;
  std::vector<std::string> tags;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream row(line);
    std::string cell;
    while (std::getline(row, cell, '\t')) cells.push_back(cell);
    // The header row, whose first cell is "id", names the language tag of each column. It must
    // come before any data row, because data rows look up their tag by column.
    if (cells[0] == "id") {
      tags.assign(cells.begin() + 1, cells.end());
      continue;
    }
    // std::stoi throws on a first cell that is not a number, so a malformed row fails the test
    // instead of being skipped.
    const int id = std::stoi(cells[0]);
    // Cells beyond the header's tags are ignored, so a row with extra trailing cells cannot index
    // past tags.
    for (size_t i = 1; i < cells.size() && i <= tags.size(); ++i) {
      std::string s = cells[i];
      // A cell wrapped in double quotes loses only the outer pair; any quotes inside it stay.
      if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      std::string out;
      for (size_t k = 0; k < s.size(); ++k) {
        // A backslash followed by n becomes one newline character. A backslash before anything
        // else is copied unchanged.
        if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == 'n') {
          out += '\n';
          ++k;
        } else {
          out += s[k];
        }
      }
      // Every 14-character {WIFI_ADDRESS} placeholder is replaced by the build setting, so the
      // texts hold what the resource build puts in them.
      for (size_t at; (at = out.find("{WIFI_ADDRESS}")) != std::string::npos;) {
        out.replace(at, 14, settings::BASE_UNIT_WIFI_ADDRESS);
      }
      texts[id][tags[i - 1]] = Utf8ToWide(out);
    }
  }
  return texts;
}

// These are the language columns every test walks. Each text id used below needs a cell for each
// of them, otherwise at() throws.
const std::vector<std::string> kTags = {"en-US", "es", "zh-TW", "de", "fr", "it", "hr", "tr", "zh-CN"};

// Maps a notice kind to its table id: program 158, transmitter 159, and anything else, meaning
// both, 157.
int TextIdOf(int kind) { return kind == kNoticeProgram ? 158 : kind == kNoticeTransmitter ? 159 : 157; }

// Converts back to UTF-8 only to make failure messages readable.
std::string Utf8(const std::u16string& s) { return WideToUtf8(s); }

TEST(VersionNoticePlan, EveryLanguageAndKindFormatsItsOwnText) {
  const auto texts = ReadTexts();
  // Stops early on a missing or misread table, so the failure names the path instead of showing as
  // a throw from a later at().
  ASSERT_EQ(texts.count(157) + texts.count(158) + texts.count(159), 3u) << "table not read: " << QV_TEXTS_TSV;
  // The literal is the built-in address as it appears in the texts. The link uses a different
  // address, so the test can tell whether the plan swapped one for the other.
  const std::u16string literal = NoticeLinkLiteral(settings::BASE_UNIT_WIFI_ADDRESS);
  const std::u16string link = NoticeLinkText("10.1.2.3", false);
  for (const std::string& tag : kTags) {
    const NoticeLanguage language = NoticeLanguageFromTag(tag);
    for (int kind : {kNoticeProgram, kNoticeTransmitter, kNoticeBoth}) {
      SCOPED_TRACE(tag + " kind " + std::to_string(kind));
      const std::u16string& text = texts.at(TextIdOf(kind)).at(tag);
      ASSERT_FALSE(text.empty());
      const NoticePlan plan = PlanVersionNotice(text, kind, language, literal, link);

      int bold = 0, accent = 0, links = 0;
      for (const NoticeRange& r : plan.ranges) {
        // Every range must lie inside the formatted text and cover at least one character.
        ASSERT_LE(r.start + r.length, plan.text.size());
        ASSERT_GT(r.length, 0u);
        const std::u16string part = plan.text.substr(r.start, r.length);
        // Ranges other than accent and bold, such as the link, must not contain a CR or LF, so
        // they never span two lines.
        if (r.style != NoticeStyle::kAccent && r.style != NoticeStyle::kBold) {
          EXPECT_EQ(part.find_first_of(u"\r\n"), std::u16string::npos) << "link crosses a line: " << Utf8(part);
        }
        if (r.style == NoticeStyle::kBold) ++bold;
        if (r.style == NoticeStyle::kAccent) ++accent;
        if (r.style == NoticeStyle::kLink) {
          ++links;
          EXPECT_EQ(part, link);
        }
      }
      // Every language colours its mismatch lines; only simplified Chinese
      // has no bold word for the transmitter alone.
      EXPECT_GE(bold, language == NoticeLanguage::kChineseSimplified && kind == kNoticeTransmitter ? 0 : 1);
      // Accent ranges mark the mismatch paragraphs: one for a single kind, two when both the
      // program and the transmitter differ.
      EXPECT_EQ(accent, kind == kNoticeBoth ? 2 : 1);

      // The accent lines are the mismatch paragraphs: text, not blank lines.
      size_t start = 0, length = 0;
      // Line numbers are zero-based hard lines. The icon lines must exist and carry text, so that
      // each icon sits beside its paragraph.
      ASSERT_TRUE(NoticeLineRange(plan.text, plan.pcIconLine, &start, &length));
      EXPECT_GT(length, 0u) << "PC icon line " << plan.pcIconLine << " is blank";
      if (kind == kNoticeBoth) {
        ASSERT_TRUE(NoticeLineRange(plan.text, plan.txIconLine, &start, &length));
        EXPECT_GT(length, 0u) << "transmitter line " << plan.txIconLine << " is blank";
      } else {
        EXPECT_EQ(plan.txIconLine, -1);
      }

      // Program kinds carry the link of the connected unit, in place of the
      // literal; the transmitter kind has none.
      if (kind == kNoticeTransmitter) {
        EXPECT_EQ(links, 0);
        EXPECT_TRUE(plan.link.empty());
      } else {
        EXPECT_EQ(links, 1);
        // The built-in literal must be gone entirely and the link must be present, so the shown
        // address is the connected unit's.
        EXPECT_EQ(plan.text.find(literal), std::u16string::npos);
        EXPECT_NE(plan.text.find(link), std::u16string::npos);
      }
    }
  }
}

TEST(VersionNoticePlan, LanguageWordsAreFoundInTheirTexts) {
  // The layouts' own words, per language, must occur in that language's text
  // of both mismatches (else its formatting silently disappears).
  const auto texts = ReadTexts();
  const std::u16string literal = NoticeLinkLiteral(settings::BASE_UNIT_WIFI_ADDRESS);
  for (const std::string& tag : kTags) {
    SCOPED_TRACE(tag);
    const NoticeLanguage language = NoticeLanguageFromTag(tag);
    // The literal is passed as the link too, so only the bold ranges matter here.
    const NoticePlan both = PlanVersionNotice(texts.at(157).at(tag), kNoticeBoth, language, literal, literal);
    int bold = 0;
    // Each bold range adds one through the bool-to-int conversion.
    for (const NoticeRange& r : both.ranges) bold += r.style == NoticeStyle::kBold;
    int want = 0;
    switch (language) {
      case NoticeLanguage::kChineseSimplified: want = 1; break;   // lines 7-9
      case NoticeLanguage::kChineseTraditional: want = 2; break;  // lines 7-9, "Button"
      case NoticeLanguage::kTurkish: want = 3; break;             // no button word
      default: want = 4; break;                                   // OK, program, download, button
    }
    EXPECT_EQ(bold, want);
  }
}

TEST(VersionNoticePlan, LinkAndHardLines) {
  EXPECT_EQ(NoticeLinkText("192.168.5.7", false), u"http://192.168.5.7:8000");
  EXPECT_EQ(NoticeLinkText("192.168.5.7", true), u"http://192.168.5.7");
  // A text without the literal or the words keeps its text and loses only
  // their formatting.
  const std::u16string text = u"a\nb\n\nc\nd\ne\nf long line that a window would wrap into several\n";
  // The text has no literal and no language words, so only the program kind's accent range is
  // expected.
  const NoticePlan plan = PlanVersionNotice(text, kNoticeProgram, NoticeLanguage::kDefault, u"http://x:8000", u"y");
  EXPECT_EQ(plan.text, text);
  EXPECT_TRUE(plan.link.empty());
  ASSERT_EQ(plan.ranges.size(), 1u);
  // Lines are hard lines: "e" is line 5, the long line 6.
  EXPECT_EQ(plan.ranges[0].style, NoticeStyle::kAccent);
  EXPECT_EQ(text.substr(plan.ranges[0].start, plan.ranges[0].length),
            u"e\nf long line that a window would wrap into several");
  size_t start = 0, length = 0;
  EXPECT_TRUE(NoticeLineRange(text, 7, &start, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(NoticeLineRange(text, 8, &start, &length));
}

TEST(VersionNoticePlan, WindowSizes) {
  struct Case {
    int kind;
    NoticeLanguage language;
    int width, height;
  };
  const Case cases[] = {
      {kNoticeBoth, NoticeLanguage::kDefault, 600, 480},
      {kNoticeProgram, NoticeLanguage::kDefault, 600, 380},
      {kNoticeTransmitter, NoticeLanguage::kDefault, 520, 330},
      {kNoticeProgram, NoticeLanguage::kFrench, 750, 380},
      {kNoticeTransmitter, NoticeLanguage::kTurkish, 640, 310},
      {kNoticeBoth, NoticeLanguage::kTurkish, 720, 460},
      {kNoticeTransmitter, NoticeLanguage::kChineseSimplified, 520, 330},
      {kNoticeBoth, NoticeLanguage::kCroatian, 600, 480},
  };
  for (const Case& c : cases) {
    // The size depends on kind and language. For example, French widens the program notice to 750,
    // and Turkish widens the transmitter notice to 640 while shortening it to 310. Simplified
    // Chinese and Croatian keep the default sizes.
    const NoticeSize size = VersionNoticeSize(c.kind, c.language);
    EXPECT_EQ(size.width, c.width) << c.kind << " " << static_cast<int>(c.language);
    EXPECT_EQ(size.height, c.height) << c.kind << " " << static_cast<int>(c.language);
  }
}

}  // namespace
}  // namespace quorvex
