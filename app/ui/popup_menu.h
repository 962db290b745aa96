// A popup menu that destroys itself, and the tracking call that tray and
// toolbar menus need (foreground first, returns the chosen command, 0 when
// dismissed).
//
// Use: ui::PopupMenu menu; menu.Append(ID_EXIT, L"Exit");
//      UINT cmd = menu.Track(hwnd, cursorPos);
#pragma once

#include <windows.h>

namespace quorvex::ui {

class PopupMenu {
 public:
  PopupMenu() : m_hMenu(::CreatePopupMenu()) {}
  ~PopupMenu() {
    if (m_hMenu != nullptr) ::DestroyMenu(m_hMenu);
  }
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  HMENU Handle() const { return m_hMenu; }
  bool Append(UINT id, const wchar_t* text, UINT flags = MF_STRING) const {
    return ::AppendMenuW(m_hMenu, flags, id, text) != FALSE;
  }
  bool AppendSeparator() const { return ::AppendMenuW(m_hMenu, MF_SEPARATOR, 0, nullptr) != FALSE; }
  void Check(UINT id, bool checked) const {
    ::CheckMenuItem(m_hMenu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
  // Shows the menu at pt (screen) for owner and returns the chosen id.
  UINT Track(HWND owner, POINT pt, UINT flags = TPM_RIGHTBUTTON) const;

 private:
  HMENU m_hMenu;
};

// The same for a menu owned elsewhere (e.g. a submenu of a loaded resource).
UINT TrackPopupMenuFor(HMENU menu, HWND owner, POINT pt, UINT flags = TPM_RIGHTBUTTON);

}  // namespace quorvex::ui
