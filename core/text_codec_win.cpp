/*
 * Converts between bytes in the given code page and UTF-16 using the Win32 converters: UTF-8 for
 * kUtf8, the system ANSI page for anything else. Each direction first asks the converter for the
 * output length, then converts into a string of exactly that size. Empty input and a failed
 * conversion both give an empty result.
 */
#include <windows.h>

#include "core/text_codec.h"

namespace quorvex::text_codec {
namespace {

UINT ToWindows(CodePage page) { return page == CodePage::kUtf8 ? CP_UTF8 : CP_ACP; }

}  // namespace

std::u16string Decode(CodePage page, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int inLen = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(ToWindows(page), 0, bytes.data(), inLen, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(ToWindows(page), 0, bytes.data(), inLen, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string Encode(CodePage page, std::u16string_view text) {
  if (text.empty()) return {};
  const auto* in = reinterpret_cast<const wchar_t*>(text.data());
  const int inLen = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(ToWindows(page), 0, in, inLen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(ToWindows(page), 0, in, inLen, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace quorvex::text_codec
