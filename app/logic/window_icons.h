// The share-source menu asks other programs' windows for their icons. A
// window that does not answer holds the asking thread (the GUI's) for the
// whole wait, so the listing has one bound for all its windows together,
// not one per question.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace quorvex::app {

using IconWindow = void*;
using IconHandle = void*;

// The two questions the menu asks a window, in this order.
enum class IconKind { kBig, kSmall2 };

// Asks one window for one kind of icon.
class IWindowIconAsker {
 public:
  virtual ~IWindowIconAsker() = default;
  enum class Answer { kIcon, kNoIcon, kNoAnswer };
  // Waits at most `wait` for the window's answer; `icon` is set with kIcon.
  virtual Answer Ask(IconWindow window, IconKind kind, std::chrono::milliseconds wait, IconHandle* icon) = 0;
};

struct IconListingLimits {
  std::chrono::milliseconds perQuestion{200};
  std::chrono::milliseconds wholeListing{400};
};

// The icon each window gave when asked (null where it gave none, did not
// answer, or was not asked because the listing's time was spent). A window
// that did not answer its first question is not asked the second.
std::vector<IconHandle> AskWindowIcons(
    const std::vector<IconWindow>& windows, IWindowIconAsker& asker, IconListingLimits limits = {},
    const std::function<std::chrono::steady_clock::time_point()>& now = std::chrono::steady_clock::now);

}  // namespace quorvex::app
