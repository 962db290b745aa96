/*
 * Holds the dongle identity from the last matching record and runs at most one background presence
 * thread. Each poll, the thread takes the shared scan lock, reads the drives through the manager's
 * storage and, unless a stop was asked, hands the result to the manager, reporting only changes
 * through IDongleEvents. A stop sets a flag that is never cleared and waits up to m_stopWait. The
 * thread holds its own copies of the storage and scan-lock handles, so a scan left behind still
 * has them. The accessors take m_lock only briefly.
 */
#include "link/wifi/usb_device.h"

#include "core/log.h"
#include "core/system.h"
#include "link/wifi/wifi_manager.h"

namespace quorvex {

CUsbDevice& CUsbDevice::Instance() {
  // A function-local static: built on the first call with the default 200 ms poll and 500 ms stop
  // wait.
  static CUsbDevice device;
  return device;
}

CUsbDevice::CUsbDevice(std::chrono::milliseconds pollInterval, std::chrono::milliseconds stopWait)
    : m_pollInterval(pollInterval), m_stopWait(stopWait) {}

// Stops the thread first, so that no later scan result is applied to members being destroyed.
CUsbDevice::~CUsbDevice() { StopPresenceThread(); }

void CUsbDevice::StartPresenceThread(CWifiManager& wifi) {
  std::lock_guard<std::mutex> guard(m_threadLock);
  // Because m_bStop is never cleared, a start after any stop does nothing, and neither does a
  // second start while the thread runs.
  if (m_bStop || m_thread) return;
  m_scanner = &wifi;
  m_thread = std::make_unique<LeavableThread>();
  // The storage and the scan lock are the thread's too: a scan that a stop
  // left behind still reads the drives and unlocks after the owners went.
  m_thread->Start([this, &wifi, storage = wifi.Storage(), scanLock = m_scanLock,
                    interval = m_pollInterval](LeavableThread::Control& control) {
    UsbThread(control, wifi, *storage, *scanLock, interval);
  });
}

void CUsbDevice::ReleaseScanner(const CWifiManager* wifi) {
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    // Only the manager the thread scans through causes a stop. The lock is released first because
    // StopPresenceThread takes the same non-recursive mutex.
    if (m_scanner != wifi) return;
  }
  StopPresenceThread();
}

void CUsbDevice::StopPresenceThread() {
  std::unique_ptr<LeavableThread> thread;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_bStop = true;
    m_scanner = nullptr;
    // The thread is taken out under the lock but waited for outside it, so a wait of up to
    // m_stopWait does not block other callers of m_threadLock.
    thread.swap(m_thread);
  }
  if (thread && !thread->Stop(m_stopWait)) {
    LogPrint(LOG_GENERAL, "dongle volume scan still waits on a drive after %d ms: left behind",
             static_cast<int>(m_stopWait.count()));
  }
}

std::string CUsbDevice::GetSerialNumber() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Empty unless the found flag is set, even if a serial number was stored earlier.
  return m_bFound.load() ? m_strSerialNumber : std::string();
}

bool CUsbDevice::LastScanFound(std::uint16_t vid, std::uint16_t pid) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bFound.load() == 0) return false;
  // Only the pair (0, 0) is a wildcard: (0, 5) must match both ids exactly.
  return (vid == 0 && pid == 0) || (m_nVid.load() == vid && m_nPid.load() == pid);
}

std::string CUsbDevice::WindowsExePath() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strWindowsExePath;
}

std::string CUsbDevice::MacOSExePath() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strMacOSExePath;
}

void CUsbDevice::TakeRecord(const ConnConfigRecord& record, const std::string& serialAnsi) {
  m_strSerialNumber = serialAnsi;
  m_strWindowsExePath = record.szWindowsExePath;
  m_strMacOSExePath = record.szMacOSExePath;
  m_nVid.store(record.wVID);
  m_nPid.store(record.wPID);
}

void CUsbDevice::UsbThread(LeavableThread::Control& control, CWifiManager& wifi, IUsbStorage& storage,
                           std::mutex& scanLock, std::chrono::milliseconds interval) {
  SetThreadName("UsbPresence");
  // Starts at 0, so the first nonzero scan counts as an arrival.
  int lastResult = 0;
  while (!control.StopAsked()) {
    {
      std::lock_guard<std::mutex> scanning(scanLock);
      DongleDriveScan drives;
      CWifiManager::ReadDrives(storage, 0, 0, &drives);
      // After a stop this object and the manager may be gone: the result is
      // dropped (its record wiped with `drives`).
      control.RunUnlessStopped([&] {
        // Cleared before each hand-over, so it reflects this scan only.
        m_bCdRomSeen.store(0);
        const int result = wifi.TakeDriveScan(drives, true);
        IDongleEvents* events = m_events.load();
        // Reports only on changes. Results 0, 3, 3, 0 give an arrival at the second scan and
        // presence 0 at the fourth; the third reports nothing.
        if (result != 0 && lastResult == 0) {
          if (events) events->OnDongleArrived();
          if (m_bCdRomSeen.load() && events) events->OnDonglePresence(m_bFound.load());
        } else if (result == 0 && lastResult != 0) {
          if (events) events->OnDonglePresence(0);
        }
        lastResult = result;
      });
    }
    // The wait is outside the scan lock, so others can take it between polls, and a stop ends the
    // wait early.
    control.WaitForStop(interval);
  }
}

}  // namespace quorvex
