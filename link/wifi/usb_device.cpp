#include "link/wifi/usb_device.h"

#include "core/system.h"
#include "link/wifi/wifi_manager.h"

namespace quorvex {

CUsbDevice& CUsbDevice::Instance() {
  static CUsbDevice device;
  return device;
}

CUsbDevice::CUsbDevice(std::chrono::milliseconds pollInterval) : m_pollInterval(pollInterval) {}

CUsbDevice::~CUsbDevice() { StopPresenceThread(); }

void CUsbDevice::StartPresenceThread(CWifiManager& wifi) {
  std::lock_guard<std::mutex> guard(m_threadLock);
  if (m_bStop || m_thread.joinable()) return;
  m_scanner = &wifi;
  m_thread = std::thread(&CUsbDevice::UsbThread, this, &wifi);
}

void CUsbDevice::ReleaseScanner(const CWifiManager* wifi) {
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_scanner != wifi) return;
  }
  StopPresenceThread();
}

void CUsbDevice::StopPresenceThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_bStop = true;
    m_scanner = nullptr;
    thread.swap(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

std::string CUsbDevice::GetSerialNumber() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bFound.load() ? m_strSerialNumber : std::string();
}

bool CUsbDevice::LastScanFound(std::uint16_t vid, std::uint16_t pid) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bFound.load() == 0) return false;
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

void CUsbDevice::UsbThread(CWifiManager* wifi) {
  SetThreadName("UsbPresence");
  int lastResult = 0;
  std::unique_lock<std::mutex> lock(m_threadLock);
  while (!m_bStop) {
    lock.unlock();
    m_bCdRomSeen.store(0);
    const int result = wifi->FindUDiskDevice(0, 0, true);
    IDongleEvents* events = m_events.load();
    if (result != 0 && lastResult == 0) {
      if (events) events->OnDongleArrived();
      if (m_bCdRomSeen.load() && events) events->OnDonglePresence(m_bFound.load());
    } else if (result == 0 && lastResult != 0) {
      if (events) events->OnDonglePresence(0);
    }
    lastResult = result;
    lock.lock();
    m_wake.wait_for(lock, m_pollInterval, [this] { return m_bStop; });
  }
}

}  // namespace quorvex
