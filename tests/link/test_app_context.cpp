/*
 * Runs RunStartupProbe against four setups, each with its own fake clock and two simulated dongle
 * ports, one seen by the link object and one by the probe context. It checks whether the link
 * opened, the probe's result as returned and as the context keeps it, and how many probe opens
 * succeeded. Every case also requires both ports to end with read and write closed and the plug-in
 * flag at 0.
 */
#include <gtest/gtest.h>

#include "dongle_sim.h"
#include "link/dongle/app_context.h"

namespace quorvex {
namespace {

using test::FakeClock;
using test::SimDongle;

// The link object and the probe see the same system through two ports.
struct ProbeCase {
  const char* name;
  bool linkSeesDongle;
  bool probeSeesDongle;
  bool probeWriteFails;
  bool wantLinkOpened;
  int wantProbeResult;
  int wantProbeOpens;  // successful opens of the probe
};

TEST(StartupProbe, OutcomeTable) {
  const ProbeCase cases[] = {
      {"no dongle", false, false, false, false, 0, 0},
      {"link opens: probe untouched", true, true, false, true, 0, 0},
      {"only the probe finds it", false, true, false, false, 1, 1},
      {"probe half opens", false, true, true, false, 0, 0},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    SimDongle linkPort(&clock), probePort(&clock);
    if (c.linkSeesDongle) linkPort.AddDongle();
    if (c.probeSeesDongle) probePort.AddDongle();
    // Only the probe port's write side fails to open; the table expects result 0 and no successful
    // probe opens.
    if (c.probeWriteFails) probePort.SetOpenFault(false, true);
    CHidDevice link(linkPort, clock);
    CAppContext context(probePort, clock);

    const StartupProbeResult r = RunStartupProbe(link, context);
    EXPECT_EQ(r.linkOpened, c.wantLinkOpened);
    EXPECT_EQ(r.probeResult, c.wantProbeResult);
    // The context must keep the same result that RunStartupProbe returned.
    EXPECT_EQ(context.ProbeResult(), c.wantProbeResult);
    EXPECT_EQ(probePort.Opens(), c.wantProbeOpens);
    // Nothing stays open after start-up.
    EXPECT_FALSE(linkPort.ReadOpen() || linkPort.WriteOpen());
    EXPECT_FALSE(probePort.ReadOpen() || probePort.WriteOpen());
    EXPECT_EQ(context.PlugInFlag(), 0);
  }
}

}  // namespace
}  // namespace quorvex
