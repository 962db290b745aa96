// A poll loop over the simulator's sockets; every protocol module registers its
// sockets here.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

namespace quorvex::basesim {

class EventLoop {
 public:
  void Watch(int fd, std::function<void()> onReadable);
  // Until `stop` is set; checked at least every 100 ms.
  void Run(const std::atomic<bool>& stop);

 private:
  struct Entry {
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<Entry> m_entries;
};

}  // namespace quorvex::basesim
