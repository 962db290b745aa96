// Reads the cursor's position, visibility, hotspot and kind. The icon image
// itself is not encoded yet: cursor packets carry positions only.
#include <windows.h>

#include "link/device_manager/share_cursor.h"

namespace quorvex {
namespace {

class CSystemCursor final : public ICursorSource {
 public:
  CursorState Read(bool withImage) override {
    (void)withImage;
    CursorState state;
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info)) return state;
    state.read = true;
    state.showing = (info.flags & CURSOR_SHOWING) != 0 && info.hCursor != nullptr;
    state.x = info.ptScreenPos.x;
    state.y = info.ptScreenPos.y;
    // The physical button: with swapped buttons VK_LBUTTON is still the left one.
    state.leftButtonDown = (GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0;
    if (!state.showing) return state;
    ICONINFO icon{};
    if (GetIconInfo(info.hCursor, &icon)) {
      state.hotspotX = static_cast<std::int32_t>(icon.xHotspot);
      state.hotspotY = static_cast<std::int32_t>(icon.yHotspot);
      state.colour = icon.hbmColor != nullptr;
      if (icon.hbmColor) DeleteObject(icon.hbmColor);
      if (icon.hbmMask) DeleteObject(icon.hbmMask);
    }
    return state;
  }
};

}  // namespace

std::unique_ptr<ICursorSource> CreateSystemCursorSource() { return std::make_unique<CSystemCursor>(); }

bool NudgeSystemCursor(std::int32_t* x, std::int32_t* y) {
  POINT p{};
  if (!GetCursorPos(&p)) return false;
  SetCursorPos(p.x, p.y);
  *x = p.x;
  *y = p.y;
  return true;
}

}  // namespace quorvex
