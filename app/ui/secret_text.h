// Window text helpers, also for fields that hold a password or a key, and the
// wait cursor for the length of a blocking step.
#pragma once

#include <windows.h>

#include <string>

namespace quorvex::ui {

// The window's text (empty when it has none).
std::wstring WindowText(HWND wnd);
// Overwrites the string's whole buffer, then empties it.
void WipeText(std::wstring* text);
// Overwrites the edit's own buffer before emptying it.
void WipeEdit(HWND edit);
// Moves a secret from one edit to the other (masked and plain twins), shows
// the second, and leaves no copy in the first or in between.
void MoveSecretText(HWND from, HWND to);

// The wait cursor while it lives, the previous one afterwards.
class WaitCursor {
 public:
  WaitCursor() : m_old(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { ::SetCursor(m_old); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR m_old;
};

}  // namespace quorvex::ui
