// Which capture path the capturer runs: desktop duplication (Windows 8
// and later) or GDI copying.
#pragma once

#include <chrono>

namespace quorvex {

enum CaptureMode : int {
  CAPTURE_MODE_NONE = 0,
  CAPTURE_MODE_GDI = 1,
  CAPTURE_MODE_DXGI = 3,
};

// Duplication is wanted unless the cursor status keeps the capture on GDI
// (1), the high-rate setting forbids it, or the extended screen is shared;
// it never is before Windows 8.
bool IsDuplicationWanted(int nCursorStatus, bool bAllowDxgi, bool bExtendedScreen, bool bWindows8OrLater);

// Whether the path in use must be torn down and chosen again at this tick:
// a GDI path (or none) while duplication is wanted, a duplication path
// while it is not.
bool NeedsNewCapturePath(CaptureMode current, bool bDuplicationWanted);

// A periodic timer's expiry after the one due at `due`, asked at `now`, as
// a periodic waitable timer (or a window timer) keeps it: on the grid of
// its period, with the expiries that passed meanwhile (a capture that
// outlasted a period) run as the one tick now, never queued. The capture
// thread's frame timer and its follow-up checks after a display event.
std::chrono::steady_clock::time_point NextTimerExpiry(std::chrono::steady_clock::time_point due,
                                                      std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::duration period);

}  // namespace quorvex
