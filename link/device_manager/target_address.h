// The address of a base unit that a transmitter dongle names as the one to
// connect to. No transmitter this program knows reports such an address, so
// it stays empty in the program; the main window, the status pane, the list
// entries and the toolbar read it (an empty address: no such connection under
// way), and the main window empties it. Tests set it to drive the readers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace quorvex {

class IDeviceHost;

class DongleTargetAddress {
 public:
  // The process-wide object, made on first use; every user holds a shared
  // copy, so it outlives the program-exit release of the process-wide one.
  static std::shared_ptr<DongleTargetAddress> Instance();

  DongleTargetAddress() = default;
  DongleTargetAddress(const DongleTargetAddress&) = delete;
  DongleTargetAddress& operator=(const DongleTargetAddress&) = delete;

  // The main window, once at its start; not owned.
  void SetHost(IDeviceHost* host) { m_host.store(host); }

  // Dotted IPv4 text, or empty.
  std::string Get() const;
  void Clear();
  // Connect on the dongle's behalf without asking: never set in this program.
  bool AutoConnect() const { return false; }

  // Test only (nothing in the program learns an address). An empty address,
  // "0.0.0.0", "1.1.1.1" or the one already held changes nothing; a new one
  // is kept, the share stops and the main window connects to it. Called on
  // the dongle thread where a producer would be.
  void SetForTest(const std::string& address);

 private:
  std::atomic<IDeviceHost*> m_host{nullptr};
  mutable std::mutex m_lock;  // the dongle thread writes, the GUI thread reads and empties
  std::string m_address;
};

}  // namespace quorvex
