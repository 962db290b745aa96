// Stands in for the virtual-display driver's installer, which is not part of
// this build: it says so and fails. With QUORVEX_STANDIN_MARKER set it also
// leaves that file behind, naming the program that ran, so that a test can
// see that exactly this file was started.
#include <windows.h>

#include <cstdio>

int main() {
  std::fputs("The virtual-display driver is not part of this build; nothing was installed.\n", stderr);
  wchar_t marker[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"QUORVEX_STANDIN_MARKER", marker, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    wchar_t self[MAX_PATH] = {};
    const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, self, len * sizeof(wchar_t), &written, nullptr);
      CloseHandle(file);
    }
  }
  return 3;
}
