// One or more simulated base units in one process: every unit's protocol
// modules share one event loop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tools/basesim/discovery.h"
#include "tools/basesim/event_loop.h"
#include "tools/basesim/password.h"
#include "tools/basesim/unit_config.h"

namespace quorvex::basesim {

class BaseSimulator {
 public:
  BaseSimulator(std::vector<UnitConfig> units, EventSink events);
  // Opens every unit's sockets; false with the first error.
  bool Open(std::string* error);
  // Serves until `stop` is set.
  void Run(const std::atomic<bool>& stop);
  std::uint16_t PasswordPort(std::size_t unit) const { return m_password[unit]->Port(); }

 private:
  std::vector<UnitConfig> m_units;
  EventSink m_events;
  EventLoop m_loop;
  std::vector<std::unique_ptr<DiscoveryResponder>> m_discovery;
  std::vector<std::unique_ptr<PasswordResponder>> m_password;
};

}  // namespace quorvex::basesim
