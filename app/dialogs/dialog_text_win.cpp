/*
 * Reads the program's string resources and converts between UTF-8 and UTF-16 for the dialogs.
 */
#include "app/dialogs/dialog_text_win.h"

#include <vector>

namespace quorvex {

std::wstring LoadText(UINT id) {
  // LoadStringW copies at most 2047 characters plus the terminator, so a longer resource comes
  // back cut short.
  std::vector<wchar_t> buf(2048);
  const int n = ::LoadStringW(::GetModuleHandleW(nullptr), id, buf.data(), static_cast<int>(buf.size()));
  return n > 0 ? std::wstring(buf.data(), static_cast<size_t>(n)) : std::wstring();
}

// Two calls: the first returns the needed length and the second fills the string. Empty input
// returns early because a zero length is an error for the converter.
std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Same two-pass scheme, from wide to UTF-8.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace quorvex
