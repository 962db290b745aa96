// Puts the desktop's one cursor where a test needs it, and waits until the
// display itself has it there.
//
// Under Wine, SetCursorPos succeeds at once in the window server's copy of
// the position, and GetCursorPos answers from that copy for 100 ms after a
// change; later reads ask the X display. The display refuses the move while
// another client holds the pointer, and then, 100 ms on, the cursor is back
// where it was (seen in the hover test: the button's handler read the spot
// that an earlier test had left). So a position counts only from a read past
// that window, and a refused move is made again. The server passes a move on
// to the display only when its copy changes, and its copy still holds the
// refused point: it is first set to where the display has the cursor.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>

namespace quorvex::test {

// True once the display reports the cursor at `at`; false after timeoutMs.
// `pump`, when given, runs while waiting (a test whose own windows need
// their messages handled).
inline bool PlaceCursor(POINT at, DWORD timeoutMs = 30000, const std::function<void()>& pump = {}) {
  // Past Wine's 100 ms in which a read answers from the server's copy.
  constexpr ULONGLONG kServerCopyMs = 150;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (!SetCursorPos(at.x, at.y)) return false;
    const ULONGLONG set = GetTickCount64();
    while (GetTickCount64() - set < kServerCopyMs) {
      if (pump) {
        pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      } else {
        Sleep(10);
      }
    }
    POINT p{};
    if (!GetCursorPos(&p)) return false;
    if (p.x == at.x && p.y == at.y) return true;
    if (GetTickCount64() >= deadline) {
      std::printf("PlaceCursor: the cursor stays at %ld,%ld, not at %ld,%ld\n", p.x, p.y, at.x, at.y);
      std::fflush(stdout);
      return false;
    }
    SetCursorPos(p.x, p.y);
  }
}

}  // namespace quorvex::test
