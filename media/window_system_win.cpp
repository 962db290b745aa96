/*
 * Implements IWindowSystem on Windows with EnumWindows and user32 calls. It also supplies the
 * geometry helpers for touches and the cursor. Cloaking and frame bounds come from the
 * compositor's window attribute, which is read through a function found at run time.
 * MapPointToShareWindow and GetCursorPosInShareWindow both clip the shared window's frame to the
 * screen or to its monitor's work area before mapping, so a picture point and the cursor are
 * placed by the same rule.
 */
#include <windows.h>
#include <dwmapi.h>

#include <string>

#include "core/win_util.h"
#include "media/window_share.h"
#include "media/window_share_win.h"

namespace quorvex {
namespace {

#ifndef DWMWA_CLOAKED
constexpr DWORD kDwmCloaked = 14;
#else
constexpr DWORD kDwmCloaked = DWMWA_CLOAKED;
#endif
constexpr DWORD kDwmExtendedFrameBounds = 9;

// dwmapi is looked up at run time: the program still starts where the
// compositor's library is missing. From the system folder only: the viewer
// folder is the DLL folder once a viewer has opened.
HRESULT DwmAttribute(HWND hWnd, DWORD attribute, void* pValue, DWORD size) {
  // The static lambda runs once, the library stays loaded, and when the library or its export is
  // missing every call returns E_NOTIMPL. Callers then see failure: IsWindowCloaked gives false,
  // and GetWindowFrameRect falls back to GetWindowRect.
  static const auto fn = [] {
    using Fn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
    HMODULE dwm = LoadSystemLibrary(L"dwmapi.dll");
    return dwm != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmGetWindowAttribute")))
                          : nullptr;
  }();
  return fn != nullptr ? fn(hWnd, attribute, pValue, size) : E_NOTIMPL;
}

ScreenRect ToScreenRect(const RECT& r) { return ScreenRect{r.left, r.top, r.right, r.bottom}; }

// The count excludes the terminator, so at most 511 characters come back; zero or an error gives
// an empty string. The cast relies on wchar_t being 16 bits on Windows.
std::u16string WindowText(HWND hWnd) {
  wchar_t buffer[512];
  const int n = GetWindowTextW(hWnd, buffer, 512);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(n > 0 ? n : 0));
}

std::u16string ModulePath(HWND hWnd) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetWindowModuleFileNameW(hWnd, buffer, MAX_PATH);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

std::u16string ClassName(HWND hWnd) {
  wchar_t buffer[256];
  const int n = GetClassNameW(hWnd, buffer, 256);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(n > 0 ? n : 0));
}

// Returning TRUE keeps EnumWindows going, so every top-level window gets an entry and the filters
// decide later.
BOOL CALLBACK CollectWindow(HWND hWnd, LPARAM lParam) {
  auto* list = reinterpret_cast<std::vector<WindowFacts>*>(lParam);
  WindowFacts f;
  f.hWnd = hWnd;
  DWORD pid = 0;
  GetWindowThreadProcessId(hWnd, &pid);
  f.bOwnProcess = pid == GetCurrentProcessId();
  const LONG_PTR style = GetWindowLongPtrW(hWnd, GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(hWnd, GWL_EXSTYLE);
  f.bOwned = GetWindow(hWnd, GW_OWNER) != nullptr;
  f.bAppWindow = (exStyle & WS_EX_APPWINDOW) != 0;
  f.bToolWindow = (exStyle & WS_EX_TOOLWINDOW) != 0;
  f.bVisible = (style & WS_VISIBLE) != 0;
  f.bMinimized = IsIconic(hWnd) != FALSE;
  f.bCloaked = IsWindowCloaked(hWnd);
  RECT r{};
  // If this fails the rectangle stays all zero, which fails the 4-pixel test of both filters.
  GetWindowRect(hWnd, &r);
  f.rect = ToScreenRect(r);
  // Texts only for windows that can make it into a list.
  if (f.bVisible && !f.bOwnProcess && !f.bToolWindow) {
    f.title = WindowText(hWnd);
    f.modulePath = ModulePath(hWnd);
    f.className = ClassName(hWnd);
  }
  list->push_back(std::move(f));
  return TRUE;
}

class CWinWindowSystem final : public IWindowSystem {
 public:
  std::vector<WindowFacts> ListTopLevelWindows() override {
    std::vector<WindowFacts> list;
    EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&list));
    return list;
  }
  WindowHandle DesktopWindow() override { return GetDesktopWindow(); }
  bool IsWindow(WindowHandle hWnd) override { return ::IsWindow(static_cast<HWND>(hWnd)) != FALSE; }
  bool IsMinimized(WindowHandle hWnd) override { return IsIconic(static_cast<HWND>(hWnd)) != FALSE; }
  bool Restore(WindowHandle hWnd) override { return ShowWindow(static_cast<HWND>(hWnd), SW_RESTORE) != FALSE; }
  void PostRestoreCommand(WindowHandle hWnd) override {
    PostMessageW(static_cast<HWND>(hWnd), WM_SYSCOMMAND, SC_RESTORE, 0);
  }
  void BringToForeground(WindowHandle hWnd) override { SetForegroundWindow(static_cast<HWND>(hWnd)); }
  void PostShareWindowLost(WindowHandle hMainDialog) override {
    PostMessageW(static_cast<HWND>(hMainDialog), WM_SHARE_WINDOW_LOST, 0, 0);
  }
};

// The shared window's visible part: its frame within the work area of the
// monitor of rc, or within rc itself.
RECT VisiblePart(HWND hWnd, const RECT& rc, bool bUseWholeRect) {
  RECT area = rc;
  if (!bUseWholeRect) GetMonitorWorkArea(&area, rc);
  RECT frame{};
  RECT visible{};
  if (!GetWindowFrameRect(hWnd, &frame) || !IntersectRect(&visible, &area, &frame)) return RECT{};
  return visible;
}

}  // namespace

IWindowSystem& PlatformWindowSystem() {
  static CWinWindowSystem ws;
  return ws;
}

bool IsWindowCloaked(HWND hWnd) {
  DWORD cloaked = 0;
  // Counts as cloaked only when the query succeeds and returns nonzero.
  return SUCCEEDED(DwmAttribute(hWnd, kDwmCloaked, &cloaked, sizeof cloaked)) && cloaked != 0;
}

BOOL GetWindowFrameRect(HWND hWnd, RECT* pRect) {
  // Checked first so that a closed handle yields FALSE instead of a stale rectangle.
  if (!::IsWindow(hWnd)) return FALSE;
  if (SUCCEEDED(DwmAttribute(hWnd, kDwmExtendedFrameBounds, pRect, sizeof *pRect))) return TRUE;
  return GetWindowRect(hWnd, pRect);
}

void GetMonitorWorkArea(RECT* pOut, const RECT& rc) {
  *pOut = rc;
  HMONITOR monitor = MonitorFromRect(&rc, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) *pOut = info.rcWork;
}

BOOL MapPointToShareWindow(const RECT& rcScreen, POINT* pPoint) {
  HWND shared = static_cast<HWND>(g_hShareWindow.load());
  if (shared == nullptr || pPoint == nullptr) return FALSE;
  RECT work{};
  GetMonitorWorkArea(&work, rcScreen);
  RECT frame{};
  // On this and the earlier FALSE returns the point is left untouched; past here MapShareTouch's
  // result, including (-1, -1), is written back.
  if (!GetWindowFrameRect(shared, &frame)) return FALSE;
  int x = pPoint->x;
  int y = pPoint->y;
  // The same rectangle the picture was laid out against.
  const bool ok = MapShareTouch(ToScreenRect(rcScreen), ToScreenRect(work), ToScreenRect(frame),
                                g_bShareWindowImageOk.load() != 0, &x, &y);
  pPoint->x = x;
  pPoint->y = y;
  return ok ? TRUE : FALSE;
}

BOOL GetCursorPosInShareWindow(const RECT& rcPicture, POINT* pPoint, BOOL bUseScreenRect) {
  if (pPoint == nullptr) return FALSE;
  // Set before any check, so every FALSE after a non-null pPoint leaves (0xFFFF, 0xFFFF) in the
  // point.
  pPoint->x = 0xFFFF;
  pPoint->y = 0xFFFF;
  HWND shared = static_cast<HWND>(g_hShareWindow.load());
  if (shared == nullptr) return FALSE;
  const RECT visible = VisiblePart(shared, rcPicture, bUseScreenRect != FALSE);
  POINT cursor{};
  if (IsRectEmpty(&visible) || !GetCursorPos(&cursor)) return FALSE;
  int x = 0;
  int y = 0;
  // The picture's size is taken from rcPicture, so the cursor is scaled from the visible part onto
  // that width and height.
  if (!MapCursorToPicture(rcPicture.right - rcPicture.left, rcPicture.bottom - rcPicture.top, ToScreenRect(visible),
                          cursor.x, cursor.y, &x, &y)) {
    return FALSE;
  }
  pPoint->x = x;
  pPoint->y = y;
  return TRUE;
}

}  // namespace quorvex
