#include "app/ui/popup_menu.h"

namespace quorvex::ui {

UINT TrackPopupMenuFor(HMENU menu, HWND owner, POINT pt, UINT flags) {
  if (menu == nullptr) return 0;
  // Without the foreground the menu would not close on a click elsewhere; the
  // empty message after it lets a tray menu close on the second click.
  SetForegroundWindow(owner);
  const BOOL chosen = TrackPopupMenu(menu, flags | TPM_RETURNCMD | TPM_NONOTIFY, pt.x, pt.y, 0, owner, nullptr);
  PostMessageW(owner, WM_NULL, 0, 0);
  return static_cast<UINT>(chosen);
}

UINT PopupMenu::Track(HWND owner, POINT pt, UINT flags) const { return TrackPopupMenuFor(m_hMenu, owner, pt, flags); }

}  // namespace quorvex::ui
