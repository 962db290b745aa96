// What the tests that drive the main program from outside share: its main
// window's class, finding that window by process, and a polling wait.
#pragma once

#include <windows.h>

namespace quorvex::test {

constexpr wchar_t kMainClass[] = L"WndClassMainAppQuorvexQ8";

// Polls a condition that no event announces (another process's windows and
// files), every 20 ms until the time-out.
template <typename Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (pred()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

// The main window of the program run as process pid, or null while it has none.
inline HWND MainWindowOf(DWORD pid) {
  for (HWND w = FindWindowExW(nullptr, nullptr, kMainClass, nullptr); w; w = FindWindowExW(nullptr, w, kMainClass, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

}  // namespace quorvex::test
