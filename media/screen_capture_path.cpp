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

}  // namespace quorvex
