#include <windows.h>

#include "core/win_util.h"
#include "media/video_encode.h"

namespace quorvex {

void JoinCaptureThreadClass() {
  // avrt.dll is there from Vista on; looked up so the program starts
  // without it all the same.
  HMODULE avrt = LoadSystemLibrary(L"avrt.dll");
  if (avrt == nullptr) return;
  using SetFn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
  auto set = reinterpret_cast<SetFn>(reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
  DWORD index = 0;
  if (set != nullptr) set(L"Capture", &index);
  // The library stays loaded: the registration lives as long as the thread.
}

}  // namespace quorvex
