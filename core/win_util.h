// Windows-only helpers: UTF-16 at the Win32 edge, string-table texts and a
// mutex holder. Include only from Windows code.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex {

inline std::wstring ToWString(const std::u16string& s) {
  return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}
inline std::u16string FromWString(const std::wstring& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size());
}
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

// The one buffer that string-table texts are loaded into on the GUI thread.
inline constexpr int kResStringChars = 2048;
wchar_t* ResStringBuffer();

// Loads a string-table text of this program into the shared buffer (at most
// 2047 characters) and returns the buffer; a missing id gives "". The next load
// overwrites it: copy what you keep.
const wchar_t* LoadResString(UINT id);

// Loads a DLL of the system (name only, e.g. L"avrt.dll") from the system
// folder and nowhere else, so that a DLL planted beside the program or in the
// current folder is never picked up. Null when it is missing.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Holds one unnamed mutex handle.
class CMutexHolder {
 public:
  CMutexHolder() = default;
  ~CMutexHolder();
  CMutexHolder(const CMutexHolder&) = delete;
  CMutexHolder& operator=(const CMutexHolder&) = delete;

  // Replaces the held mutex with a new unnamed one, not owned; returns 0.
  int CreateOpenMutex();
  HANDLE Handle() const { return m_hMutex; }

 private:
  HANDLE m_hMutex = nullptr;
};

}  // namespace quorvex
