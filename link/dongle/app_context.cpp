#include "link/dongle/app_context.h"

#include <memory>

namespace quorvex {

CAppContext& CAppContext::Instance() {
  static const std::unique_ptr<HidPort> port = CreateProcessHidPort();
  static CAppContext context(*port, SystemHidClock());
  return context;
}

CAppContext::CAppContext(HidPort& probePort, HidClock& clock) : m_probe(probePort, clock) {}

StartupProbeResult RunStartupProbe(CHidDevice& link, CAppContext& context) {
  StartupProbeResult r;
  if (link.Open()) {
    r.linkOpened = true;
    link.Close();
    return r;
  }
  const int opened = context.Probe().Open() ? 1 : 0;
  context.SetProbeResult(opened);
  // A half-open probe closes what it opened itself (HidPort::Open's rule);
  // after a full open both handles go now.
  if (opened == 1) context.CloseHidHandles();
  r.probeResult = opened;
  return r;
}

}  // namespace quorvex
