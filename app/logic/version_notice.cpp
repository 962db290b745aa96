/*
 * Builds the version notice's formatting plan. LayoutOf picks a language's table of words and
 * hard-line numbers. PlanVersionNotice first swaps the link literal for the link text, then
 * AddWord and AddLines turn the table's entries into styled ranges over that final text, with line
 * positions found by NoticeLineRange. NoticeLanguageFromTag maps a column tag to the language, and
 * VersionNoticeSize switches on the same language values for the window size.
 */
#include "app/logic/version_notice.h"

namespace quorvex {

namespace {

// Each layout holds words that are searched for in the text and inclusive pairs of hard-line
// numbers, so a text that moves a paragraph needs its numbers changed here.
struct Layout {
  const char16_t* ok;
  const char16_t* program;   // null: the download lines are bold instead
  const char16_t* download;
  const char16_t* button;    // null: none
  int firstFrom, firstTo;    // accent lines of the first mismatch paragraph
  int secondFrom, secondTo;  // of the transmitter paragraph when both mismatch
  int boldFrom, boldTo;      // bold lines instead of the words (-1: none)
};

const Layout& LayoutOf(NoticeLanguage language) {
  static const Layout kDefault{u"OK", u"Starter-program", u"Download:", u"Button", 5, 6, 13, 15, -1, -1};
  static const Layout kGerman{u"OK", u"Starter-program", u"Download:", u"Sensor-Tasters", 5, 6, 13, 15, -1, -1};
  static const Layout kFrench{u"OK", u"programme de démarrage", u"Téléchargement:", u"dongle", 5, 6, 13, 15, -1, -1};
  static const Layout kItalian{u"OK", u"versione di Starter", u"Download:", u"Button", 5, 6, 13, 15, -1, -1};
  static const Layout kSpanish{u"OK,", u"programa de arranque", u"Download:", u"dongle", 5, 6, 13, 15, -1, -1};
  static const Layout kTurkish{u"Tamam", u"başlangıç programı", u"İndirin:", nullptr, 5, 6, 11, 12, -1, -1};
  static const Layout kCroatian{u"OK", u"Starter-program", u"Download:", u"Button", 5, 6, 12, 13, -1, -1};
  static const Layout kChineseS{nullptr, nullptr, nullptr, nullptr, 5, 5, 12, 12, 7, 9};
  static const Layout kChineseT{nullptr, nullptr, nullptr, u"Button", 5, 5, 12, 12, 7, 9};
  switch (language) {
    case NoticeLanguage::kGerman: return kGerman;
    case NoticeLanguage::kFrench: return kFrench;
    case NoticeLanguage::kItalian: return kItalian;
    case NoticeLanguage::kSpanish: return kSpanish;
    case NoticeLanguage::kTurkish: return kTurkish;
    case NoticeLanguage::kCroatian: return kCroatian;
    case NoticeLanguage::kChineseSimplified: return kChineseS;
    case NoticeLanguage::kChineseTraditional: return kChineseT;
    // kDefault and any value outside the listed cases both get the default layout.
    case NoticeLanguage::kDefault: break;
  }
  return kDefault;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Only the first occurrence of the word is styled; a null word, or one the text lacks, adds no
// range.
void AddWord(NoticePlan* plan, const char16_t* word, NoticeStyle style) {
  if (word == nullptr) return;
  const std::size_t at = plan->text.find(word);
  if (at == std::u16string::npos) return;
  plan->ranges.push_back({at, std::char_traits<char16_t>::length(word), style});
}

// Lines from..to as one range, ending where the last existing line ends.
void AddLines(NoticePlan* plan, int from, int to, NoticeStyle style) {
  std::size_t first = 0, firstLength = 0;
  if (from < 0 || !NoticeLineRange(plan->text, from, &first, &firstLength)) return;
  std::size_t end = first + firstLength;
  for (int line = from + 1; line <= to; ++line) {
    std::size_t start = 0, length = 0;
    if (!NoticeLineRange(plan->text, line, &start, &length)) break;
    end = start + length;
  }
  // An empty first line with nothing after it gives end == first and adds no range.
  if (end > first) plan->ranges.push_back({first, end - first, style});
}

}  // namespace

NoticeLanguage NoticeLanguageFromTag(const std::string& tag) {
  // The primary subtag is the text before the first '-', or the whole tag when it has none.
  const std::string primary = tag.substr(0, tag.find('-'));
  // Matching is case-sensitive: "zh", "zh-CN" and "zh-SG" are simplified, any other "zh-..." such
  // as "zh-TW" is traditional, and "ZH-cn" falls through to the default.
  if (tag == "zh-CN" || tag == "zh-SG" || tag == "zh") return NoticeLanguage::kChineseSimplified;
  if (primary == "zh") return NoticeLanguage::kChineseTraditional;
  if (primary == "de") return NoticeLanguage::kGerman;
  if (primary == "fr") return NoticeLanguage::kFrench;
  if (primary == "it") return NoticeLanguage::kItalian;
  if (primary == "es") return NoticeLanguage::kSpanish;
  if (primary == "tr") return NoticeLanguage::kTurkish;
  if (primary == "hr") return NoticeLanguage::kCroatian;
  return NoticeLanguage::kDefault;
}

std::u16string NoticeLinkLiteral(const std::string& defaultAddress) {
  return u"http://" + Widen(defaultAddress) + u":8000";
}

std::u16string NoticeLinkText(const std::string& address, bool secondModel) {
  std::u16string link = u"http://" + Widen(address);
  // The second model gets no ":8000" port suffix.
  if (!secondModel) link += u":8000";
  return link;
}

bool NoticeLineRange(const std::u16string& text, int line, std::size_t* start, std::size_t* length) {
  if (line < 0) return false;
  std::size_t at = 0;
  for (int i = 0; i < line; ++i) {
    // Each '\r' or '\n' on its own ends a line, so a "\r\n" pair would count as two breaks with an
    // empty line between them.
    const std::size_t brk = text.find_first_of(u"\r\n", at);
    if (brk == std::u16string::npos) return false;
    at = brk + 1;
  }
  const std::size_t brk = text.find_first_of(u"\r\n", at);
  *start = at;
  *length = (brk == std::u16string::npos ? text.size() : brk) - at;
  return true;
}

NoticePlan PlanVersionNotice(const std::u16string& text, int kind, NoticeLanguage language,
                             const std::u16string& linkLiteral, const std::u16string& linkText) {
  NoticePlan plan;
  plan.text = text;
  const Layout& layout = LayoutOf(language);
  // Kind 3 sets both parts; any other value outside 1 to 3 sets neither, leaving only the OK word
  // and the first accent lines.
  const bool programPart = kind == kNoticeProgram || kind == kNoticeBoth;
  const bool transmitterPart = kind == kNoticeTransmitter || kind == kNoticeBoth;

  // The link goes in first: every later offset counts in the final text.
  if (programPart && !linkLiteral.empty()) {
    const std::size_t at = plan.text.find(linkLiteral);
    if (at != std::u16string::npos) {
      // The replacement can change the text's length, which is why every later offset is taken
      // from plan.text after it.
      plan.text.replace(at, linkLiteral.size(), linkText);
      plan.link = linkText;
    }
  }

  AddWord(&plan, layout.ok, NoticeStyle::kBold);
  AddLines(&plan, layout.firstFrom, layout.firstTo, NoticeStyle::kAccent);
  // pcIconLine is set to the first accent line whether or not that line exists in the text.
  plan.pcIconLine = layout.firstFrom;
  if (programPart) {
    if (layout.boldFrom >= 0) {
      AddLines(&plan, layout.boldFrom, layout.boldTo, NoticeStyle::kBold);
    } else {
      AddWord(&plan, layout.program, NoticeStyle::kBold);
      AddWord(&plan, layout.download, NoticeStyle::kBold);
    }
  }
  if (transmitterPart) {
    if (kind == kNoticeBoth) {
      AddLines(&plan, layout.secondFrom, layout.secondTo, NoticeStyle::kAccent);
      // txIconLine stays -1 unless both parts mismatch, so the transmitter icon is shown only for
      // kind 3.
      plan.txIconLine = layout.secondFrom;
    }
    AddWord(&plan, layout.button, NoticeStyle::kBold);
  }
  if (!plan.link.empty()) {
    // Searched after the words so that it is the link text of this notice.
    const std::size_t at = plan.text.find(plan.link);
    plan.ranges.push_back({at, plan.link.size(), NoticeStyle::kLink});
  }
  return plan;
}

NoticeSize VersionNoticeSize(int kind, NoticeLanguage language) {
  int width = 0;
  // Example: kind 2 in French gives reduce 100 + 50 and width 50, so the size is 650 x 330; kind 3
  // in Turkish gives reduce 0 + 20 and width 120, so the size is 720 x 460.
  int reduce = kind == kNoticeBoth ? 0 : 100;
  const bool transmitterOnly = kind == kNoticeTransmitter;
  if (transmitterOnly) reduce += 50;
  switch (language) {
    case NoticeLanguage::kChineseSimplified:
    case NoticeLanguage::kChineseTraditional: width = transmitterOnly ? -80 : 0; break;
    case NoticeLanguage::kGerman: width = transmitterOnly ? 0 : 40; break;
    case NoticeLanguage::kSpanish: width = transmitterOnly ? 40 : 120; break;
    case NoticeLanguage::kFrench: width = transmitterOnly ? 50 : 150; break;
    case NoticeLanguage::kCroatian: width = transmitterOnly ? -20 : 0; break;
    case NoticeLanguage::kTurkish:
      width = transmitterOnly ? 40 : 120;
      reduce += 20;
      break;
    default: width = transmitterOnly ? -80 : 0; break;
  }
  // Both values are offsets from a 600 x 480 base.
  return {600 + width, 480 - reduce};
}

}  // namespace quorvex
