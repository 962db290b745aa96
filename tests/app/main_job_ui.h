// The main job driver's window side: finds a unit's entry in the device list
// by the entry's control ids, clicks it as a user would, and pictures a window.
#pragma once

#include <windows.h>

#include <string>

#include "main_window_wait.h"

namespace quorvex::test {

constexpr int kEntryName = 1009;     // the entry's room-name label
constexpr int kEntryAddress = 1010;  // its address label
constexpr int kEntryConnect = 1006;  // its Connect button
constexpr int kListCancel = 1026;    // the list's Cancel, shown while it searches

inline std::wstring TextOf(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// The visible Connect button of the entry that names the unit (by room name
// or by address) anywhere below the main window.
struct EntrySearch {
  std::wstring room, address;
  HWND button = nullptr;
};

inline BOOL CALLBACK VisitEntry(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<EntrySearch*>(param);
  HWND connect = GetDlgItem(w, kEntryConnect);
  HWND name = GetDlgItem(w, kEntryName);
  HWND address = GetDlgItem(w, kEntryAddress);
  if (connect && name && IsWindowVisible(connect) &&
      (TextOf(name) == s->room || (address && TextOf(address) == s->address))) {
    s->button = connect;
    return FALSE;
  }
  return TRUE;
}

inline HWND FindConnectButton(HWND main, const std::wstring& room, const std::wstring& address) {
  EntrySearch s{room, address, nullptr};
  EnumChildWindows(main, VisitEntry, reinterpret_cast<LPARAM>(&s));
  return s.button;
}

// True while the list shows its search (its own Cancel button is visible;
// the settings pane has a check box of the same id).
inline bool ListSearching(HWND main) {
  HWND list = DeviceListPaneOf(main);
  HWND cancel = list != nullptr ? GetDlgItem(list, kListCancel) : nullptr;
  return cancel != nullptr && IsWindowVisible(cancel);
}

// What the list shows, for a failure message: each entry's name, address and
// whether its Connect button is visible.
inline BOOL CALLBACK DescribeEntry(HWND w, LPARAM param) {
  HWND connect = GetDlgItem(w, kEntryConnect);
  HWND name = GetDlgItem(w, kEntryName);
  if (connect && name) {
    auto* out = reinterpret_cast<std::wstring*>(param);
    HWND address = GetDlgItem(w, kEntryAddress);
    *out += L"[" + TextOf(name) + L" | " + (address ? TextOf(address) : L"") +
            (IsWindowVisible(connect) ? L" | shown]" : L" | hidden]");
  }
  return TRUE;
}

inline std::wstring DescribeEntries(HWND main) {
  std::wstring out;
  EnumChildWindows(main, DescribeEntry, reinterpret_cast<LPARAM>(&out));
  return out.empty() ? L"no entries" : out;
}

// A left click at the button's centre through the input queue, as from the mouse.
inline void ClickAsUser(HWND button) {
  RECT r{};
  GetWindowRect(button, &r);
  SetForegroundWindow(GetAncestor(button, GA_ROOT));
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  SetCursorPos(x, y);
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  INPUT in[3] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = static_cast<LONG>((x - vx) * 65535LL / (vw - 1));
    i.mi.dy = static_cast<LONG>((y - vy) * 65535LL / (vh - 1));
  }
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  SendInput(3, in, sizeof(INPUT));
}

// The main window as it is on the screen, as a 24-bit BMP.
inline bool SaveWindowPicture(HWND w, const std::wstring& path) {
  RECT r{};
  if (!GetWindowRect(w, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  bool ok = false;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD n = 0;
    ok = WriteFile(f, &fh, sizeof fh, &n, nullptr) && WriteFile(f, &bi.bmiHeader, sizeof bi.bmiHeader, &n, nullptr) &&
         WriteFile(f, bits, size, &n, nullptr);
    CloseHandle(f);
  }
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace quorvex::test
