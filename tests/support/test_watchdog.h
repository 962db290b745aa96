// Ends a test program whose test runs far past its own waits, with the test's
// name on stderr, so that a wait without a bound fails in seconds rather than
// at the runner's time-out, and says where it was.
#pragma once

#include <chrono>

namespace quorvex::test {

// Installs the watchdog for every test of the program; call before the tests
// run (a namespace-scope object's constructor will do).
void InstallTestWatchdog(std::chrono::seconds perTest);

}  // namespace quorvex::test
