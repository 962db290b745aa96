// One or more simulated base units in one process: every unit's protocol
// modules share one event loop.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tools/basesim/discovery.h"
#include "tools/basesim/event_loop.h"
#include "tools/basesim/http_side.h"
#include "tools/basesim/link_side.h"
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
  // The unit's link side (null without --link); its threads run from Open on.
  LinkSide* Link(std::size_t unit) const { return m_link[unit].get(); }

 private:
  std::vector<UnitConfig> m_units;
  EventSink m_events;
  EventLoop m_loop;
  std::vector<std::unique_ptr<DiscoveryResponder>> m_discovery;
  std::vector<std::unique_ptr<PasswordResponder>> m_password;
  std::vector<std::unique_ptr<LinkSide>> m_link;
  std::vector<std::unique_ptr<HttpSide>> m_http;
};

}  // namespace quorvex::basesim
