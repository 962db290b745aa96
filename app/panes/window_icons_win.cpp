/*
 * Offers the system's way of asking a window for its icon, with a time limit and no waiting on
 * windows the system counts as hung, and builds the share-source menu's icon list from it. For
 * each window, the answer that AskWindowIcons gathered within the listing's limits comes first,
 * then three fallbacks, ending with the stock application icon, so no entry is left without an
 * icon. Only icons made by the shell's file lookup are marked owned.
 */
#include "app/panes/window_icons_win.h"

#include <shellapi.h>

namespace quorvex::app {

namespace {

class SystemAsker final : public IWindowIconAsker {
 public:
  Answer Ask(IconWindow window, IconKind kind, std::chrono::milliseconds wait, IconHandle* icon) override {
    DWORD_PTR result = 0;
    // ICON_SMALL2 asks for the small icon; the system may derive it from the window's big icon.
    const WPARAM which = kind == IconKind::kBig ? ICON_BIG : ICON_SMALL2;
    if (::SendMessageTimeoutW(static_cast<HWND>(window), WM_GETICON, which, 0, SMTO_ABORTIFHUNG,
                              static_cast<UINT>(wait.count()), &result) == 0) {
      return Answer::kNoAnswer;  // timed out, hung or gone
    }
    // The window answered, but with null: it has no icon of that kind.
    if (result == 0) return Answer::kNoIcon;
    *icon = reinterpret_cast<IconHandle>(result);
    return Answer::kIcon;
  }
};

}  // namespace

IWindowIconAsker& SystemWindowIconAsker() {
  // One shared asker, built on first use; it keeps no state between calls.
  static SystemAsker asker;
  return asker;
}

std::vector<ShareSourceIcon> ShareSourceIcons(const std::vector<ShareSourceWindow>& windows, IWindowIconAsker& asker,
                                              IconListingLimits limits) {
  std::vector<IconWindow> handles;
  handles.reserve(windows.size());
  for (const ShareSourceWindow& w : windows) handles.push_back(w.window);
  const std::vector<IconHandle> asked = AskWindowIcons(handles, asker, limits);

  std::vector<ShareSourceIcon> icons(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    ShareSourceIcon& out = icons[i];
    out.icon = static_cast<HICON>(asked[i]);
    if (out.icon == nullptr) out.icon = reinterpret_cast<HICON>(::GetClassLongPtrW(windows[i].window, GCLP_HICONSM));
    if (out.icon == nullptr && !windows[i].modulePath.empty()) {
      SHFILEINFOW info{};
      // SHGFI_ICON makes a new icon handle, which is why this one is marked owned and the caller
      // must destroy it.
      if (::SHGetFileInfoW(windows[i].modulePath.c_str(), 0, &info, sizeof info, SHGFI_ICON) && info.hIcon != nullptr) {
        out.icon = info.hIcon;
        out.owned = true;
      }
    }
    // The system's shared icon is not marked owned, so callers must not destroy it.
    if (out.icon == nullptr) out.icon = ::LoadIconW(nullptr, IDI_APPLICATION);
  }
  return icons;
}

}  // namespace quorvex::app
