/*
 * Keeps the process-wide window-share state and builds on IWindowSystem, so the same logic runs
 * against the real window system or a fake. The share list is built from ListTopLevelWindows
 * through the AcceptShareWindow and ShareWindowTitle filters. Touches are mapped through the same
 * layout area that ShareLayoutArea picks for the picture. CShareWindowWatch polls g_hShareWindow
 * on its own thread and, once the handle is no longer a window, calls EndWindowShare before
 * posting WM_SHARE_WINDOW_LOST.
 */
#include "media/window_share.h"

#include "core/log.h"

namespace quorvex {

std::atomic<WindowHandle> g_hShareWindow{nullptr};
std::atomic<int> g_bShareWindowImageOk{1};

namespace {
// Atomic because the watch thread reads it while the dialog's thread sets it; other files reach it
// only through the two functions below.
std::atomic<WindowHandle> g_hMainDialog{nullptr};
}  // namespace

void SetMainDialogWindow(WindowHandle hWnd) { g_hMainDialog.store(hWnd); }
WindowHandle GetMainDialogWindow() { return g_hMainDialog.load(); }

bool AcceptShareWindow(const WindowFacts& w) {
  if (w.bOwnProcess) return false;
  // A window without a title is no window a user would know by name (the
  // task bar, hidden helpers): its class name would stand in the list.
  if (w.title.find_first_not_of(u" \t") == std::u16string::npos) return false;
  if (w.bOwned && !w.bAppWindow) return false;
  if (w.bToolWindow || !w.bVisible || w.bCloaked) return false;
  // Both sides must exceed 4 pixels, so a 5 x 5 window passes and a 4 x 100 one does not.
  return w.rect.Width() > 4 && w.rect.Height() > 4;
}

bool AcceptFilterWindow(const WindowFacts& w) {
  if (!w.bVisible || w.bCloaked || w.bMinimized) return false;
  return w.rect.Width() > 4 && w.rect.Height() > 4;
}

std::u16string ShareWindowTitle(const WindowFacts& w) {
  if (w.title.empty()) return w.modulePath + w.className;
  // A 75-character title becomes its first 60 characters plus "...", which is 63 in all.
  if (w.title.size() > kMaxShareTitleChars) return w.title.substr(0, kMaxShareTitleChars) + u"...";
  return w.title;
}

ScreenRect ShareLayoutArea(const ScreenRect& rcScreen, const ScreenRect& rcWorkArea, bool bImageOk) {
  return bImageOk ? rcScreen : rcWorkArea;
}

bool MapShareTouch(const ScreenRect& rcScreen, const ScreenRect& rcWorkArea, const ScreenRect& rcFrame, bool bImageOk,
                   int* pX, int* pY) {
  // With bImageOk false the frame is clipped to the work area, so a window reaching under the task
  // bar maps only its part above it.
  const ScreenRect visible = IntersectRects(ShareLayoutArea(rcScreen, rcWorkArea, bImageOk), rcFrame);
  return MapPicturePointToWindow(rcScreen.Width(), rcScreen.Height(), visible, pX, pY);
}

void EndWindowShare(IWindowSystem& ws) {
  // The exchange lets exactly one caller get the old handle, so the watch thread and the dialog
  // ending the share together restore the window once.
  WindowHandle old = g_hShareWindow.exchange(nullptr);
  if (old == nullptr || !ws.IsWindow(old)) return;
  // When the direct restore reports false, the restore is posted as a system command instead.
  if (ws.IsMinimized(old) && !ws.Restore(old)) ws.PostRestoreCommand(old);
  ws.BringToForeground(old);
}

std::vector<CWindowEntry> BuildShareWindowList(IWindowSystem& ws, const std::u16string& desktopTitle) {
  std::vector<CWindowEntry> list;
  CWindowEntry desktop;
  desktop.strTitle = desktopTitle;
  desktop.hWnd = ws.DesktopWindow();
  // The desktop entry is always first, even when no window is accepted; the windows that follow
  // keep z-order.
  list.push_back(desktop);
  for (const WindowFacts& w : ws.ListTopLevelWindows()) {
    if (!AcceptShareWindow(w)) continue;
    CWindowEntry e;
    e.strTitle = ShareWindowTitle(w);
    e.strModulePath = w.modulePath;
    e.strClassName = w.className;
    e.hWnd = w.hWnd;
    e.rcWindow = w.rect;
    list.push_back(e);
  }
  return list;
}

std::vector<WindowHandle> GetFilterWindowList(IWindowSystem& ws, WindowHandle target) {
  std::vector<WindowHandle> list;
  for (const WindowFacts& w : ws.ListTopLevelWindows()) {
    if (w.hWnd != target && AcceptFilterWindow(w)) list.push_back(w.hWnd);
  }
  return list;
}

void CShareWindowWatch::Start() {
  if (m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Cleared before the thread exists, so a flag left by an earlier Stop does not make the new
    // thread quit at once.
    m_bStop = false;
  }
  m_thread = std::thread(&CShareWindowWatch::Run, this);
}

void CShareWindowWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = true;
  }
  // Setting the flag under the lock before notifying means the predicate wait cannot miss it.
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CShareWindowWatch::CheckOnce() {
  WindowHandle shared = g_hShareWindow.load();
  if (shared == nullptr || m_ws.IsWindow(shared)) return false;
  LogPrint(LOG_SCREEN, "shared window closed");
  // Ended before the main dialog hears of it: its handler finds no window
  // shared any more.
  EndWindowShare(m_ws);
  WindowHandle main = GetMainDialogWindow();
  if (main != nullptr) m_ws.PostShareWindowLost(main);
  return true;
}

void CShareWindowWatch::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_bStop) {
    // The first check comes one interval after Start, not at once; the predicate ends the wait
    // early on Stop.
    m_wake.wait_for(lock, std::chrono::milliseconds(m_nIntervalMs), [this] { return m_bStop; });
    if (m_bStop) break;
    // The lock is dropped around the check so Stop can set the flag and wait in join while a check
    // runs.
    lock.unlock();
    CheckOnce();
    lock.lock();
  }
}

}  // namespace quorvex
