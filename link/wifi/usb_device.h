// The dongle's identity as the last record read gave it, and the presence
// thread that looks for the dongle's volume every 200 ms while the link runs
// over the network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/conn_config.h"
#include "core/leavable_thread.h"
#include "link/shared/dongle_identity.h"

namespace quorvex {

class CWifiManager;
class IUsbStorage;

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
  // stopWait: how long a stop waits for a scan under way before it leaves
  // the thread behind (a drive that does not answer).
  explicit CUsbDevice(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200),
                      std::chrono::milliseconds stopWait = std::chrono::milliseconds(500));
  ~CUsbDevice() override;
  CUsbDevice(const CUsbDevice&) = delete;
  CUsbDevice& operator=(const CUsbDevice&) = delete;

  void SetEvents(IDongleEvents* events) { m_events.store(events); }

  // Starts the presence thread unless it runs or has run: the stop flag is
  // never cleared, so it runs at most once.
  void StartPresenceThread(CWifiManager& wifi);
  // Sets the stop flag and waits for the thread, at most the stop wait: a
  // scan still waiting on a drive then goes on alone and drops its result.
  void StopPresenceThread();
  // Called by a Wi-Fi manager on its way out: when the presence thread scans
  // through it, the thread is stopped before the manager goes.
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
  // taken on the GUI thread. Shared with a scan that a stop left behind.
  std::mutex& ScanLock() { return *m_scanLock; }
  // With the lock held:
  void SetFound(int found) { m_bFound.store(found); }
  void SetCdRomSeen() { m_bCdRomSeen.store(1); }
  void TakeRecord(const ConnConfigRecord& record, const std::string& serialAnsi);

 private:
  // Uses this object and the manager only through the control's
  // RunUnlessStopped: a stop may leave the thread behind inside a scan.
  void UsbThread(LeavableThread::Control& control, CWifiManager& wifi, IUsbStorage& storage, std::mutex& scanLock,
                 std::chrono::milliseconds interval);

  const std::chrono::milliseconds m_pollInterval, m_stopWait;
  std::atomic<int> m_bFound{0};
  std::atomic<int> m_bCdRomSeen{0};
  std::atomic<int> m_nVid{0}, m_nPid{0};
  std::atomic<IDongleEvents*> m_events{nullptr};

  mutable std::mutex m_lock;
  const std::shared_ptr<std::mutex> m_scanLock = std::make_shared<std::mutex>();
  std::string m_strSerialNumber, m_strWindowsExePath, m_strMacOSExePath;

  std::mutex m_threadLock;
  bool m_bStop = false;  // under m_threadLock; never cleared
  const CWifiManager* m_scanner = nullptr;  // under m_threadLock
  std::unique_ptr<LeavableThread> m_thread;  // under m_threadLock
};

}  // namespace quorvex
