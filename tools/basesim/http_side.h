// The base unit's web side for the viewer: the bundle archive, its version
// file, the key service and the page, with faults on the archive reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/basesim/unit_config.h"

namespace quorvex::basesim {

bool IsHttpFault(const std::string& fault);

class HttpSide {
 public:
  HttpSide(const UnitConfig& unit, EventSink events);
  ~HttpSide();
  bool Open(std::string* error);
  void Start();
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  void ServeArchive(int fd);
  bool SendAll(int fd, const std::string& bytes);
  std::string ReadFile(const std::string& name) const;

  UnitConfig m_unit;
  EventSink m_events;
  int m_listen = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_mutex;  // guards m_connections
  std::vector<std::thread> m_connections;
};

}  // namespace quorvex::basesim
