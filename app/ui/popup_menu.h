// A popup menu that destroys itself, and the tracking call that tray and
// toolbar menus need (foreground first, returns the chosen command, 0 when
// dismissed).
//
// Use: ui::PopupMenu menu; menu.Append(ID_EXIT, L"Exit");
//      UINT cmd = menu.Track(hwnd, cursorPos);
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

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

// Menus whose items draw themselves: each item's text in a font of the
// caller's (or the system's menu font), after a column for the items'
// pictures (32-bit premultiplied images, blended over the item's colour so
// that their clear parts show the menu), with room between the two.
// Tracking a menu through it makes every item of the menu and its submenus
// owner-drawn, with the text and picture the item had, and answers the
// owner's WM_MEASUREITEM and WM_DRAWITEM for them while the menu is open;
// afterwards the items are as they were (none points into the look).
//
// Use: ui::MenuLook look(font); UINT cmd = look.Track(menu, hwnd, cursorPos);
class MenuLook {
 public:
  explicit MenuLook(HFONT font = nullptr);
  ~MenuLook();
  MenuLook(const MenuLook&) = delete;
  MenuLook& operator=(const MenuLook&) = delete;

  // As TrackPopupMenuFor.
  UINT Track(HMENU menu, HWND owner, POINT pt, UINT flags = TPM_RIGHTBUTTON);

 private:
  struct Item {
    std::wstring text;
    HBITMAP picture = nullptr;  // not owned
    bool submenu = false;
    HMENU menu = nullptr;  // where it stands, and its type before
    UINT position = 0;
    UINT type = 0;
  };
  void Own(HMENU menu);
  void GiveBack();
  const Item* Find(ULONG_PTR data) const;
  bool Measure(MEASUREITEMSTRUCT* mi) const;
  bool Paint(const DRAWITEMSTRUCT& di) const;
  static LRESULT CALLBACK OwnerProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR self);

  HFONT m_font;
  HFONT m_systemFont = nullptr;  // owned: the system's menu font when none is given
  int m_pictureSide = 0;
  std::vector<std::unique_ptr<Item>> m_items;
};

}  // namespace quorvex::ui
