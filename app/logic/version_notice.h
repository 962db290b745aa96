// The version notice's formatting plan: which words of the notice text are
// bold, which hard lines (paragraphs) are in the accent colour, where the
// download link stands and which lines the PC and transmitter icons mark.
// Offsets are UTF-16 code units of the text with one unit per line break, as
// the rich edit counts them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvex {

// The notice's text layouts; every language without a layout of its own uses
// the default one.
enum class NoticeLanguage {
  kDefault,
  kGerman,
  kFrench,
  kItalian,
  kSpanish,
  kTurkish,
  kCroatian,
  kChineseSimplified,
  kChineseTraditional,
};

// Mismatch kinds as the base unit reports them.
enum NoticeKind : int { kNoticeProgram = 1, kNoticeTransmitter = 2, kNoticeBoth = 3 };

enum class NoticeStyle { kBold, kAccent, kLink };

struct NoticeRange {
  std::size_t start = 0;
  std::size_t length = 0;
  NoticeStyle style = NoticeStyle::kBold;
};

struct NoticePlan {
  std::u16string text;  // the notice text with the link text in place
  std::vector<NoticeRange> ranges;
  std::u16string link;  // empty when the text has no link
  int pcIconLine = -1;  // hard line beside which the PC icon stands
  int txIconLine = -1;  // -1: the transmitter icon is hidden
};

// The language of a text-table column tag ("en-US", "de", "zh-CN", ...).
NoticeLanguage NoticeLanguageFromTag(const std::string& tag);

// The link literal inside the texts: "http://<default address>:8000".
std::u16string NoticeLinkLiteral(const std::string& defaultAddress);
// The link the notice offers for the connected base unit; the second model
// serves its page on the default port.
std::u16string NoticeLinkText(const std::string& address, bool secondModel);

// The plan for notice text `text` (the string of `kind`) in `language`. The
// first occurrence of `linkLiteral` becomes `linkText`; a word that the text
// lacks is left out of the plan.
NoticePlan PlanVersionNotice(const std::u16string& text, int kind, NoticeLanguage language,
                             const std::u16string& linkLiteral, const std::u16string& linkText);

// Start offset and length (without its break) of hard line `line`; false
// when the text has fewer lines.
bool NoticeLineRange(const std::u16string& text, int line, std::size_t* start, std::size_t* length);

// The window's size at 96 dpi for the kind and language.
struct NoticeSize {
  int width = 600;
  int height = 480;
};
NoticeSize VersionNoticeSize(int kind, NoticeLanguage language);

}  // namespace quorvex
