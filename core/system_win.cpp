#include <windows.h>

#include <string>
#include <vector>

#include "core/system.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

constexpr DWORD kSetThreadNameException = 0x406D1388;

// Swallows the naming exception when the debugger (or no debugger) passes it on.
LONG CALLBACK ContinueAfterThreadName(EXCEPTION_POINTERS* info) {
  return info->ExceptionRecord->ExceptionCode == kSetThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                         : EXCEPTION_CONTINUE_SEARCH;
}

#pragma pack(push, 8)
struct ThreadNameInfo {
  DWORD dwType;      // 0x1000
  LPCSTR szName;
  DWORD dwThreadID;  // -1: the calling thread
  DWORD dwFlags;
};
#pragma pack(pop)

wchar_t g_resStringBuffer[kResStringChars];

}  // namespace

void SetThreadName(const char* name) {
  // gcc has no __try; a vectored handler catches the exception instead, so the
  // program goes on whether or not a debugger took the name.
  ThreadNameInfo info{0x1000, name, static_cast<DWORD>(-1), 0};
  PVOID handler = AddVectoredExceptionHandler(0, ContinueAfterThreadName);
  RaiseException(kSetThreadNameException, 0, sizeof info / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler) RemoveVectoredExceptionHandler(handler);
}

std::u16string GetModuleDirectory() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      std::wstring text(path.data(), n);
      const auto slash = text.rfind(L'\\');
      return slash == std::wstring::npos ? std::u16string{} : FromWString(text.substr(0, slash));
    }
    path.resize(path.size() * 2);  // truncated: a long path would give the wrong folder
  }
}

char16_t PathSeparator() { return u'\\'; }

bool FileExists(const std::u16string& path) {
  return GetFileAttributesW(ToWString(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

wchar_t* ResStringBuffer() { return g_resStringBuffer; }

const wchar_t* LoadResString(UINT id) {
  if (LoadStringW(GetModuleHandleW(nullptr), id, g_resStringBuffer, kResStringChars) <= 0) {
    g_resStringBuffer[0] = L'\0';
  }
  return g_resStringBuffer;
}

CMutexHolder::~CMutexHolder() {
  if (m_hMutex) CloseHandle(m_hMutex);
}

int CMutexHolder::CreateOpenMutex() {
  if (m_hMutex) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  // Default security and no inheritance: no child process needs this handle,
  // and a null access list would let any process that gets it take it over.
  m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
  return 0;
}

}  // namespace quorvex
