// A stand-in for the base unit's viewer library: at each OpenWebSite it
// loads its runtime library and starts its viewer program by their bare
// names, as a real viewer may (so they are found only through the DLL folder
// and the current folder), shows a plain window with the given title and
// records the call in "stub-open.txt" beside itself; IsOpen says whether that
// window is up.
#include <windows.h>

#include <atomic>
#include <string>

#include "stub_record.h"

namespace {

std::atomic<HWND> g_window{nullptr};
HMODULE g_self = nullptr;

LRESULT CALLBACK StubProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    g_window.store(nullptr);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

struct WindowStart {
  std::wstring title;
  int width;
  int height;
  HANDLE ready;
};

DWORD WINAPI WindowThread(void* param) {
  auto* start = static_cast<WindowStart*>(param);
  WNDCLASSW wc{};
  wc.lpfnWndProc = StubProc;
  wc.hInstance = g_self;
  wc.lpszClassName = L"QuorvexStubViewer";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, start->title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                start->width / 4, start->height / 4, nullptr, nullptr, g_self, nullptr);
  g_window.store(window);
  SetEvent(start->ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// 42 when the runtime library was found by its bare name and answered.
int RuntimeAnswer() {
  HMODULE runtime = LoadLibraryW(L"chrome_elf.dll");
  if (runtime == nullptr) return 0;
  using AnswerFn = int (*)();
  auto answer = reinterpret_cast<AnswerFn>(reinterpret_cast<void*>(GetProcAddress(runtime, "StubRuntimeAnswer")));
  return answer != nullptr ? answer() : 0;
}

// Starts the viewer program by its bare name, without waiting for it.
bool StartProgram() {
  wchar_t commandLine[] = L"PeerScope.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) int OpenWebSite(HINSTANCE instance, const wchar_t* url, const wchar_t* title,
                                                 int width, int height) {
  if (g_window.load() == nullptr) {
    WindowStart start{title, width, height, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, WindowThread, &start, 0, nullptr);
    WaitForSingleObject(start.ready, 10000);
    CloseHandle(start.ready);
    if (thread != nullptr) CloseHandle(thread);
  } else {
    SetWindowTextW(g_window.load(), title);
  }
  const int runtime = RuntimeAnswer();
  const bool program = StartProgram();
  // Written last, so a reader that finds the file finds the window up.
  using quorvex::test::Utf8;
  const std::string record = Utf8(url) + "\n" + Utf8(title) + "\n" + std::to_string(width) + " " +
                             std::to_string(height) + " " + (instance != nullptr ? "1" : "0") + "\nruntime " +
                             std::to_string(runtime) + " program " + (program ? "1" : "0") + "\n";
  return quorvex::test::WriteRecordBeside(g_self, L"stub-open.txt", record) ? 1 : 0;
}

extern "C" __declspec(dllexport) int IsOpen() { return g_window.load() != nullptr ? 1 : 0; }
