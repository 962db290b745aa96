// What the stub viewer's library and program share: UTF-8 of a wide text, and
// a record file written whole beside a module, so a reader that finds it
// finds all of it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace quorvex::test {

inline std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Writes `text` to `name` in the folder of `module` (null: the program).
inline bool WriteRecordBeside(HMODULE module, const wchar_t* name, const std::string& text) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring record = path;
  record = record.substr(0, record.find_last_of(L'\\') + 1) + name;
  const std::wstring temp = record + L".part";
  FILE* f = _wfopen(temp.c_str(), L"wb");
  if (f == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return MoveFileExW(temp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace quorvex::test
