// The share-source menu's icon listing against real windows: one thread's
// windows answer, another thread's never do (it stopped pumping messages).
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "app/panes/window_icons_win.h"

namespace quorvex::app {
namespace {

HWND MakeWindow() {
  static const wchar_t* kClass = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuorvexIconTestWindow";
    RegisterClassW(&wc);
    return wc.lpszClassName;
  }();
  return CreateWindowExW(0, kClass, L"icon test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Windows made on a thread of their own; it pumps their messages or, when
// `answers` is false, waits without pumping until the end.
class WindowThread {
 public:
  WindowThread(int count, bool answers)
      : m_made(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_end(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_thread = std::thread([this, count, answers] {
      for (int i = 0; i < count; ++i) m_windows.push_back(MakeWindow());
      if (answers) {
        m_icon = CreateIcon(GetModuleHandleW(nullptr), 32, 32, 1, 1, m_and, m_xor);
        for (HWND w : m_windows) SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
      }
      SetEvent(m_made);
      if (!answers) {
        WaitForSingleObject(m_end, INFINITE);
      } else {
        while (MsgWaitForMultipleObjects(1, &m_end, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
          MSG msg;
          while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
      }
      for (HWND w : m_windows) DestroyWindow(w);
      if (m_icon != nullptr) DestroyIcon(m_icon);
    });
    WaitForSingleObject(m_made, INFINITE);
  }
  ~WindowThread() {
    SetEvent(m_end);
    m_thread.join();
    CloseHandle(m_made);
    CloseHandle(m_end);
  }
  const std::vector<HWND>& Windows() const { return m_windows; }
  HICON Icon() const { return m_icon; }

 private:
  HANDLE m_made, m_end;
  std::vector<HWND> m_windows;
  HICON m_icon = nullptr;
  BYTE m_and[128] = {}, m_xor[128] = {};
  std::thread m_thread;
};

TEST(ShareSourceIcons, WindowsThatDoNotAnswerHoldTheListingNoLongerThanItsBound) {
  WindowThread answering(2, true), hung(10, false);
  std::vector<ShareSourceWindow> windows;
  for (HWND w : answering.Windows()) windows.push_back({w, L""});
  for (HWND w : hung.Windows()) windows.push_back({w, L""});
  ASSERT_EQ(windows.size(), 12u);
  ASSERT_NE(answering.Icon(), nullptr);

  const ULONGLONG start = GetTickCount64();
  const std::vector<ShareSourceIcon> icons = ShareSourceIcons(windows);
  const ULONGLONG took = GetTickCount64() - start;
  // The listing's bound is 400 ms; ten windows asked 200 ms each would take
  // 2 s. The rest is room for a loaded machine.
  EXPECT_LT(took, 1200u);
  std::printf("MEASURE share source icons of 2 answering and 10 hung windows: %llu ms\n", took);

  ASSERT_EQ(icons.size(), windows.size());
  EXPECT_EQ(icons[0].icon, answering.Icon());
  EXPECT_EQ(icons[1].icon, answering.Icon());
  // The others fall back to the system's application icon.
  for (std::size_t i = 2; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].icon, LoadIconW(nullptr, IDI_APPLICATION)) << i;
    EXPECT_FALSE(icons[i].owned);
  }
}

}  // namespace
}  // namespace quorvex::app
