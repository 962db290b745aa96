// The dongle's identity as the last record read gave it, and the presence
// thread that looks for the dongle's volume every 200 ms while the link runs
// over the network.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/conn_config.h"
#include "link/shared/dongle_identity.h"

namespace quorvex {

class CWifiManager;

// What the presence thread reports; the device manager and the main window
// implement it.
class IDongleEvents {
 public:
  virtual ~IDongleEvents() = default;
  // The volume appeared: queue the transmitter request (code 2).
  virtual void OnDongleArrived() = 0;
  // EVT_DONGLE_PRESENT with WPARAM = found.
  virtual void OnDonglePresence(int found) = 0;
};

// Also the dongle identity the link announces: found while the last scan
// matched, with the serial number read then.
class CUsbDevice final : public IDongleState, public IDongleSerial {
 public:
  static CUsbDevice& Instance();
  explicit CUsbDevice(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));
  ~CUsbDevice() override;
  CUsbDevice(const CUsbDevice&) = delete;
  CUsbDevice& operator=(const CUsbDevice&) = delete;

  void SetEvents(IDongleEvents* events) { m_events.store(events); }

  // Starts the presence thread unless it runs or has run: the stop flag is
  // never cleared, so it runs at most once.
  void StartPresenceThread(CWifiManager& wifi);
  // Sets the stop flag and joins the thread.
  void StopPresenceThread();
  // Called by a Wi-Fi manager on its way out: when the presence thread scans
  // through it, the thread is stopped and joined before the manager goes.
  void ReleaseScanner(const CWifiManager* wifi);

  // Read without the lock by other threads.
  int FoundFlag() const { return m_bFound.load(); }
  int VendorId() const { return m_nVid.load(); }
  int ProductId() const { return m_nPid.load(); }
  bool IsDongleFound() const override { return FoundFlag() != 0; }
  // The serial number while a dongle is found, else "".
  std::string GetSerialNumber() const override;
  std::string WindowsExePath() const;
  std::string MacOSExePath() const;

  // Whether the last scan found a dongle volume whose record names these ids
  // (0, 0: any record). The GUI asks this instead of scanning: it never
  // waits on a drive.
  bool LastScanFound(std::uint16_t vid, std::uint16_t pid) const;

  // Guards the scan's result: the found flag with the record's ids and texts,
  // and the Wi-Fi manager's record texts. Held for moments only, never across
  // drive access, so that the GUI can take it.
  std::mutex& Lock() { return m_lock; }
  // Held for a whole scan (drive access included): one scan at a time. Never
  // taken on the GUI thread.
  std::mutex& ScanLock() { return m_scanLock; }
  // With the lock held:
  void SetFound(int found) { m_bFound.store(found); }
  void SetCdRomSeen() { m_bCdRomSeen.store(1); }
  void TakeRecord(const ConnConfigRecord& record, const std::string& serialAnsi);

 private:
  void UsbThread(CWifiManager* wifi);

  const std::chrono::milliseconds m_pollInterval;
  std::atomic<int> m_bFound{0};
  std::atomic<int> m_bCdRomSeen{0};
  std::atomic<int> m_nVid{0}, m_nPid{0};
  std::atomic<IDongleEvents*> m_events{nullptr};

  mutable std::mutex m_lock;
  std::mutex m_scanLock;
  std::string m_strSerialNumber, m_strWindowsExePath, m_strMacOSExePath;

  std::mutex m_threadLock;
  std::condition_variable m_wake;
  bool m_bStop = false;  // under m_threadLock
  const CWifiManager* m_scanner = nullptr;  // under m_threadLock
  std::thread m_thread;
};

}  // namespace quorvex
