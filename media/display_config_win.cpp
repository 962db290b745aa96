/*
 * Implements the display configuration calls over the Windows display, monitor and version
 * functions. Query sizes and fills the system's path and mode arrays, copies the fields the
 * program uses into plain entries, and keeps the arrays in the snapshot's shared pointer. Apply
 * takes those arrays back, writes the entries' source sizes into them and passes them to
 * SetDisplayConfig. A snapshot can therefore be applied only if it came from Query here.
 */
#include <windows.h>

#include <vector>

#include "media/display_config.h"

namespace quorvex {
namespace {

struct NativeConfig {
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

class CWinDisplayConfigApi final : public IDisplayConfigApi {
 public:
  bool Query(DisplayConfigSnapshot* pSnapshot) override {
    *pSnapshot = DisplayConfigSnapshot{};
    UINT32 nPaths = 0;
    UINT32 nModes = 0;
    if (GetDisplayConfigBufferSizes(QDC_ALL_PATHS, &nPaths, &nModes) != ERROR_SUCCESS) return false;
    auto native = std::make_shared<NativeConfig>();
    native->paths.assign(nPaths, DISPLAYCONFIG_PATH_INFO{});
    native->modes.assign(nModes, DISPLAYCONFIG_MODE_INFO{});
    // The current-database query needs a topology out-parameter; its value is not used.
    DISPLAYCONFIG_TOPOLOGY_ID topology = DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    if (QueryDisplayConfig(QDC_DATABASE_CURRENT, &nPaths, native->paths.data(), &nModes, native->modes.data(),
                           &topology) != ERROR_SUCCESS) {
      return false;
    }
    // The query lowers the counts to what it filled, and the arrays shrink to match, so entry i
    // and native record i always describe the same path or mode, which Apply relies on.
    native->paths.resize(nPaths);
    native->modes.resize(nModes);
    for (const DISPLAYCONFIG_PATH_INFO& p : native->paths) {
      DisplayPathEntry e;
      e.bActive = (p.flags & DISPLAYCONFIG_PATH_ACTIVE) != 0;
      e.nSourceModeIndex = p.sourceInfo.modeInfoIdx;
      e.nTargetStatusFlags = p.targetInfo.statusFlags;
      pSnapshot->paths.push_back(e);
    }
    for (const DISPLAYCONFIG_MODE_INFO& m : native->modes) {
      DisplayModeEntry e;
      e.bSource = m.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
      e.nId = m.id;
      // Target modes keep zero position and size; only source modes carry a desktop rectangle.
      if (e.bSource) {
        e.nX = m.sourceMode.position.x;
        e.nY = m.sourceMode.position.y;
        e.nWidth = m.sourceMode.width;
        e.nHeight = m.sourceMode.height;
      }
      pSnapshot->modes.push_back(e);
    }
    pSnapshot->pNative = native;
    return true;
  }

  bool IsPrimaryMonitorNear(const ScreenRect& rect) override {
    const RECT r{rect.left, rect.top, rect.right, rect.bottom};
    // With MONITOR_DEFAULTTOPRIMARY, a rectangle that touches no monitor resolves to the primary
    // one and so counts as near it.
    HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    return monitor != nullptr && GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  }

  ScreenRect DesktopWindowRect() override {
    RECT r{};
    GetWindowRect(GetDesktopWindow(), &r);
    return ScreenRect{r.left, r.top, r.right, r.bottom};
  }

  bool SetTopology(std::uint32_t nFlags) override {
    return SetDisplayConfig(0, nullptr, 0, nullptr, nFlags) == ERROR_SUCCESS;
  }

  bool Apply(const DisplayConfigSnapshot& snapshot, std::uint32_t nFlags) override {
    auto native = std::static_pointer_cast<NativeConfig>(snapshot.pNative);
    // Without native arrays, or with a different mode count, entries cannot be matched to native
    // records, so nothing is applied.
    if (!native || native->modes.size() != snapshot.modes.size()) return false;
    for (std::size_t i = 0; i < snapshot.modes.size(); ++i) {
      // Only the sizes of modes that are source modes on both sides are copied; positions and
      // target modes stay as queried. The arrays are shared with the snapshot, so the new sizes
      // stay in it.
      if (!snapshot.modes[i].bSource || native->modes[i].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
      native->modes[i].sourceMode.width = snapshot.modes[i].nWidth;
      native->modes[i].sourceMode.height = snapshot.modes[i].nHeight;
    }
    return SetDisplayConfig(static_cast<UINT32>(native->paths.size()), native->paths.data(),
                            static_cast<UINT32>(native->modes.size()), native->modes.data(), nFlags) == ERROR_SUCCESS;
  }

  bool IsWindows6xOrGreater(int nMinor) override {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // Asks whether the system is at least version 6.nMinor, with a service pack of 0 or later.
    info.dwMajorVersion = 6;
    info.dwMinorVersion = static_cast<DWORD>(nMinor);
    info.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
  }
};

}  // namespace

IDisplayConfigApi& PlatformDisplayConfigApi() {
  static CWinDisplayConfigApi api;
  return api;
}

}  // namespace quorvex
