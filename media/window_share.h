// Sharing one application window instead of a whole screen: the shared
// window's process-wide state, the list of windows that can be shared, the
// windows the magnifier hides, and the watch that ends the share when the
// shared window goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/video_geometry.h"

namespace quorvex {

// A window handle as the platform gives it (HWND on Windows).
using WindowHandle = void*;

// The application window shared instead of a whole screen; null while a
// screen is shared. Written by the share toolbar, cleared by EndWindowShare.
extern std::atomic<WindowHandle> g_hShareWindow;
// 1 while the shared window's own image is available (laid out against the
// whole screen), 0 while it is copied from the screen (against the work area).
extern std::atomic<int> g_bShareWindowImageOk;

// The main dialog's window, target of WM_SHARE_WINDOW_LOST.
void SetMainDialogWindow(WindowHandle hWnd);
WindowHandle GetMainDialogWindow();

constexpr unsigned WM_SHARE_WINDOW_LOST = 31192;
constexpr unsigned WM_UPDATE_FILTER_LIST = 31193;
constexpr unsigned TIMER_SHARE_WINDOW_WATCH = 20055;
constexpr int kShareWindowWatchMs = 500;
// The magnifier takes at most this many windows to hide.
constexpr std::size_t kMaxMagnifierExcludes = 24;
constexpr std::size_t kMaxShareTitleChars = 60;

// What the window list needs to know about one top-level window.
struct WindowFacts {
  WindowHandle hWnd = nullptr;
  bool bOwnProcess = false;
  bool bOwned = false;       // has an owner window
  bool bAppWindow = false;   // WS_EX_APPWINDOW
  bool bToolWindow = false;  // WS_EX_TOOLWINDOW
  bool bVisible = false;     // WS_VISIBLE
  bool bCloaked = false;     // hidden by the compositor (suspended store apps)
  bool bMinimized = false;
  ScreenRect rect;
  std::u16string title;
  std::u16string modulePath;
  std::u16string className;
};

// One entry of the share-window list; copies share the menu image.
struct CWindowEntry {
  std::u16string strTitle;
  std::u16string strModulePath;
  std::u16string strClassName;
  WindowHandle hWnd = nullptr;
  ScreenRect rcWindow;
  int nMenuId = 0;
  std::shared_ptr<void> pImage;
};

// A window the user may pick: titled, not ours, not an owned window (unless
// it asks to be an app window), not a tool window, visible, not cloaked,
// wider and higher than 4 pixels.
bool AcceptShareWindow(const WindowFacts& w);
// A window the magnifier must hide: visible, not cloaked, not minimised,
// wider and higher than 4 pixels.
bool AcceptFilterWindow(const WindowFacts& w);
// The list's text for a window: its title cut to 60 characters and "...",
// or its module path and class name when it has no title.
std::u16string ShareWindowTitle(const WindowFacts& w);

// What the shared window's picture is laid out against: the whole shared
// screen while the window's own image is available, else the work area of
// its monitor (the window copied from the screen). The picture, the cursor
// and the base unit's touches all go through this one rectangle.
ScreenRect ShareLayoutArea(const ScreenRect& rcScreen, const ScreenRect& rcWorkArea, bool bImageOk);
// A touch at (x, y) of the shared picture (the shared screen's size) mapped
// back onto the shared window whose frame is rcFrame. False and (-1, -1)
// outside the fitted picture; false and the point unchanged when nothing of
// the window is visible.
bool MapShareTouch(const ScreenRect& rcScreen, const ScreenRect& rcWorkArea, const ScreenRect& rcFrame, bool bImageOk,
                   int* pX, int* pY);

// The window system calls behind the list, the watch and the share's end;
// faked in tests.
class IWindowSystem {
 public:
  virtual ~IWindowSystem() = default;
  // Top-level windows in z-order (EnumWindows order).
  virtual std::vector<WindowFacts> ListTopLevelWindows() = 0;
  virtual WindowHandle DesktopWindow() = 0;
  virtual bool IsWindow(WindowHandle hWnd) = 0;
  virtual bool IsMinimized(WindowHandle hWnd) = 0;
  // ShowWindow with the restore command; its result.
  virtual bool Restore(WindowHandle hWnd) = 0;
  virtual void PostRestoreCommand(WindowHandle hWnd) = 0;
  virtual void BringToForeground(WindowHandle hWnd) = 0;
  virtual void PostShareWindowLost(WindowHandle hMainDialog) = 0;
};

IWindowSystem& PlatformWindowSystem();

// Ends a window share: clears g_hShareWindow in one exchange and gives the
// window back to the user (restored when minimised, in front).
void EndWindowShare(IWindowSystem& ws);
// The desktop entry first, then every window the user may pick.
std::vector<CWindowEntry> BuildShareWindowList(IWindowSystem& ws, const std::u16string& desktopTitle);
// The windows to hide from the magnifier, without the target.
std::vector<WindowHandle> GetFilterWindowList(IWindowSystem& ws, WindowHandle target);

// Watches the shared window from a thread of its own every 500 ms; when it
// no longer exists, tells the main dialog (WM_SHARE_WINDOW_LOST) and ends
// the window share. A thread that owns its wait works whichever thread
// asks for the watch, where a timer on the main dialog's window could only
// be set from the thread that owns that window.
class CShareWindowWatch {
 public:
  explicit CShareWindowWatch(IWindowSystem& ws, int nIntervalMs = kShareWindowWatchMs)
      : m_ws(ws), m_nIntervalMs(nIntervalMs) {}
  ~CShareWindowWatch() { Stop(); }
  CShareWindowWatch(const CShareWindowWatch&) = delete;
  CShareWindowWatch& operator=(const CShareWindowWatch&) = delete;

  void Start();
  void Stop();
  bool IsRunning() const { return m_thread.joinable(); }
  // One check, as the thread makes it; true when the share was ended.
  bool CheckOnce();

 private:
  void Run();

  IWindowSystem& m_ws;
  const int m_nIntervalMs;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_bStop = false;
};

}  // namespace quorvex
