// Helpers of the toolbar tests: finding the pane, and the screenshot points
// (tests/app/ui/toolbar_screenshots.sh).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "main_program_driver.h"

namespace quorvex::test {

inline BOOL CALLBACK FindToolbarChild(HWND child, LPARAM out) {
  if (GetDlgItem(child, 1039) != nullptr && GetDlgItem(child, 1067) != nullptr) {
    *reinterpret_cast<HWND*>(out) = child;
    return FALSE;
  }
  return TRUE;
}

// The share toolbar pane of the running program's main window.
inline HWND FindToolbar() {
  HWND found = nullptr;
  EnumChildWindows(MainWindow(), &FindToolbarChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

inline BOOL CALLBACK AddMenuRect(HWND w, LPARAM out) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  RECT r{};
  if (IsWindowVisible(w) && wcscmp(cls, L"#32768") == 0 && GetWindowRect(w, &r))
    UnionRect(reinterpret_cast<RECT*>(out), reinterpret_cast<RECT*>(out), &r);
  return TRUE;
}

// Screenshot points (QV_SHOT_DIR, set only by the screenshot script, never in
// a test run): the test writes "<name> left top right bottom" (the main window
// and any open menus) to <dir>/pending and goes on once the script, having
// taken the picture, removed the file.
inline void ShotPoint(const char* name) {
  const char* dir = std::getenv("QV_SHOT_DIR");
  if (dir != nullptr && *dir == 0) dir = nullptr;
  if (dir == nullptr) return;
  Sleep(300);  // screenshot only: lets the program finish painting
  RECT area{};
  GetWindowRect(MainWindow(), &area);
  EnumWindows(&AddMenuRect, reinterpret_cast<LPARAM>(&area));
  const std::string path = std::string(dir) + "\\pending";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%s %ld %ld %ld %ld\n", name, area.left, area.top, area.right, area.bottom);
    std::fclose(f);
  }
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) Sleep(50);
}

// A top-level window of this process with its own message loop, so that the
// program's icon questions get answers. Visible, placed at (x, y).
class TargetWindow {
 public:
  explicit TargetWindow(const wchar_t* title, int x = 40, int y = 40) {
    m_thread = std::thread([this, title, x, y] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"QvToolbarTarget";
      wc.hIcon = LoadIconW(nullptr, IDI_INFORMATION);
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      RegisterClassW(&wc);  // fails harmlessly for a second window
      HWND w = CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 320, 240, nullptr,
                               nullptr, wc.hInstance, nullptr);
      // The thread's queue exists from here on, so the destructor's WM_QUIT
      // reaches the loop below whenever it comes.
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      m_threadId = GetCurrentThreadId();
      m_hwnd = w;
      m_ready = true;
      if (w == nullptr) return;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(w);
    });
    // A deadline only: under Wine on a loaded machine a thread's first window
    // has taken more than 5 s.
    WaitUntil([this] { return m_ready.load(); }, 60000);
  }
  ~TargetWindow() {
    // A quit posted before the thread has a queue is lost, and the loop
    // would wait for it for ever.
    while (!m_ready.load()) Sleep(10);
    PostThreadMessageW(m_threadId.load(), WM_QUIT, 0, 0);
    m_thread.join();
  }
  HWND Hwnd() const { return m_hwnd.load(); }

 private:
  std::atomic<HWND> m_hwnd{nullptr};
  std::atomic<DWORD> m_threadId{0};
  std::atomic<bool> m_ready{false};
  std::thread m_thread;
};

}  // namespace quorvex::test
