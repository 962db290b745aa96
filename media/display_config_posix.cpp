/*
 * Gives builds without Windows a display configuration that knows no displays: a query fails with
 * an empty snapshot, any rectangle counts as near the primary monitor, and topology changes and
 * applies fail.
 */
#include "media/display_config.h"

namespace quorvex {
namespace {

// No display configuration to read here: one screen of no size.
class CNoDisplayConfigApi final : public IDisplayConfigApi {
 public:
  bool Query(DisplayConfigSnapshot* pSnapshot) override {
    *pSnapshot = DisplayConfigSnapshot{};
    return false;
  }
  bool IsPrimaryMonitorNear(const ScreenRect&) override { return true; }
  ScreenRect DesktopWindowRect() override { return ScreenRect{}; }
  bool SetTopology(std::uint32_t) override { return false; }
  bool Apply(const DisplayConfigSnapshot&, std::uint32_t) override { return false; }
  bool IsWindows6xOrGreater(int) override { return false; }
};

}  // namespace

IDisplayConfigApi& PlatformDisplayConfigApi() {
  // One function-local instance, built on first call, serves the whole process.
  static CNoDisplayConfigApi api;
  return api;
}

}  // namespace quorvex
