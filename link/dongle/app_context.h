// CAppContext: the process-wide context the main window asks at start-up
// whether the transmitter dongle is plugged in when the link's own HID
// object could not be opened. It owns a second CHidDevice, the transmitter
// probe, that is only ever opened and closed.
#pragma once

#include <atomic>

#include "link/dongle/hid_device.h"
#include "link/dongle/hid_port.h"

namespace quorvex {

class CAppContext {
 public:
  // Built on first use (thread-safe), destroyed at process exit.
  static CAppContext& Instance();

  CAppContext(HidPort& probePort, HidClock& clock);
  CAppContext(const CAppContext&) = delete;
  CAppContext& operator=(const CAppContext&) = delete;

  CHidDevice& Probe() { return m_probe; }
  // 1 when both of the probe's handles opened, else 0.
  int ProbeResult() const { return m_nProbeResult.load(); }
  void SetProbeResult(int result) { m_nProbeResult.store(result); }
  // The plug-in flag the search thread logs; nothing changes it.
  int PlugInFlag() const { return m_nPlugIn; }
  // Closes the probe's read and then its write handle.
  void CloseHidHandles() { m_probe.Close(); }

 private:
  int m_nPlugIn = 0;
  CHidDevice m_probe;
  std::atomic<int> m_nProbeResult{0};
};

struct StartupProbeResult {
  bool linkOpened = false;  // the link object's open succeeded (then closed again)
  int probeResult = 0;      // the context's probe result
};

// The start-up probe: open the link object; when that works close it again,
// otherwise open the context's probe, keep its result and close it. Neither
// object holds a handle afterwards.
StartupProbeResult RunStartupProbe(CHidDevice& link, CAppContext& context);

}  // namespace quorvex
