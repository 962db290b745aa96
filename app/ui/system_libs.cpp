/*
 * Loads optional system libraries once and caches what they give: the rich edit class name that
 * loaded, and the GetDpiForMonitor entry point. Each lookup sits in a function-local static, so
 * the first call does the loading and later calls reuse the result.
 */
#include "app/ui/system_libs.h"

#include "core/win_util.h"

namespace quorvex::ui {

const wchar_t* LoadRichEdit() {
  static const wchar_t* const className = []() -> const wchar_t* {
    if (LoadSystemLibrary(L"msftedit.dll") != nullptr) return L"RICHEDIT50W";
    if (LoadSystemLibrary(L"riched20.dll") != nullptr) return L"RichEdit20W";
    return nullptr;
  }();
  return className;
}

UINT EffectiveMonitorDpi(HMONITOR monitor) {
  using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const DpiForMonitorFn dpiForMonitor = []() -> DpiForMonitorFn {
    HMODULE shcore = LoadSystemLibrary(L"SHCore.dll");
    if (shcore == nullptr) return nullptr;
    return reinterpret_cast<DpiForMonitorFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  if (dpiForMonitor == nullptr || monitor == nullptr) return 0;
  UINT x = 0;
  UINT y = 0;
  constexpr int kEffectiveDpi = 0;
  // Only the horizontal value is returned; a failed call gives 0, the same as a missing library.
  if (FAILED(dpiForMonitor(monitor, kEffectiveDpi, &x, &y))) return 0;
  return x;
}

}  // namespace quorvex::ui
