// A stand-in for the viewer program of the base unit's bundle: the stub viewer
// library starts it by its bare name. It records that it ran, where it was
// found and the folder it was started in, in "stub-program.txt" beside itself.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH] = {}, current[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring record = self;
  record = record.substr(0, record.find_last_of(L'\\') + 1) + L"stub-program.txt";
  const std::wstring temp = record + L".part";
  FILE* f = _wfopen(temp.c_str(), L"wb");
  if (f == nullptr) return 1;
  std::fprintf(f, "%s\n%s\n", Utf8(self).c_str(), Utf8(current).c_str());
  std::fclose(f);
  MoveFileExW(temp.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
