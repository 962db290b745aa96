// The PC's displays: the screen list (primary screen first), whether the
// virtual display driver's monitor is present, and the topology switch
// (extend, clone, internal only) of the settings pane's extended screen.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_geometry.h"

namespace quorvex {

// The screens of the desktop in desktop coordinates; index 0 is the
// primary screen, index 1 the extended (virtual) one when there is one.
struct ScreenList {
  std::vector<ScreenRect> rects;
  int Count() const { return static_cast<int>(rects.size()); }
};

// The display configuration as the system reports it, in our own terms.
struct DisplayModeEntry {
  bool bSource = false;  // a source (desktop) mode, as opposed to a target mode
  std::uint32_t nId = 0;
  int nX = 0;
  int nY = 0;
  std::uint32_t nWidth = 0;
  std::uint32_t nHeight = 0;
};
struct DisplayPathEntry {
  bool bActive = false;
  std::uint32_t nSourceModeIndex = kNoModeIndex;
  std::uint32_t nTargetStatusFlags = 0;
  static constexpr std::uint32_t kNoModeIndex = 0xFFFFFFFFU;
};
struct DisplayConfigSnapshot {
  std::vector<DisplayPathEntry> paths;
  std::vector<DisplayModeEntry> modes;
  // The system's own arrays behind the entries, for applying them again.
  std::shared_ptr<void> pNative;
};

// Topology and apply flags, as the system's display configuration takes them.
constexpr std::uint32_t kTopologyInternal = 0x1;
constexpr std::uint32_t kTopologyClone = 0x2;
constexpr std::uint32_t kTopologyExtend = 0x4;
constexpr std::uint32_t kApply = 0x80;
constexpr std::uint32_t kUseSuppliedConfig = 0x20;
constexpr std::uint32_t kSaveToDatabase = 0x200;
constexpr std::uint32_t kAllowChanges = 0x400;
constexpr std::uint32_t kPathPersistIfRequired = 0x800;
// Target status bits of a monitor whose presence is forced: the virtual
// display driver's.
constexpr std::uint32_t kTargetForcedAvailability = 0x4 | 0x8 | 0x10;

// The virtual monitor's resolution after a switch.
constexpr std::uint32_t kVirtualMonitorWidth = 1360;
constexpr std::uint32_t kVirtualMonitorHeight = 768;

// The system calls behind the helper; faked in tests.
class IDisplayConfigApi {
 public:
  virtual ~IDisplayConfigApi() = default;
  // The current configuration; false (and empty entries) when it cannot be read.
  virtual bool Query(DisplayConfigSnapshot* pSnapshot) = 0;
  // Whether the monitor nearest the rectangle is the primary one.
  virtual bool IsPrimaryMonitorNear(const ScreenRect& rect) = 0;
  virtual ScreenRect DesktopWindowRect() = 0;
  // Switches to a topology without supplying paths or modes.
  virtual bool SetTopology(std::uint32_t nFlags) = 0;
  // Applies a snapshot whose source modes may have been resized.
  virtual bool Apply(const DisplayConfigSnapshot& snapshot, std::uint32_t nFlags) = 0;
  virtual bool IsWindows6xOrGreater(int nMinor) = 0;
};

// The platform's implementation (Windows), or one that knows no displays.
IDisplayConfigApi& PlatformDisplayConfigApi();
// Puts another implementation behind the program's helper (tests); null
// gives the platform's back.
void SetProcessDisplayConfigApi(IDisplayConfigApi* pApi);

class CDisplayHelper {
 public:
  // The program's helper over the platform (or what
  // SetProcessDisplayConfigApi put there).
  static CDisplayHelper& Instance();
  explicit CDisplayHelper(IDisplayConfigApi& api) : m_api(api) {}

  bool QueryDisplaySnapshot(DisplayConfigSnapshot* pSnapshot) { return m_api.Query(pSnapshot); }
  void GetScreenList(ScreenList* pList);
  bool HasVirtualMonitor();
  // nTopology -1 means extend when bExtend is set, clone otherwise.
  bool SetDisplayTopology(bool bExtend, int nTopology);
  // 0 tests for Windows Vista or later, 2 for Windows 8 or later.
  bool IsWindows6xOrGreater(int nMinor) { return m_api.IsWindows6xOrGreater(nMinor); }

 private:
  IDisplayConfigApi& m_api;
};

}  // namespace quorvex
