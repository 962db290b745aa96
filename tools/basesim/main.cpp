// basesim: plays one or more receiver base units for tests.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/basesim/options.h"
#include "tools/basesim/simulator.h"

namespace {

// Set by the signal handler and handed to Run. Atomic, so the handler's store is seen by the
// thread that runs the simulator.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

}  // namespace

// Exit codes: 0 after --help or a normal stop, 2 for a bad command line (usage goes to stderr),
// and 1 when Open fails.
int main(int argc, char** argv) {
  using namespace quorvex::basesim;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  std::vector<UnitConfig> units;
  std::string error;
  if (!ParseOptions(args, &units, &error)) {
    std::fprintf(stderr, "basesim: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  BaseSimulator simulator(units, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!simulator.Open(&error)) {
    std::fprintf(stderr, "basesim: %s\n", error.c_str());
    return 1;
  }
  // The handlers are installed only after Open succeeds.
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // The ready lines are printed after Open, so a test reading stdout can wait for them before it
  // connects.
  for (const UnitConfig& unit : units) std::printf("ready unit=%s room=%s\n", unit.bindAddress.c_str(), unit.room.c_str());
  std::fflush(stdout);
  simulator.Run(g_stop);
  return 0;
}
