/*
 * Keeps one std::list entry per started call, and each thread marks its entry done under the mutex
 * when its call returns. Take moves the finished entries (or all of them) out, so their threads
 * are joined without the lock held. Run clears finished threads before it starts another. WaitAll
 * closes the list first, so no call can start while the rest are being joined.
 */
#include "app/logic/background_calls.h"

#include <utility>

namespace quorvex {

BackgroundCalls::~BackgroundCalls() { WaitAll(); }

std::list<BackgroundCalls::Call> BackgroundCalls::Take(bool all) {
  std::list<Call> taken;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_calls.begin(); it != m_calls.end();) {
    auto next = std::next(it);
    if (all || it->done) taken.splice(taken.end(), m_calls, it);
    it = next;
  }
  return taken;
}

void BackgroundCalls::Run(std::function<void()> call) {
  // Threads whose call has returned are joined here, outside the lock.
  for (Call& finished : Take(false)) {
    if (finished.thread.joinable()) finished.thread.join();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return;
  m_calls.emplace_back();
  Call* entry = &m_calls.back();  // list nodes stay put until taken
  entry->thread = std::thread([this, entry, call = std::move(call)] {
    call();
    std::lock_guard<std::mutex> done(m_mutex);
    entry->done = true;
  });
}

void BackgroundCalls::WaitAll() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  for (Call& call : Take(true)) {
    if (call.thread.joinable()) call.thread.join();
  }
}

}  // namespace quorvex
