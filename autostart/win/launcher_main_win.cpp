// The launcher: installs the watcher and the main program it carries into the
// user's product folder and starts them, then ends.
#include <windows.h>
#include <objbase.h>

#include "autostart/logic/autostart_names.h"
#include "autostart/win/autostart_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace quorvex::autostart;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(kLauncherMutex));
  if (mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SetErrorMode(SEM_FAILCRITICALERRORS);
    {
      CLauncherSystemWin system;
      CLauncher(system).Run();
    }
    if (SUCCEEDED(com)) CoUninitialize();
  }
  if (mutex != nullptr) CloseHandle(mutex);
  return 0;
}
