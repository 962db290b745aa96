// The extended screen: a second screen for the base unit that extends the
// desktop. On Windows 10 and later it is a virtual monitor plugged into the
// virtual-display driver; on older systems the display topology is switched
// to extend with whatever second monitor is attached. Portable: the system
// sits behind IDisplayTopology, IVirtualDisplay and IExtendedScreenHost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvex::app {

// Display topology ids, as the system's display configuration reports them.
enum DisplayTopologyId : int {
  kTopoInternal = 1,
  kTopoClone = 2,
  kTopoExtend = 4,
  kTopoExternal = 8,
};

// The settings pane's codes for applying the extended-screen box: the user's
// click, and a topology change the poll saw.
inline constexpr int kExtendCodeUser = 1022;
inline constexpr int kExtendCodeReapply = 20280;

// The PC's displays as the extended screen sees them (shared with the
// screen list).
class IDisplayTopology {
 public:
  virtual ~IDisplayTopology() = default;
  // Screens of the desktop (the screen list's count).
  virtual int ScreenCount() = 0;
  // The current topology id and the number of display paths; false when
  // the configuration cannot be read.
  virtual bool QueryTopology(int* topology, int* pathCount) = 0;
  // Switches to a topology id (kTopoInternal, kTopoClone, kTopoExtend).
  virtual bool SetTopology(int topology) = 0;
};

// ---- The virtual-display driver ----

// The two requests the driver takes.
enum class VirtualDisplayRequest : std::uint8_t { kPlugIn = 0, kPlugOut = 1 };

// The local date a control code is derived from.
struct LocalDate {
  int year = 2000;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// The control codes change with the local date, so that a stale caller
// cannot keep driving the driver: a buffered, any-access request of the
// unknown device type whose function is 0x800 + 2 × (day stamp mod 512) +
// request, with day stamp = year × 372 + (month − 1) × 31 + (day − 1).
// The one place that rule lives; the driver holds the same.
std::uint32_t GetVMonitorIoctlTimeCode(VirtualDisplayRequest request, const LocalDate& date);

// The device the driver publishes.
inline constexpr char kVirtualDisplayDevicePath[] = "\\\\.\\04310E29-CC5A-4E85-8191-7012C8B6866A";
// Last error of a plug-out that the driver refuses as already unplugged.
inline constexpr std::uint32_t kErrorInvalidVariant = 604;

class IVirtualDisplay {
 public:
  virtual ~IVirtualDisplay() = default;
  // Opens the driver's device; false when it is missing.
  virtual bool Open() = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // One request with an optional input buffer; *lastError gets the
  // system's error on failure.
  virtual bool Control(std::uint32_t code, const void* input, std::size_t length, std::uint32_t* lastError) = 0;
  // Today's local date (for the control codes).
  virtual LocalDate Today() = 0;
};

// ---- Monitor descriptors ----

using MonitorDescriptor = std::array<std::uint8_t, 256>;
// E-EDID 1.3 with one CEA-861 extension: "TCD001" for the network link,
// "TCD002" for dongle mode.
const MonitorDescriptor& NetworkMonitorDescriptor();
const MonitorDescriptor& DongleMonitorDescriptor();
// The standard block checksum: the byte that makes the 128 bytes sum to 0.
std::uint8_t EdidBlockChecksum(const std::uint8_t* block128);

// A performance-counter reading in microseconds. ticks × 10^6 would pass
// 2^64 after some three weeks of uptime at a 10 MHz counter.
std::uint64_t TicksToMicroseconds(std::uint64_t ticks, std::uint64_t frequency);

// ---- What the extended screen needs from the program ----

class IExtendedScreenHost {
 public:
  virtual ~IExtendedScreenHost() = default;
  // 1 on Windows 10 and later.
  virtual int OsVersionClass() = 0;
  virtual bool DongleMode() = 0;
  // The main dialog's device status, and the device manager's.
  virtual int MainDeviceStatus() = 0;
  virtual int ManagerDeviceStatus() = 0;
  // EVT_NEED_DISPLAY_DRIVER to the main window.
  virtual void PostNeedDisplayDriver() = 0;
  // Blocking waits between topology steps.
  virtual void Wait(unsigned ms) = 0;
  virtual std::uint64_t MicrosecondsNow() = 0;
  // Timer 2106 (500 ms, periodic topology poll) restarted.
  virtual void RestartTopologyPoll() = 0;
  // Timer 2104 (1200 ms one-shot repaint) armed; and a repaint now.
  virtual void ArmRepaintTimer() = 0;
  virtual void RepaintPane() = 0;
  // CMD_PC2TCR_SET_TOUCH_ENABLE; true when the base unit accepted it.
  virtual bool SendTouchEnable(int touch) = 0;
  // The stream settings and the device manager's flag.
  virtual int StreamValue(int index) = 0;
  virtual void SetStreamValue(int value, int index) = 0;
  virtual bool ManagerExtended() = 0;
  virtual void SetManagerExtended(bool on) = 0;
  // The display size sent again with the arguments stored last.
  virtual void ResendDisplaySize() = 0;
  // CMainDlg::ReselectScreen: negative on failure.
  virtual int ReselectScreen() = 0;
  // The pane's boxes: 1022 (extended screen) and 1025 (remote-control lock).
  virtual bool ExtendCheck() = 0;
  virtual void SetExtendCheck(bool on) = 0;
  virtual void SetRemoteLockCheck(bool on) = 0;
  // enabled false: disabled with grey text; true: enabled with white text.
  virtual void SetRemoteLockEnabled(bool enabled) = 0;
};

// The extended screen's state and steps; one thread at a time (the
// extended screen's worker in the program).
class ExtendedScreenLogic {
 public:
  ExtendedScreenLogic(IExtendedScreenHost& host, IDisplayTopology& topology, IVirtualDisplay& display)
      : m_host(host), m_topology(topology), m_display(display) {}

  // Applies box 1022 (code kExtendCodeUser or kExtendCodeReapply).
  void OnSettingChanged(int code, bool on);
  // 1 success, 0 failure.
  int SetupExtendedScreen(int keep, int plug);
  void PlugOutVirtualMonitor();
  void QueryDisplayTopology(int force);
  // Dongle mode came: the plugged monitor gets the dongle descriptor.
  void RefreshVirtualMonitor();
  // The main dialog handled its driver box: the next attempt opens again.
  void ClearDriverMissing() { m_bDriverMissing = 0; }
  // The pane goes: unplug, then close the device.
  void Shutdown();

  bool Busy() const { return m_bBusy != 0; }
  bool DriverMissing() const { return m_bDriverMissing != 0; }
  bool Plugged() const { return m_bPlugged != 0; }
  int Topology() const { return m_nTopology; }

 private:
  bool QueryTopologyNow(int* pathCount = nullptr);
  bool SendPlugIn(const MonitorDescriptor& descriptor, std::uint32_t* code);

  IExtendedScreenHost& m_host;
  IDisplayTopology& m_topology;
  IVirtualDisplay& m_display;
  int m_bBusy = 0;
  int m_bDriverMissing = 0;
  int m_bPlugged = 0;
  int m_nTopology = kTopoInternal;
};

}  // namespace quorvex::app
