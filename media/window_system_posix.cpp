/*
 * Gives platforms without a window system an IWindowSystem that lists nothing, so the share list
 * holds only the desktop entry with a null handle.
 */
#include "media/window_share.h"

namespace quorvex {
namespace {

// No window system here: nothing to list, no window exists.
class CNoWindowSystem final : public IWindowSystem {
 public:
  std::vector<WindowFacts> ListTopLevelWindows() override { return {}; }
  WindowHandle DesktopWindow() override { return nullptr; }
  bool IsWindow(WindowHandle) override { return false; }
  bool IsMinimized(WindowHandle) override { return false; }
  bool Restore(WindowHandle) override { return false; }
  void PostRestoreCommand(WindowHandle) override {}
  void BringToForeground(WindowHandle) override {}
  void PostShareWindowLost(WindowHandle) override {}
};

}  // namespace

// A single static instance serves every caller; because IsWindow is always false here, CheckOnce
// ends any non-null share at its first check.
IWindowSystem& PlatformWindowSystem() {
  static CNoWindowSystem ws;
  return ws;
}

}  // namespace quorvex
