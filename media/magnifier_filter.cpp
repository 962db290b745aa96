/*
 * Applies the magnifier's exclude list and runs the watcher that finds windows to hide. Start
 * resets the shared state under the lock and starts Run, which calls CheckOnce and then sleeps one
 * interval until Stop. CheckOnce stores a new list as pending and sends one notice; TakePending on
 * the host's thread clears it so the next change can be announced.
 */
#include "media/magnifier_filter.h"

#include <algorithm>
#include <chrono>

namespace quorvex {

int ApplyMagnifierExcludes(IMagnifierApi& api, WindowHandle hMagnifier, const std::vector<WindowHandle>& list) {
  if (hMagnifier == nullptr || list.empty()) return 0;
  // The first attempt uses at most kMaxMagnifierExcludes windows; each "not supported" answer
  // retries with one fewer.
  int n = static_cast<int>(std::min(list.size(), kMaxMagnifierExcludes));
  while (n >= 1) {
    bool notSupported = false;
    if (api.SetExcludeList(hMagnifier, list.data(), n, &notSupported)) return n;
    if (!notSupported) return 0;
    --n;
  }
  return 0;
}

void CExcludeListWatcher::Start(WindowHandle target, std::vector<WindowHandle> applied, Notify notify) {
  // Joining any earlier thread first means m_thread is never assigned while it is still joinable.
  Stop();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = false;
    m_target = target;
    m_handed = std::move(applied);
    m_pending.clear();
    m_bNoticeOut = false;
    m_notify = std::move(notify);
  }
  m_thread = std::thread(&CExcludeListWatcher::Run, this);
}

void CExcludeListWatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bStop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CExcludeListWatcher::TakePending(std::vector<WindowHandle>* pList) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Cleared even when nothing is pending, so the next new list sends a fresh notice.
  m_bNoticeOut = false;
  if (m_pending.empty()) return false;
  *pList = std::move(m_pending);
  m_pending.clear();
  return true;
}

void CExcludeListWatcher::CheckOnce() {
  WindowHandle target = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    target = m_target;
  }
  // The window system is asked without the lock: it may take a while.
  std::vector<WindowHandle> list = GetFilterWindowList(m_ws, target);
  Notify notify;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_nPasses;
    const bool fresh = std::any_of(list.begin(), list.end(), [this](WindowHandle h) {
      return std::find(m_handed.begin(), m_handed.end(), h) == m_handed.end();
    });
    // A list is fresh only if it holds a window missing from the last handed list; an empty list,
    // or one that only lost windows, changes nothing.
    if (list.empty() || !fresh) return;
    m_handed = list;
    m_pending = std::move(list);
    if (m_bNoticeOut) return;  // the host takes the newest list with the notice already out
    m_bNoticeOut = true;
    ++m_nNotices;
    notify = m_notify;
  }
  // notify runs outside the lock. If it fails, clearing m_handed makes the same list count as
  // fresh on the next pass.
  if (notify && !notify()) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bNoticeOut = false;
    m_handed.clear();  // tried again at the next pass
  }
}

int CExcludeListWatcher::Passes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nPasses;
}

int CExcludeListWatcher::Notices() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nNotices;
}

void CExcludeListWatcher::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_bStop) {
    lock.unlock();
    CheckOnce();
    lock.lock();
    // Stop sets the flag and notifies, which ends this wait early.
    m_wake.wait_for(lock, std::chrono::milliseconds(m_nIntervalMs), [this] { return m_bStop; });
  }
}

}  // namespace quorvex
