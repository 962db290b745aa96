/*
 * Shows popup menus and returns the chosen command instead of sending it. MenuLook's Track first
 * makes each item of the menu and its submenus owner-drawn, keeping an Item with its text and
 * picture whose address goes into the item's data. It then subclasses the owner so WM_MEASUREITEM
 * and WM_DRAWITEM for those items are answered through Find. After tracking it unhooks and
 * restores the items. m_pictureSide, the tallest picture seen, sizes the square picture column.
 */
#include "app/ui/popup_menu.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "app/ui/gdi.h"

namespace quorvex::ui {

// TPM_RETURNCMD makes the chosen id the return value, 0 when dismissed, and TPM_NONOTIFY stops
// notification messages being sent for the choice.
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

// ---- owner-drawn menus ----

namespace {

constexpr UINT_PTR kMenuLookSubclassId = 0x4D4C;  // one tracked menu at a time per owner

// The absolute height is used because a top-down bitmap reports it negative; a null or unreadable
// bitmap counts as 0.
int PictureHeight(HBITMAP picture) {
  BITMAP bm{};
  return picture != nullptr && ::GetObjectW(picture, sizeof bm, &bm) != 0 ? std::abs(bm.bmHeight) : 0;
}

}  // namespace

// With no font given, the system's menu font is created and owned; if that fails the stock GUI
// font, never deleted, is used.
MenuLook::MenuLook(HFONT font) : m_font(font) {
  if (m_font == nullptr) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      m_systemFont = ::CreateFontIndirectW(&metrics.lfMenuFont);
    }
    m_font = m_systemFont != nullptr ? m_systemFont : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  }
}

MenuLook::~MenuLook() {
  if (m_systemFont != nullptr) ::DeleteObject(m_systemFont);
}

// Separators and already owner-drawn items are skipped. The text is read in two calls, the first
// giving its length without the terminator. Each Item sits in a unique_ptr so the address in
// dwItemData stays put as m_items grows, and hbmpItem is cleared so the system does not draw the
// picture itself.
void MenuLook::Own(HMENU menu) {
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_BITMAP | MIIM_SUBMENU;
    if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi) || (mi.fType & (MFT_SEPARATOR | MFT_OWNERDRAW))) {
      continue;
    }
    auto item = std::make_unique<Item>();
    item->text.resize(mi.cch + 1);
    mi.dwTypeData = item->text.data();
    mi.cch += 1;
    ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi);
    item->text.resize(wcslen(item->text.c_str()));
    item->picture = mi.hbmpItem;
    item->submenu = mi.hSubMenu != nullptr;
    item->menu = menu;
    item->position = static_cast<UINT>(i);
    item->type = mi.fType;
    m_pictureSide = std::max(m_pictureSide, PictureHeight(item->picture));
    if (mi.hSubMenu != nullptr) Own(mi.hSubMenu);

    MENUITEMINFOW set{};
    set.cbSize = sizeof set;
    set.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_BITMAP;
    set.fType = mi.fType | MFT_OWNERDRAW;
    set.dwItemData = reinterpret_cast<ULONG_PTR>(item.get());
    set.hbmpItem = nullptr;
    ::SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &set);
    m_items.push_back(std::move(item));
  }
}

// Restores each item's saved type, which lacks MFT_OWNERDRAW, and picture, and clears its data;
// m_pictureSide restarts at 0.
void MenuLook::GiveBack() {
  for (const auto& item : m_items) {
    MENUITEMINFOW set{};
    set.cbSize = sizeof set;
    set.fMask = MIIM_FTYPE | MIIM_DATA | MIIM_BITMAP;
    set.fType = item->type;
    set.dwItemData = 0;
    set.hbmpItem = item->picture;
    ::SetMenuItemInfoW(item->menu, item->position, TRUE, &set);
  }
  m_items.clear();
  m_pictureSide = 0;
}

// A linear search, so item data not of ours yields null and the message is passed on.
const MenuLook::Item* MenuLook::Find(ULONG_PTR data) const {
  for (const auto& item : m_items) {
    if (reinterpret_cast<ULONG_PTR>(item.get()) == data) return item.get();
  }
  return nullptr;
}

namespace {

// Margins by the font's height: around the item, and between picture and text.
struct MenuSpacing {
  int pad;
  int gap;
};
// For a 16-pixel font pad is max(3, 5) = 5; with 32-pixel pictures the gap is max(5, 8) = 8, with
// none it is 0.
MenuSpacing SpacingFor(int textHeight, int pictureSide) {
  const int pad = std::max(3, textHeight / 3);
  return {pad, pictureSide > 0 ? std::max(pad, pictureSide / 4) : 0};
}

}  // namespace

// A 60 by 16 text with no pictures measures 5 + 0 + 0 + 60 + 5 = 70 wide and max(16, 0) + 5 = 21
// high; a submenu item adds 16 for the arrow.
bool MenuLook::Measure(MEASUREITEMSTRUCT* mi) const {
  const Item* item = Find(mi->itemData);
  if (item == nullptr) return false;
  ClientDC dc(nullptr);
  SelectScope font(dc, m_font);
  SIZE text{};
  ::GetTextExtentPoint32W(dc, item->text.c_str(), static_cast<int>(item->text.size()), &text);
  const MenuSpacing sp = SpacingFor(text.cy, m_pictureSide);
  const int arrow = item->submenu ? text.cy : 0;
  mi->itemWidth = static_cast<UINT>(sp.pad + m_pictureSide + sp.gap + text.cx + sp.pad + arrow);
  mi->itemHeight = static_cast<UINT>(std::max(static_cast<int>(text.cy), m_pictureSide) + sp.pad);
  return true;
}

bool MenuLook::Paint(const DRAWITEMSTRUCT& di) const {
  const Item* item = Find(di.itemData);
  if (item == nullptr) return false;
  const bool selected = (di.itemState & ODS_SELECTED) != 0;
  const bool grey = (di.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
  RECT r = di.rcItem;
  if (selected) {
    // A light tint of the highlight in its frame: pictures that are blue
    // themselves, and the text, stay readable on it.
    const COLORREF mark = ::GetSysColor(COLOR_HIGHLIGHT), face = ::GetSysColor(COLOR_MENU);
    // mix(n) takes n sixteenths of the highlight and the rest of the menu face: with channels 0
    // and 240, mix(3) gives (0*3 + 240*13)/16 = 195.
    auto mix = [mark, face](int sixteenths) {
      auto part = [sixteenths](int a, int b) { return (a * sixteenths + b * (16 - sixteenths)) / 16; };
      return RGB(part(GetRValue(mark), GetRValue(face)), part(GetGValue(mark), GetGValue(face)),
                 part(GetBValue(mark), GetBValue(face)));
    };
    Brush tint(::CreateSolidBrush(mix(3))), frame(::CreateSolidBrush(mix(8)));
    ::FillRect(di.hDC, &r, tint.Get());
    ::FrameRect(di.hDC, &r, frame.Get());
  } else {
    ::FillRect(di.hDC, &r, ::GetSysColorBrush(COLOR_MENU));
  }

  SelectScope font(di.hDC, m_font);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(di.hDC, &tm);
  const MenuSpacing sp = SpacingFor(tm.tmHeight, m_pictureSide);
  r.left += sp.pad;
  // The picture is scaled into a square of m_pictureSide, centred vertically, and blended by its
  // own per-pixel alpha.
  if (item->picture != nullptr) {
    BITMAP bm{};
    ::GetObjectW(item->picture, sizeof bm, &bm);
    HDC mem = ::CreateCompatibleDC(di.hDC);
    HGDIOBJ old = ::SelectObject(mem, item->picture);
    const int top = r.top + ((r.bottom - r.top) - m_pictureSide) / 2;
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::AlphaBlend(di.hDC, r.left, top, m_pictureSide, m_pictureSide, mem, 0, 0, bm.bmWidth, std::abs(bm.bmHeight), blend);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
  }
  // The column is skipped even for items without a picture, so texts line up; the right end keeps
  // room for the submenu arrow.
  r.left += m_pictureSide + sp.gap;
  r.right -= sp.pad + (item->submenu ? tm.tmHeight : 0);
  ::SetBkMode(di.hDC, TRANSPARENT);
  ::SetTextColor(di.hDC, ::GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_MENUTEXT));
  ::DrawTextW(di.hDC, item->text.c_str(), static_cast<int>(item->text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  return true;
}

LRESULT CALLBACK MenuLook::OwnerProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
  const auto* look = reinterpret_cast<const MenuLook*>(self);
  if (msg == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    if (mi != nullptr && mi->CtlType == ODT_MENU && look->Measure(mi)) return TRUE;
  } else if (msg == WM_DRAWITEM) {
    const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (di != nullptr && di->CtlType == ODT_MENU && look->Paint(*di)) return TRUE;
  }
  return ::DefSubclassProc(hWnd, msg, wParam, lParam);
}

// Items become owner-drawn and the hook is in place before tracking, since measure and draw
// requests come while the menu shows.
UINT MenuLook::Track(HMENU menu, HWND owner, POINT pt, UINT flags) {
  if (menu == nullptr) return 0;
  Own(menu);
  const bool hooked = ::SetWindowSubclass(owner, &MenuLook::OwnerProc, kMenuLookSubclassId,
                                          reinterpret_cast<DWORD_PTR>(this)) != FALSE;
  const UINT chosen = TrackPopupMenuFor(menu, owner, pt, flags);
  if (hooked) ::RemoveWindowSubclass(owner, &MenuLook::OwnerProc, kMenuLookSubclassId);
  GiveBack();
  return chosen;
}

}  // namespace quorvex::ui
