// The extended screen's system side: the virtual-display driver's device,
// the display topology, and the Win+P keyboard hook on its own thread.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_messages.h"
#include "app/panes/extended_screen.h"
#include "core/log.h"
#include "link/device_manager/device_manage.h"
#include "media/display_config.h"

namespace quorvex::app {

// ---- The driver's device ----

bool CVirtualDisplayDevice::Open() {
  // Opening twice is harmless: a handle that is already open is kept and reported as success.
  if (IsOpen()) return true;
  // Share mode 0 opens the device exclusively, so another open of the same path fails until Close
  // releases it.
  m_hDevice = ::CreateFileA(kVirtualDisplayDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpen()) {
    LogPrint(LOG_CONFIG, "virtual display device not opened (%lu)", ::GetLastError());
    return false;
  }
  return true;
}

void CVirtualDisplayDevice::Close() {
  // Resetting the handle afterwards turns a repeated Close into a no-op and makes IsOpen report
  // false.
  if (IsOpen()) ::CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
}

// Sends the code with input only and no output buffer; lastError must be non-null and receives 0
// on success, else the system's error.
bool CVirtualDisplayDevice::Control(std::uint32_t code, const void* input, std::size_t length,
                                    std::uint32_t* lastError) {
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(m_hDevice, code, const_cast<void*>(input), static_cast<DWORD>(length), nullptr, 0,
                                    &returned, nullptr);
  *lastError = ok ? 0 : ::GetLastError();
  return ok != FALSE;
}

LocalDate CVirtualDisplayDevice::Today() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return LocalDate{t.wYear, t.wMonth, t.wDay};
}

// ---- The display topology ----

int CDisplayTopology::ScreenCount() {
  ScreenList list;
  CDisplayHelper::Instance().GetScreenList(&list);
  return list.Count();
}

// Sizes are asked for all paths, which covers the smaller current set. On return, paths holds the
// count QueryDisplayConfig actually filled, and id holds the current topology (internal, clone,
// extend or external).
bool CDisplayTopology::QueryTopology(int* topology, int* pathCount) {
  UINT32 paths = 0;
  UINT32 modes = 0;
  if (::GetDisplayConfigBufferSizes(QDC_ALL_PATHS, &paths, &modes) != ERROR_SUCCESS) return false;
  std::vector<DISPLAYCONFIG_PATH_INFO> pathInfo(paths);
  std::vector<DISPLAYCONFIG_MODE_INFO> modeInfo(modes);
  DISPLAYCONFIG_TOPOLOGY_ID id = DISPLAYCONFIG_TOPOLOGY_INTERNAL;
  if (::QueryDisplayConfig(QDC_DATABASE_CURRENT, &paths, pathInfo.data(), &modes, modeInfo.data(), &id) !=
      ERROR_SUCCESS) {
    return false;
  }
  *topology = static_cast<int>(id);
  *pathCount = static_cast<int>(paths);
  return true;
}

bool CDisplayTopology::SetTopology(int topology) {
  // The SDC topology flags share their values with DISPLAYCONFIG_TOPOLOGY_ID, so a value read by
  // QueryTopology can be applied back; with no path arrays given, the system takes the layout from
  // its persistent database.
  return ::SetDisplayConfig(0, nullptr, 0, nullptr, static_cast<UINT32>(topology) | SDC_APPLY) == ERROR_SUCCESS;
}

// ---- The Win+P keyboard hook ----

namespace {

// The window that receives the toggle, or null when none; it is written under g_hookLock and read
// without the lock by the hook.
std::atomic<HWND> g_hookTarget{nullptr};
std::mutex g_hookLock;
std::thread g_hookThread;
// The thread stores this itself before it signals ready, so by the time Install returns, Remove
// can post WM_QUIT to it.
std::atomic<DWORD> g_hookThreadId{0};

// The system's key state, not a record of the events this hook saw: a
// key-up on another desktop (the lock screen) never reaches the hook.
bool WindowsKeyDown() {
  // The high bit 0x8000 of GetAsyncKeyState means the key is down at this moment.
  return (::GetAsyncKeyState(VK_LWIN) & 0x8000) != 0 || (::GetAsyncKeyState(VK_RWIN) & 0x8000) != 0;
}

// A low-level hook runs on the thread that installed it, and that thread must pump messages for
// the hook to be called. installed is written before ready is set, so the starter may read it once
// its wait ends.
void HookThread(HANDLE ready, bool* installed) {
  HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHookProc, ::GetModuleHandleW(nullptr), 0);
  *installed = hook != nullptr;
  // The message queue exists before the starter may post WM_QUIT.
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ::SetEvent(ready);
  if (hook == nullptr) return;
  // GetMessage returns 0 on the WM_QUIT that Remove posts, and -1 on error; either one ends the
  // loop, and the hook is then removed.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  ::UnhookWindowsHookEx(hook);
}

}  // namespace

LRESULT CALLBACK KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    if (key->vkCode == 'P' && WindowsKeyDown()) {
      HWND target = g_hookTarget.load();
      // Posting rather than sending lets the hook return at once; CallNextHookEx below passes
      // every event on, so no key is ever swallowed.
      if (target != nullptr) ::PostMessageW(target, WM_MAIN_EVENT, 0, EVT_TOGGLE_EXTEND);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

bool InstallExtendKeyboardHook(HWND mainWindow) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hookTarget.store(mainWindow);
  // If the thread already runs, a second call only retargets the window. Otherwise the call blocks
  // until the new thread reports whether the hook went in.
  if (g_hookThread.joinable()) return true;
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) return false;
  bool installed = false;
  g_hookThread = std::thread([ready, &installed] {
    g_hookThreadId.store(::GetCurrentThreadId());
    HookThread(ready, &installed);
  });
  ::WaitForSingleObject(ready, INFINITE);
  ::CloseHandle(ready);
  if (!installed) {
    // The thread has already ended, so the join returns promptly; clearing the target means a
    // later call starts over.
    g_hookThread.join();
    g_hookTarget.store(nullptr);
    LogPrint(LOG_CONFIG, "keyboard hook not installed");
    return false;
  }
  return true;
}

void RemoveExtendKeyboardHook() {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hookTarget.store(nullptr);
  if (!g_hookThread.joinable()) return;
  ::PostThreadMessageW(g_hookThreadId.load(), WM_QUIT, 0, 0);
  // After the join the thread is no longer joinable, so a later Install starts a fresh one.
  g_hookThread.join();
}

}  // namespace quorvex::app
