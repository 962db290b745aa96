// Names the main program shares with its other programs and its own
// window messages.
#pragma once

#include <windows.h>

namespace quorvex::app {

// Held for the whole run; its existence means a copy runs in this session.
inline constexpr wchar_t MAIN_APP_MUTEX[] = L"com.Quorvex.mainApplicationQ8";
// The main dialog's window class (a copy of the dialog class).
inline constexpr wchar_t MAIN_APP_WND_CLASS[] = L"WndClassMainAppQuorvexQ8";
// Posted by a second start to the running copy's main window.
inline constexpr UINT WM_SHOW_MAIN_WINDOW = WM_USER + 102;
// The event hub's message: LPARAM = event code, WPARAM = its argument.
inline constexpr UINT WM_MAIN_EVENT = WM_USER + 230;
inline constexpr UINT WM_SHARE_WINDOW_LOST = 31192;
// From a device-manager thread: arm (WPARAM 1) or kill the basic-info timer,
// which only the window's own thread may do.
inline constexpr UINT WM_BASIC_INFO_TIMER = WM_APP + 103;

}  // namespace quorvex::app

// The hub's event codes (EVT_*) are all in link/device_manager/device_manage.h.
