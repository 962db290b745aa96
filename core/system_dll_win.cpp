#include <windows.h>

#include <string>

#include "core/win_util.h"

namespace quorvex {

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return nullptr;
  // LOAD_LIBRARY_SEARCH_SYSTEM32 is understood where SetDefaultDllDirectories
  // exists (Windows 8, or 7 and Vista with KB2533623); older systems would
  // reject the flag, so they get the full path of the system folder instead.
  static const bool hasSearchFlags =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories") != nullptr;
  if (hasSearchFlags) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path(dir, n);
  path += L'\\';
  path += name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace quorvex
