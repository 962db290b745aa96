// What the tests that drive the main program from outside share: its main
// window's class, finding that window by process and its controls, and the
// waits.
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

struct ControlSearch {
  int id;
  const wchar_t* text;  // null: any text
  HWND found;
};

// A plain callback: a lambda does not convert to the 32-bit build's stdcall.
inline BOOL CALLBACK MatchControlId(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<ControlSearch*>(param);
  if (GetDlgCtrlID(w) != s->id) return TRUE;
  if (s->text != nullptr) {
    wchar_t text[128] = {};
    GetWindowTextW(w, text, 128);
    if (lstrcmpW(text, s->text) != 0) return TRUE;
  }
  s->found = w;
  return FALSE;
}

// The first control below parent (at any depth) with the id, and the text
// when one is given (panes reuse ids), or null.
inline HWND FindControl(HWND parent, int id, const wchar_t* text = nullptr) {
  ControlSearch search{id, text, nullptr};
  EnumChildWindows(parent, MatchControlId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The device list's pane: the one that holds the connect pane with its
// address box (the list's own control ids recur in the settings pane).
inline HWND DeviceListPaneOf(HWND main) {
  HWND address = main != nullptr ? FindControl(main, 1042) : nullptr;
  return address != nullptr ? GetParent(GetParent(address)) : nullptr;
}

// Until the window's thread asks for messages again: it takes a sent message
// between two handlers, or inside one that waits on another thread's window
// (the tray's, under Wine). What it moves and resizes in one handler is seen
// half done from outside.
inline bool WindowThreadIdle(HWND w) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
}

}  // namespace quorvex::test
