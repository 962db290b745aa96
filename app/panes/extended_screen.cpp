#include "app/panes/extended_screen.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_messages.h"
#include "app/main_dlg.h"
#include "app/main_test_event.h"
#include "core/log.h"
#include "link/device_cmd.h"
#include "link/device_cmd_wire.h"
#include "link/device_manage.h"
#include "media/display_config.h"
#include "media/stream_config.h"

namespace quorvex::app {

// ---- The driver's device ----

bool CVirtualDisplayDevice::Open() {
  if (IsOpen()) return true;
  m_hDevice = ::CreateFileA(kVirtualDisplayDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpen()) {
    LogPrint(LOG_CONFIG, "virtual display device not opened (%lu)", ::GetLastError());
    return false;
  }
  return true;
}

void CVirtualDisplayDevice::Close() {
  if (IsOpen()) ::CloseHandle(m_hDevice);
  m_hDevice = INVALID_HANDLE_VALUE;
}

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
  return ::SetDisplayConfig(0, nullptr, 0, nullptr, static_cast<UINT32>(topology) | SDC_APPLY) == ERROR_SUCCESS;
}

// ---- CExtendedScreen ----

CExtendedScreen::CExtendedScreen(CMainDlg& main, ExtendedScreenPaneHooks hooks, std::unique_ptr<IVirtualDisplay> display,
                                 std::unique_ptr<IDisplayTopology> topology)
    : m_pDisplay(display ? std::move(display) : std::make_unique<CVirtualDisplayDevice>()),
      m_pTopology(topology ? std::move(topology) : std::make_unique<CDisplayTopology>()),
      m_host(*this, main, std::move(hooks)),
      m_logic(m_host, *m_pTopology, *m_pDisplay) {
  ::InitializeCriticalSection(&m_csPane);
}

CExtendedScreen::~CExtendedScreen() {
  Stop();
  ::DeleteCriticalSection(&m_csPane);
}

void CExtendedScreen::Start(HWND pane) {
  m_hPane = pane;
  if (m_host.OsVersionClass() != 1) ::SetTimer(m_hPane, kTimerTopologyPoll, 500, nullptr);
  InstallExtendKeyboardHook(m_host.MainWindow());
}

void CExtendedScreen::Stop() {
  if (m_hPane == nullptr) return;
  RemoveExtendKeyboardHook();
  ::KillTimer(m_hPane, kTimerTopologyPoll);
  ::KillTimer(m_hPane, kTimerRepaint);
  m_logic.Shutdown();
  m_hPane = nullptr;
}

bool CExtendedScreen::OnTimer(UINT_PTR id) {
  if (id == kTimerTopologyPoll) {
    QueryDisplayTopology(0);
    return true;
  }
  if (id == kTimerRepaint) {
    ::KillTimer(m_hPane, kTimerRepaint);
    m_host.RepaintPane();
    LogPrint(LOG_CONFIG, "extended screen invalidate");
    return true;
  }
  return false;
}

int CExtendedScreen::SetupExtendedScreen(int keep, int plug) {
  ::EnterCriticalSection(&m_csPane);
  const int result = m_logic.SetupExtendedScreen(keep, plug);
  ::LeaveCriticalSection(&m_csPane);
  return result;
}

void CExtendedScreen::PlugOutVirtualMonitor() { m_logic.PlugOutVirtualMonitor(); }
void CExtendedScreen::QueryDisplayTopology(int force) { m_logic.QueryDisplayTopology(force); }
void CExtendedScreen::RefreshVirtualMonitor() { m_logic.RefreshVirtualMonitor(); }

// ---- What the logic reaches in the program ----

HWND CExtendedScreen::Host::MainWindow() const { return m_main.MainWindowHandle(); }
int CExtendedScreen::Host::OsVersionClass() { return m_main.OsVersionClass(); }
bool CExtendedScreen::Host::DongleMode() { return m_main.DongleModeFlag() == 1; }
int CExtendedScreen::Host::MainDeviceStatus() { return m_main.MainDeviceStatus(); }
int CExtendedScreen::Host::ManagerDeviceStatus() { return CDeviceManage::Instance().m_nDeviceStatus.load(); }

void CExtendedScreen::Host::PostNeedDisplayDriver() {
  QV_TEST_EVENT("need display driver");
  m_main.PostMainEvent(EVT_NEED_DISPLAY_DRIVER, 0);
}

std::uint64_t CExtendedScreen::Host::MicrosecondsNow() {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart > 0
             ? static_cast<std::uint64_t>(now.QuadPart) * 1000000ULL / static_cast<std::uint64_t>(frequency.QuadPart)
             : 0;
}

void CExtendedScreen::Host::RestartTopologyPoll() {
  if (m_owner.m_hPane != nullptr) ::SetTimer(m_owner.m_hPane, kTimerTopologyPoll, 500, nullptr);
}

void CExtendedScreen::Host::ArmRepaintTimer() {
  if (m_owner.m_hPane != nullptr) ::SetTimer(m_owner.m_hPane, kTimerRepaint, 1200, nullptr);
}

void CExtendedScreen::Host::RepaintPane() {
  if (m_hooks.repaint) m_hooks.repaint();
}

bool CExtendedScreen::Host::SendTouchEnable(int touch) {
  std::uint8_t payload[32] = {};
  payload[0] = static_cast<std::uint8_t>(touch);
  return CDeviceCmdApi::WaitCmdResult(CMD_PC2TCR_SET_TOUCH_ENABLE, 1, payload, sizeof payload, nullptr, 2500) ==
         kCmdAccepted;
}

int CExtendedScreen::Host::StreamValue(int index) { return CStreamConfig::Instance().GetValue(index); }
void CExtendedScreen::Host::SetStreamValue(int value, int index) { CStreamConfig::Instance().SetValue(value, index); }
bool CExtendedScreen::Host::ManagerExtended() { return CDeviceManage::Instance().m_bExtendedScreen.load() != 0; }
void CExtendedScreen::Host::SetManagerExtended(bool on) { CDeviceManage::Instance().m_bExtendedScreen.store(on ? 1 : 0); }

void CExtendedScreen::Host::ResendDisplaySize() {
  CDeviceManage& dm = CDeviceManage::Instance();
  dm.SetDisplaySize(dm.m_bKeepAspect.load(), true, dm.m_nDstWidth.load(), dm.m_nDstHeight.load());
}

int CExtendedScreen::Host::ReselectScreen() { return m_main.ReselectScreen(); }
bool CExtendedScreen::Host::ExtendCheck() { return m_hooks.getExtendCheck ? m_hooks.getExtendCheck() : false; }
void CExtendedScreen::Host::SetExtendCheck(bool on) {
  if (m_hooks.setExtendCheck) m_hooks.setExtendCheck(on);
}
void CExtendedScreen::Host::SetRemoteLockCheck(bool on) {
  if (m_hooks.setRemoteLockCheck) m_hooks.setRemoteLockCheck(on);
}
void CExtendedScreen::Host::SetRemoteLockEnabled(bool enabled) {
  if (m_hooks.setRemoteLockEnabled) m_hooks.setRemoteLockEnabled(enabled);
}

// ---- The Win+P keyboard hook ----

namespace {

std::atomic<HWND> g_hookTarget{nullptr};
std::atomic<bool> g_leftWin{false}, g_rightWin{false};
std::mutex g_hookLock;
std::thread g_hookThread;
std::atomic<DWORD> g_hookThreadId{0};

bool WindowsKeyDown() {
  return g_leftWin.load() || g_rightWin.load() || (::GetAsyncKeyState(VK_LWIN) & 0x8000) != 0 ||
         (::GetAsyncKeyState(VK_RWIN) & 0x8000) != 0;
}

void HookThread(HANDLE ready, bool* installed) {
  HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHookProc, ::GetModuleHandleW(nullptr), 0);
  *installed = hook != nullptr;
  // The message queue exists before the starter may post WM_QUIT.
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ::SetEvent(ready);
  if (hook == nullptr) return;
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
    const bool down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
    if (key->vkCode == VK_LWIN) g_leftWin.store(down);
    if (key->vkCode == VK_RWIN) g_rightWin.store(down);
    if (key->vkCode == 'P' && WindowsKeyDown()) {
      HWND target = g_hookTarget.load();
      if (target != nullptr) ::PostMessageW(target, WM_MAIN_EVENT, 0, EVT_TOGGLE_EXTEND);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

bool InstallExtendKeyboardHook(HWND mainWindow) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hookTarget.store(mainWindow);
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
  g_hookThread.join();
  g_leftWin.store(false);
  g_rightWin.store(false);
}

}  // namespace quorvex::app
