/*
 * Drives display configuration through an interface that can be replaced. The helper singleton
 * holds a forwarding object that sends each call to whichever API SetProcessDisplayConfigApi last
 * installed, or to the platform API when none is set. That lets the API change after the helper is
 * built. The helper lists source desktops with the primary placed first. It detects a virtual
 * monitor through the forced-availability target flag. It switches topology and then resizes only
 * the virtual monitor's desktop.
 */
#include "media/display_config.h"

#include <atomic>
#include <utility>

#include "core/log.h"

namespace quorvex {
namespace {

bool HasForcedTarget(const DisplayConfigSnapshot& s) {
  // A single path never counts, even when its target is forced.
  if (s.paths.size() < 2) return false;
  for (const DisplayPathEntry& p : s.paths) {
    if ((p.nTargetStatusFlags & kTargetForcedAvailability) != 0) return true;
  }
  return false;
}

// Atomic so that it can be swapped while another thread calls through it.
std::atomic<IDisplayConfigApi*> g_pProcessApi{nullptr};

IDisplayConfigApi& ProcessApi() {
  IDisplayConfigApi* api = g_pProcessApi.load();
  return api != nullptr ? *api : PlatformDisplayConfigApi();
}

// What the program's helper calls: the platform, or a test's stand-in.
class CForwardingDisplayApi final : public IDisplayConfigApi {
 public:
  bool Query(DisplayConfigSnapshot* p) override { return ProcessApi().Query(p); }
  bool IsPrimaryMonitorNear(const ScreenRect& r) override { return ProcessApi().IsPrimaryMonitorNear(r); }
  ScreenRect DesktopWindowRect() override { return ProcessApi().DesktopWindowRect(); }
  bool SetTopology(std::uint32_t n) override { return ProcessApi().SetTopology(n); }
  bool Apply(const DisplayConfigSnapshot& s, std::uint32_t n) override { return ProcessApi().Apply(s, n); }
  bool IsWindows6xOrGreater(int n) override { return ProcessApi().IsWindows6xOrGreater(n); }
};

}  // namespace

void SetProcessDisplayConfigApi(IDisplayConfigApi* pApi) { g_pProcessApi.store(pApi); }

CDisplayHelper& CDisplayHelper::Instance() {
  // The api object is constructed before the helper, so it is destroyed after it.
  static CForwardingDisplayApi api;
  static CDisplayHelper helper(api);
  return helper;
}

void CDisplayHelper::GetScreenList(ScreenList* pList) {
  pList->rects.clear();
  DisplayConfigSnapshot snapshot;
  // The result of Query is not checked; only an empty mode list triggers the fallback.
  m_api.Query(&snapshot);
  if (snapshot.modes.empty()) {
    pList->rects.push_back(m_api.DesktopWindowRect());
    return;
  }
  for (std::size_t i = 0; i < snapshot.modes.size(); ++i) {
    const DisplayModeEntry& mode = snapshot.modes[i];
    if (!mode.bSource) continue;
    // For example, x 1920 and width 1280 give right 3200.
    const ScreenRect rect{mode.nX, mode.nY, mode.nX + static_cast<int>(mode.nWidth),
                          mode.nY + static_cast<int>(mode.nHeight)};
    pList->rects.push_back(rect);
    std::size_t at = pList->rects.size() - 1;
    // The first rectangle is never tested. A later one near the primary monitor swaps into slot 0,
    // moving the previous first entry to its place.
    if (at > 0 && m_api.IsPrimaryMonitorNear(rect)) {
      std::swap(pList->rects[0], pList->rects[at]);
      at = 0;
    }
    const ScreenRect& now = pList->rects[at];
    LogPrint(LOG_SCREEN, "GetScreenList  screen index = %d,id = %u  rect left = %d,right = %d,top = %d,bottom = %d-------------",
             static_cast<int>(i), mode.nId, now.left, now.right, now.top, now.bottom);
  }
}

bool CDisplayHelper::HasVirtualMonitor() {
  DisplayConfigSnapshot snapshot;
  if (!m_api.Query(&snapshot)) return false;
  return HasForcedTarget(snapshot);
}

bool CDisplayHelper::SetDisplayTopology(bool bExtend, int nTopology) {
  std::uint32_t topology = static_cast<std::uint32_t>(nTopology);
  // -1 chooses extend or clone from bExtend; any other value is passed through unchanged.
  if (nTopology == -1) topology = bExtend ? kTopologyExtend : kTopologyClone;
  const bool switched = m_api.SetTopology(topology | kApply | kPathPersistIfRequired);
  // Without a virtual monitor, the result of the switch is returned as is.
  if (!HasVirtualMonitor()) return switched;

  DisplayConfigSnapshot snapshot;
  if (!m_api.Query(&snapshot)) return false;
  // Only the desktop of the virtual monitor is resized, and only when no
  // real monitor shows the same desktop (as in a clone): the user's own
  // screen keeps its resolution.
  std::vector<bool> edit(snapshot.modes.size(), false);
  for (const DisplayPathEntry& p : snapshot.paths) {
    if (!p.bActive || (p.nTargetStatusFlags & kTargetForcedAvailability) == 0) continue;
    if (p.nSourceModeIndex >= snapshot.modes.size() || !snapshot.modes[p.nSourceModeIndex].bSource) continue;
    edit[p.nSourceModeIndex] = true;
  }
  for (const DisplayPathEntry& p : snapshot.paths) {
    if (p.bActive && (p.nTargetStatusFlags & kTargetForcedAvailability) == 0 && p.nSourceModeIndex < edit.size()) {
      edit[p.nSourceModeIndex] = false;
    }
  }
  bool any = false;
  for (std::size_t i = 0; i < edit.size(); ++i) {
    if (!edit[i]) continue;
    DisplayModeEntry& mode = snapshot.modes[i];
    // Modes already at the target size are skipped, so Apply runs only when something actually
    // changes.
    if (mode.nWidth == kVirtualMonitorWidth && mode.nHeight == kVirtualMonitorHeight) continue;
    mode.nWidth = kVirtualMonitorWidth;
    mode.nHeight = kVirtualMonitorHeight;
    any = true;
  }
  if (!any) return switched;
  // When this Apply runs, its result replaces the switch result.
  const bool applied = m_api.Apply(snapshot, kUseSuppliedConfig | kApply | kSaveToDatabase | kAllowChanges);
  LogPrint(LOG_SCREEN, "virtual monitor set to %ux%u: %d", kVirtualMonitorWidth, kVirtualMonitorHeight, applied ? 1 : 0);
  return applied;
}

}  // namespace quorvex
