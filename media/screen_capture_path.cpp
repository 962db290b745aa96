/*
 * Pure decision helpers for the capture thread: whether duplication is wanted, whether the path in
 * use must change, and a periodic timer's next tick.
 */
#include "media/screen_capture_path.h"

#include "media/screen_cursor.h"

namespace quorvex {

bool IsDuplicationWanted(int nCursorStatus, bool bAllowDxgi, bool bExtendedScreen, bool bWindows8OrLater) {
  return bWindows8OrLater && nCursorStatus != kCursorGdiOnly && bAllowDxgi && !bExtendedScreen;
}

bool NeedsNewCapturePath(CaptureMode current, bool bDuplicationWanted) {
  if (bDuplicationWanted) return current != CAPTURE_MODE_DXGI;
  return current == CAPTURE_MODE_DXGI;
}

std::chrono::steady_clock::time_point NextTimerExpiry(std::chrono::steady_clock::time_point due,
                                                      std::chrono::steady_clock::time_point now,
                                                      std::chrono::steady_clock::duration period) {
  auto next = due + period;
  // Missed ticks are skipped in whole periods: with due 0, period 10 and now 35, next is 10, then
  // 10 + ((35 - 10) / 10 + 1) * 10 = 40.
  if (period.count() > 0 && next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

}  // namespace quorvex
