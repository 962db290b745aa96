/*
 * Implements the stop handshake over one shared Control, whose lock guards the ended flag and
 * keeps steps and stops apart, and whose condition variable wakes waiters on a stop or an end. The
 * thread holds its own copy, so a left-behind thread keeps it alive.
 */
#include "core/leavable_thread.h"

namespace quorvex {

bool LeavableThread::Control::WaitForStop(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(m_lock);
  // The predicate also catches a stop asked before the wait began, and spurious wakeups.
  return m_changed.wait_for(lock, period, [this] { return m_stop.load(); });
}

bool LeavableThread::Control::RunUnlessStopped(const std::function<void()>& step) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Holding the lock across the step makes AskStop and Stop block until it returns.
  if (m_stop.load()) return false;
  step();
  return true;
}

void LeavableThread::Start(std::function<void(Control&)> body) {
  if (m_control != nullptr) return;
  m_control = std::make_shared<Control>();
  m_thread = std::thread([control = m_control, body = std::move(body)] {
    body(*control);
    {
      std::lock_guard<std::mutex> lock(control->m_lock);
      control->m_ended = true;
    }
    control->m_changed.notify_all();
  });
}

void LeavableThread::AskStop() {
  if (m_control == nullptr) {
    // Asked before any start: none comes after it.
    m_control = std::make_shared<Control>();
    m_control->m_stop.store(true);
    m_control->m_ended = true;
    return;
  }
  std::lock_guard<std::mutex> lock(m_control->m_lock);
  m_control->m_stop.store(true);
  m_control->m_changed.notify_all();
}

bool LeavableThread::Stop(std::chrono::milliseconds limit) {
  if (m_control == nullptr) return true;
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(m_control->m_lock);
    m_control->m_stop.store(true);
    m_control->m_changed.notify_all();
    // The thread itself cannot wait for its own end.
    const bool canWait = m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id();
    // With a zero limit, as in the destructor, this only checks whether the body has already
    // ended.
    ended = canWait ? m_control->m_changed.wait_for(lock, limit, [this] { return m_control->m_ended; })
                    : m_control->m_ended;
  }
  if (m_thread.joinable()) {
    if (ended) {
      m_thread.join();
    } else {
      // A thread that is still running is detached rather than joined, so the owner does not wait
      // on it.
      m_thread.detach();
    }
  }
  return ended;
}

}  // namespace quorvex
