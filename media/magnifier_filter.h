// The magnifier's exclude list: which windows it hides (at most 24, fewer
// where the system refuses more) and the watcher that notices new windows
// every 50 ms. The list travels to the magnifier's own thread by a single
// outstanding notice: the watcher keeps the newest list itself and posts
// only when the previous notice has been taken, so a host that is slow to
// read its queue neither fills it nor leaks lists.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "media/window_share.h"

namespace quorvex {

// The magnifier calls the list needs; the system's, or a fake in tests.
class IMagnifierApi {
 public:
  virtual ~IMagnifierApi() = default;
  // Hides the first nCount windows of pList from the magnifier window.
  // False with *pbNotSupported set when the system takes no more than that.
  virtual bool SetExcludeList(WindowHandle hMagnifier, const WindowHandle* pList, int nCount,
                              bool* pbNotSupported) = 0;
};

// Applies the first 24 windows of list, one fewer at a time while the
// system answers "not supported"; any other failure ends the attempts.
// Returns how many windows are hidden (0 when none).
int ApplyMagnifierExcludes(IMagnifierApi& api, WindowHandle hMagnifier, const std::vector<WindowHandle>& list);

// Every 50 ms: the windows to hide (GetFilterWindowList); when that list
// holds a window that the last one handed over did not, it becomes the
// pending list and notify() is called, unless a notice is already out.
class CExcludeListWatcher {
 public:
  using Notify = std::function<bool()>;  // false when the notice could not be sent
  CExcludeListWatcher(IWindowSystem& ws, int nIntervalMs = 50) : m_ws(ws), m_nIntervalMs(nIntervalMs) {}
  ~CExcludeListWatcher() { Stop(); }
  CExcludeListWatcher(const CExcludeListWatcher&) = delete;
  CExcludeListWatcher& operator=(const CExcludeListWatcher&) = delete;

  // applied: the list the host has in force now.
  void Start(WindowHandle target, std::vector<WindowHandle> applied, Notify notify);
  void Stop();
  // On the host's thread, when the notice arrives: the newest pending list.
  // False when there is none.
  bool TakePending(std::vector<WindowHandle>* pList);
  // One pass, as the thread makes it.
  void CheckOnce();
  int Passes() const;
  int Notices() const;

 private:
  void Run();

  IWindowSystem& m_ws;
  const int m_nIntervalMs;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::thread m_thread;
  bool m_bStop = false;
  WindowHandle m_target = nullptr;
  Notify m_notify;
  std::vector<WindowHandle> m_handed;   // the last list handed over (or in force)
  std::vector<WindowHandle> m_pending;
  bool m_bNoticeOut = false;
  int m_nPasses = 0;
  int m_nNotices = 0;
};

}  // namespace quorvex
