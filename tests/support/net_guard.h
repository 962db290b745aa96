// Refuses broadcast and multicast tests outside an isolated network: the only
// interfaces may be loopback and the harness's own veth links (named "qv..."),
// and there may be no default route. Checked in the process that owns the
// sockets, so no test can skip it.
#pragma once

#include <string>

namespace quorvex::test {

inline constexpr char kHarnessLinkPrefix[] = "qv";

// True when the network this process sees is isolated; otherwise false with the
// reason in *why.
bool NetworkIsIsolated(std::string* why);

}  // namespace quorvex::test
