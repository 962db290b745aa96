// Helpers for driving the program's modal dialogs in tests: run a step from
// inside a modal loop once a condition holds, read control texts, save a
// picture of a window.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace quorvex::test {

// Runs `step` from the running message loop (a thread timer polled every
// 10 ms) the first time `ready` is true; gives up after the deadline.
class LoopDriver {
 public:
  LoopDriver(std::function<bool()> ready, std::function<void()> step, DWORD deadlineMs = 20000);
  ~LoopDriver();
  bool Ran() const { return m_ran; }
  bool TimedOut() const { return m_timedOut; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  std::function<bool()> m_ready;
  std::function<void()> m_step;
  DWORD m_deadline;
  UINT_PTR m_timer = 0;
  bool m_ran = false;
  bool m_timedOut = false;
};

// Pumps messages until `done` holds or the deadline passes; true when it held.
bool PumpUntil(const std::function<bool()>& done, DWORD deadlineMs = 20000);

std::wstring ItemText(HWND dlg, int id);
std::string Narrow(const std::wstring& text);
bool IsShown(HWND dlg, int id);
// Redraws the window and saves its screen area as a PNG (COM must be up).
bool SaveWindowPng(HWND wnd, const std::wstring& path);
// The folder of QV_SHOT_DIR plus name, or empty when pictures are not wanted.
std::wstring ShotPath(const std::string& name);

}  // namespace quorvex::test
