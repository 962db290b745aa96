/*
 * Asks each window in list order for a big icon, then a second small one, and keeps the first
 * non-null icon. One deadline for the whole list is taken from now() at the start, and every
 * question's wait is cut to the time that is left.
 */
#include "app/logic/window_icons.h"

#include <algorithm>

namespace quorvex::app {

std::vector<IconHandle> AskWindowIcons(const std::vector<IconWindow>& windows, IWindowIconAsker& asker,
                                       IconListingLimits limits,
                                       const std::function<std::chrono::steady_clock::time_point()>& now) {
  using std::chrono::milliseconds;
  std::vector<IconHandle> icons(windows.size(), nullptr);
  const auto end = now() + limits.wholeListing;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    for (const IconKind kind : {IconKind::kBig, IconKind::kSmall2}) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - now());
      // A wait under a millisecond would be no wait at all for the system.
      if (left < milliseconds(1)) return icons;
      IconHandle icon = nullptr;
      // Example with the defaults 200 and 400: a window that never answers uses 200 ms and is not
      // asked again, so after two such windows under 1 ms is left and the listing returns early.
      const auto answer = asker.Ask(windows[i], kind, std::min(left, limits.perQuestion), &icon);
      if (answer == IWindowIconAsker::Answer::kIcon && icon != nullptr) {
        icons[i] = icon;
        break;
      }
      // kNoIcon, and kIcon that came with a null icon, both go on to the second question.
      if (answer == IWindowIconAsker::Answer::kNoAnswer) break;
    }
  }
  return icons;
}

}  // namespace quorvex::app
