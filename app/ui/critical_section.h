// A recursive lock over a Win32 critical section, for the places where one
// thread may take the lock again while holding it (a foreground request that
// runs a worker on the GUI thread under the same lock).
//
// Use: ui::CriticalSection m_cs; { ui::CriticalSectionLock lock(m_cs); ... }
#pragma once

#include <windows.h>

namespace quorvex::ui {

class CriticalSection {
 public:
  CriticalSection() { ::InitializeCriticalSection(&m_cs); }
  ~CriticalSection() { ::DeleteCriticalSection(&m_cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock() { ::EnterCriticalSection(&m_cs); }
  bool TryLock() { return ::TryEnterCriticalSection(&m_cs) != FALSE; }
  void Unlock() { ::LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~CriticalSectionLock() { m_cs.Unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& m_cs;
};

}  // namespace quorvex::ui
