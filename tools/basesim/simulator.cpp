#include "tools/basesim/simulator.h"

namespace quorvex::basesim {

BaseSimulator::BaseSimulator(std::vector<UnitConfig> units, EventSink events)
    : m_units(std::move(units)), m_events(std::move(events)) {}

bool BaseSimulator::Open(std::string* error) {
  for (const UnitConfig& unit : m_units) {
    auto password = std::make_unique<PasswordResponder>(unit, m_events);
    if (!password->Open(error)) return false;
    password->Register(m_loop);
    m_password.push_back(std::move(password));
    if (unit.discovery) {
      auto discovery = std::make_unique<DiscoveryResponder>(unit, m_events);
      if (!discovery->Open(error)) return false;
      discovery->Register(m_loop);
      m_discovery.push_back(std::move(discovery));
    }
    std::unique_ptr<LinkSide> link;
    if (unit.link) {
      link = std::make_unique<LinkSide>(unit, m_events);
      if (!link->Open(error)) return false;
      link->Start();
    }
    m_link.push_back(std::move(link));
    if (unit.httpPort != 0) {
      auto http = std::make_unique<HttpSide>(unit, m_events);
      if (!http->Open(error)) return false;
      http->Start();
      m_http.push_back(std::move(http));
    }
  }
  return true;
}

void BaseSimulator::Run(const std::atomic<bool>& stop) { m_loop.Run(stop); }

}  // namespace quorvex::basesim
