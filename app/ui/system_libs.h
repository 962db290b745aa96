// System DLLs the program loads at run time, always from the system folder:
// the rich edit control and the per-monitor DPI query of shcore.
#pragma once

#include <windows.h>

namespace quorvex::ui {

// Loads msftedit.dll (MSFTEDIT_CLASS), falling back to riched20.dll
// (RICHEDIT_CLASSW); returns the class name to create, null when neither loads.
const wchar_t* LoadRichEdit();

// The monitor's effective horizontal DPI through shcore's GetDpiForMonitor;
// 0 when shcore or the function is missing or the call fails.
UINT EffectiveMonitorDpi(HMONITOR monitor);

}  // namespace quorvex::ui
