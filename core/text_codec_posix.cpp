// Linux stand-in for the Windows converters, with the same replacement rules:
// malformed UTF-8 becomes U+FFFD, a lone surrogate is written as U+FFFD, and a
// character outside the ANSI code page (Windows-1252 here) becomes '?'.
#include <array>
#include <cstdint>

#include "core/text_codec.h"

namespace quorvex::text_codec {
namespace {

// Substitute for undecodable input and for lone surrogates on output.
constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to themselves, as on Windows.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Characters above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
// and then 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

std::u16string DecodeUtf8(std::string_view in) {
  std::u16string out;
  // The output never exceeds this, because each input byte adds at most one UTF-16 unit; a
  // four-byte sequence gives two.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<std::uint8_t>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall to the else branch, and each gives one U+FFFD. The
    // narrowed second-byte ranges reject overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1; cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2; cp = b0 & 0x0Fu;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3; cp = b0 & 0x07u;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      // Input that ends mid-sequence fails here with j at the end, so decoding stops after one
      // replacement.
      if (j >= in.size()) { ok = false; break; }
      const auto b = static_cast<std::uint8_t>(in[j]);
      const std::uint8_t min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
      if (b < min || b > max) { ok = false; break; }
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (!ok) {
      // One replacement for the maximal valid prefix, then resume at the offending byte.
      out.push_back(kReplacement);
      // j points at the rejected byte, not past it, so E2 82 41 gives U+FFFD followed by 'A'.
      i = j;
      continue;
    }
    AppendCodePoint(out, cp);
    i = j;
  }
  return out;
}

std::string EncodeUtf8(std::u16string_view in) {
  std::string out;
  // This is only a starting size; multibyte output can grow past it.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    // A high surrogate followed by a low one joins into a single code point and consumes both
    // units.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate becomes U+FFFD, which is written as EF BF BD.
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // For example, U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, which are the bytes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string DecodeCp1252(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto b = static_cast<std::uint8_t>(c);
    // Only 0x80..0x9F go through the table; every other byte keeps its value as the character.
    out.push_back(b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80u] : char16_t{b});
  }
  return out;
}

std::string EncodeCp1252(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      ++i;  // one character outside the code page, one '?'
      out.push_back('?');
      continue;
    }
    char mapped = '?';
    // Characters below 0x80 and in 0xA0..0xFF map to the same byte. Others are looked up in the
    // table by linear search, and any that are not found stay '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      mapped = static_cast<char>(c);
    } else {
      for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
        if (kCp1252High[k] == c) {
          mapped = static_cast<char>(0x80 + k);
          break;
        }
      }
    }
    out.push_back(mapped);
  }
  return out;
}

}  // namespace

std::u16string Decode(CodePage page, std::string_view bytes) {
  // Any page other than kUtf8 is treated as Windows-1252.
  return page == CodePage::kUtf8 ? DecodeUtf8(bytes) : DecodeCp1252(bytes);
}

std::string Encode(CodePage page, std::u16string_view text) {
  return page == CodePage::kUtf8 ? EncodeUtf8(text) : EncodeCp1252(text);
}

}  // namespace quorvex::text_codec
