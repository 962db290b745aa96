// Windows side of window sharing: the geometry helpers that remote input
// and cursor packets use, and the window queries the capture shares.
// Include only from Windows code.
#pragma once

#include <windows.h>

namespace quorvex {

// The window's frame as the compositor draws it, or its window rectangle
// when the compositor cannot tell. FALSE when hWnd is not a window.
BOOL GetWindowFrameRect(HWND hWnd, RECT* pRect);
// The work area of the monitor nearest rc, or rc itself when the monitor
// cannot be asked.
void GetMonitorWorkArea(RECT* pOut, const RECT& rc);
// A point of the shared picture (within the shared screen rcScreen) mapped
// back to the desktop, inside the shared window. (-1, -1) and FALSE outside
// the fitted picture.
BOOL MapPointToShareWindow(const RECT& rcScreen, POINT* pPoint);
// The cursor's position inside the shared picture rcPicture; with
// bUseScreenRect the window is fitted against the whole rectangle, else
// against its monitor's work area.
BOOL GetCursorPosInShareWindow(const RECT& rcPicture, POINT* pPoint, BOOL bUseScreenRect);
// Whether the compositor hides the window (suspended store apps).
bool IsWindowCloaked(HWND hWnd);

}  // namespace quorvex
