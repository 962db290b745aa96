// The platform's text converters, behind one seam: Windows uses
// MultiByteToWideChar / WideCharToMultiByte, Linux an equivalent of its own
// (UTF-8, and Windows-1252 as the ANSI code page).
#pragma once

#include <string>
#include <string_view>

namespace quorvex::text_codec {

enum class CodePage { kAnsi, kUtf8 };

std::u16string Decode(CodePage page, std::string_view bytes);
std::string Encode(CodePage page, std::u16string_view text);

}  // namespace quorvex::text_codec
