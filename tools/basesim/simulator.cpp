#include "tools/basesim/simulator.h"

namespace quorvex::basesim {

BaseSimulator::BaseSimulator(std::vector<UnitConfig> units, EventSink events)
    : m_units(std::move(units)), m_events(std::move(events)) {}

bool BaseSimulator::Open(std::string* error) {
  for (const UnitConfig& unit : m_units) {
    auto discovery = std::make_unique<DiscoveryResponder>(unit, m_events);
    auto password = std::make_unique<PasswordResponder>(unit, m_events);
    if (!discovery->Open(error) || !password->Open(error)) return false;
    discovery->Register(m_loop);
    password->Register(m_loop);
    m_discovery.push_back(std::move(discovery));
    m_password.push_back(std::move(password));
  }
  return true;
}

void BaseSimulator::Run(const std::atomic<bool>& stop) { m_loop.Run(stop); }

}  // namespace quorvex::basesim
