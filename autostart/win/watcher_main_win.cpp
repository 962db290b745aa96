// The dongle watcher: a hidden window whose timers and raw-input device
// notifications drive the watcher's state machine, on this one thread.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <mutex>

#include "autostart/logic/autostart_names.h"
#include "autostart/win/autostart_win.h"
#include "autostart/win/watcher_platform.h"
#include "core/code_trust.h"
#include "core/crash_dump.h"
#include "core/text.h"
#include "core/usb_handles.h"
#include "core/win_util.h"
#include "quorvex/build_settings.h"

namespace quorvex::autostart {
namespace {

constexpr UINT_PTR IDT_POLL_DONGLE = 1133;
constexpr UINT_PTR IDT_CLOSE_USB_HANDLES = 1134;
constexpr UINT kTimerMs = 200;

struct WatcherProcess {
  WatcherPlatform& platform = GetWatcherPlatform();
  // Programs carried by the dongle start only when signed by our publisher.
  std::unique_ptr<ICodeTrust> trust = MakeSystemCodeTrust(Utf8ToWide(settings::CODE_PUBLISHER));
  CDongleWatcher watcher{*platform.system, *platform.storage, *trust, LocalAppDataFolder() + kProductFolderName};
  std::mutex lock;  // held around every event the state machine handles
};
WatcherProcess* g_watcher = nullptr;
HWND g_window = nullptr;
bool g_handling = false;  // GUI thread only
// An arrival or removal that came in while an event was being handled.
constexpr UINT WM_DEFERRED_DONGLE_EVENT = WM_APP + 41;

void HandleLocked(DongleEvent mode, std::uint16_t productId) {
  // Starting a program can pump this thread's messages: an event that arrives
  // meanwhile must neither re-enter the state machine nor wait on the lock its
  // own thread holds. Polls come again in 200 ms; the others wait their turn.
  if (g_handling) {
    if (mode != DongleEvent::kPoll) {
      PostMessageW(g_window, WM_DEFERRED_DONGLE_EVENT, static_cast<WPARAM>(mode), productId);
    }
    return;
  }
  g_handling = true;
  {
    std::lock_guard<std::mutex> hold(g_watcher->lock);
    g_watcher->watcher.HandleDongleEvent(mode, productId);
  }
  g_handling = false;
}

void OnInputDeviceChange(WPARAM change, LPARAM device) {
  std::uint32_t vendorId = 0, productId32 = 0;
  bool ours = false;
  std::uint16_t productId = 0;
  if (g_watcher->platform.deviceIds(reinterpret_cast<HANDLE>(device), &vendorId, &productId32)) {
    productId = static_cast<std::uint16_t>(productId32);
    ours = IsTransmitterDevice(vendorId, productId32);
  }
  if (change == GIDC_ARRIVAL && ours) {
    HandleLocked(DongleEvent::kArrival, productId);
  } else if (change == GIDC_REMOVAL) {
    // A removed device can no longer be asked who it was: any touch-screen
    // digitizer leaving counts.
    HandleLocked(DongleEvent::kRemoval, productId);
  }
}

LRESULT CALLBACK WatcherWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_INPUT_DEVICE_CHANGE:
      OnInputDeviceChange(wParam, lParam);
      return 0;
    case WM_DEFERRED_DONGLE_EVENT:
      HandleLocked(static_cast<DongleEvent>(wParam), static_cast<std::uint16_t>(lParam));
      return 0;
    case WM_TIMER:
      if (wParam == IDT_POLL_DONGLE) {
        HandleLocked(DongleEvent::kPoll, kPidTransmitterC);
      } else if (wParam == IDT_CLOSE_USB_HANDLES) {
        KillTimer(window, IDT_CLOSE_USB_HANDLES);
        CloseFilesOnUsbDisk();
      }
      return 0;
    case WM_DESTROY:
      // The launcher posts this to stop us before it replaces our file.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int RegisterWatcherWindow(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WatcherWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = reinterpret_cast<const wchar_t*>(kAutoServiceWndClass);
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 0;
  g_window = window;
  SetTimer(window, IDT_POLL_DONGLE, kTimerMs, nullptr);
  SetTimer(window, IDT_CLOSE_USB_HANDLES, kTimerMs, nullptr);
  RAWINPUTDEVICE device{};
  device.usUsagePage = kDigitizerUsagePage;
  device.usUsage = kTouchScreenUsage;
  device.dwFlags = RIDEV_DEVNOTIFY;
  device.hwndTarget = window;
  // Without notifications the poll still finds the dongle's volume.
  RegisterRawInputDevices(&device, 1, sizeof device);
  return 1;
}

}  // namespace
}  // namespace quorvex::autostart

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace quorvex::autostart;
  quorvex::InstallCrashDumpFilter(L"log");

  HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(kAutoServiceMutex));
  // A mutex we may not even open belongs to another watcher as well.
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (mutex != nullptr) CloseHandle(mutex);
    return 0;
  }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

  static WatcherProcess process;
  g_watcher = &process;
  if (!RegisterWatcherWindow(instance)) return 0;

  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  // The mutex stays ours until the process ends.
  return static_cast<int>(msg.wParam);
}
