// The share-source menu's window icons, asked of the windows within one bound
// for the whole listing (app/logic/window_icons.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/logic/window_icons.h"

namespace quorvex::app {

struct ShareSourceWindow {
  HWND window = nullptr;
  std::wstring modulePath;
};

struct ShareSourceIcon {
  HICON icon = nullptr;  // null: none found
  bool owned = false;    // the caller destroys it
};

// WM_GETICON through SendMessageTimeout, a window the system counts as hung
// not waited for.
IWindowIconAsker& SystemWindowIconAsker();

// Per window, in order: the icon it gave when asked, else its class's small
// icon, the shell's icon of its module file, the system's application icon.
std::vector<ShareSourceIcon> ShareSourceIcons(const std::vector<ShareSourceWindow>& windows,
                                              IWindowIconAsker& asker = SystemWindowIconAsker(),
                                              IconListingLimits limits = {});

}  // namespace quorvex::app
