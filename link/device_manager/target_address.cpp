#include "link/device_manager/target_address.h"

#include "link/device_manager/device_manage.h"

namespace quorvex {

std::shared_ptr<DongleTargetAddress> DongleTargetAddress::Instance() {
  static const std::shared_ptr<DongleTargetAddress> instance = std::make_shared<DongleTargetAddress>();
  return instance;
}

std::string DongleTargetAddress::Get() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_address;
}

void DongleTargetAddress::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_address.clear();
}

void DongleTargetAddress::SetForTest(const std::string& address) {
  // A transmitter without a base unit reports these.
  if (address.empty() || address == "0.0.0.0" || address == "1.1.1.1") return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (address == m_address) return;
    m_address = address;
  }
  // Outside the lock: the share stop waits for other threads that may read
  // the address.
  IDeviceHost* host = m_host.load();
  if (host == nullptr) return;
  host->SharingScreenStop();
  host->ConnectToTargetAddress(address);
}

}  // namespace quorvex
