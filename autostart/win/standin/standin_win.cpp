// A stand-in for the programs the launcher carries and the watcher starts.
// Without arguments it leaves "<its own path>.started" and ends (the main
// program's place). "--ignore-stop" plays a watcher that will not stop: it
// opens the watcher's window and ignores the stop message until the given
// number of milliseconds has passed. "--late-stop" plays a watcher busy with a
// start: it opens the watcher's window, reads no message for the given number
// of milliseconds, then ends at the stop message. "--crash <folder>" installs the crash-dump
// filter for that folder and then faults.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "autostart/logic/autostart_names.h"
#include "core/crash_dump.h"

namespace {

std::wstring OwnPath() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return path;
}

LRESULT CALLBACK IgnoringWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) return 0;  // not stopping
  if (message == WM_TIMER) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK LateWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int StopLate(HINSTANCE instance, DWORD busyMs) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = LateWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = reinterpret_cast<const wchar_t*>(quorvex::autostart::kAutoServiceWndClass);
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 2;
  Sleep(busyMs);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

int IgnoreStop(HINSTANCE instance, UINT lifetimeMs) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = IgnoringWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = reinterpret_cast<const wchar_t*>(quorvex::autostart::kAutoServiceWndClass);
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 2;
  SetTimer(window, 1, lifetimeMs, nullptr);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc >= 3 && std::wcscmp(argv[1], L"--ignore-stop") == 0) {
    return IgnoreStop(instance, static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"--late-stop") == 0) {
    return StopLate(instance, static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"--crash") == 0) {
    static std::wstring folder = argv[2];
    quorvex::InstallCrashDumpFilter(folder.c_str());
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 3;
  }
  HANDLE marker = CreateFileW((OwnPath() + L".started").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  return 0;
}
