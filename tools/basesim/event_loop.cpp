/*
 * Watch collects descriptors with callbacks, and Run polls them all for input until stop is set.
 * The descriptor set is fixed when Run starts.
 */
#include "tools/basesim/event_loop.h"

#include <poll.h>

namespace quorvex::basesim {

void EventLoop::Watch(int fd, std::function<void()> onReadable) { m_entries.push_back({fd, std::move(onReadable)}); }

void EventLoop::Run(const std::atomic<bool>& stop) {
  std::vector<pollfd> fds;
  for (const auto& e : m_entries) fds.push_back(pollfd{e.fd, POLLIN, 0});
  while (!stop.load()) {
    const int rc = ::poll(fds.data(), fds.size(), 100);
    if (rc <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Callbacks run in registration order, at most one per descriptor per poll round.
      if (fds[i].revents & POLLIN) m_entries[i].onReadable();
    }
  }
}

}  // namespace quorvex::basesim
