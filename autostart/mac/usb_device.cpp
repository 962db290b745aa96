/*
 * Checks a dongle's volume record against the USB devices attached. FindConfigFile builds the
 * record path from the mount path, ReadConfigFileInfo decodes the record into the stored fields,
 * and CheckMatchHardwareInfo then looks for a device with the record's ids, waiting up to
 * kUsbMatchWait for one to attach, and compares serials when both sides have one. The wait keeps
 * its state in a heap block shared with the platform callbacks, so a callback still running after
 * Stop or Unobserve returns touches live memory.
 */
#include "autostart/mac/usb_device.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "autostart/mac/dongle_record.h"
#include "core/conn_config.h"

namespace quorvex::macwatch {

std::string SerialFromStringDescriptor(const std::vector<std::uint8_t>& d) {
  constexpr std::uint8_t kStringDescriptor = 3;
  if (d.size() < 2 || d[1] != kStringDescriptor) return {};
  const std::size_t end = std::min<std::size_t>(d[0], d.size());
  std::string serial;
  // For {8,3,'A',0,'B',0,0,0}: end is 8, i=2 gives 'A', i=4 gives 'B', and the zero unit at i=6
  // ends it, giving "AB". With d[0]=5 instead, end is 5 and only "A" is taken, because the unit at
  // i=4 would need byte 5.
  for (std::size_t i = 2; i + 1 < end && serial.size() < kMaxSerialChars; i += 2) {
    if (d[i] == 0 && d[i + 1] == 0) break;
    serial.push_back(static_cast<char>(d[i]));
  }
  return serial;
}

std::uint32_t GetUsbDeviceLocationId(IUsbQuery& query, std::uint16_t vendorId, std::uint16_t productId) {
  for (const auto& dev : query.AttachedDevices()) {
    if (dev.vendorId == vendorId && dev.productId == productId) return dev.locationId;
  }
  return 0;
}

std::string GetUsbDeviceSerialNumber(IUsbQuery& query, std::uint16_t vendorId, std::uint16_t productId,
                                     std::uint32_t locationId) {
  for (const auto& dev : query.AttachedDevices()) {
    if (dev.vendorId == vendorId && dev.productId == productId && dev.locationId == locationId) {
      return SerialFromStringDescriptor(query.SerialStringDescriptor(locationId));
    }
  }
  return {};
}

std::uint32_t WaitForUsbDeviceMatch(IUsbArrivals& arrivals, ICancelSignal& cancel, IClock& clock,
                                    std::uint16_t vendorId, std::uint16_t productId, std::uint32_t wantedLocation,
                                    std::chrono::milliseconds timeout) {
  // Shared with the callbacks, which the platform may still be leaving when
  // Stop or Unobserve returns.
  struct Wait {
    std::mutex lock;
    std::condition_variable cv;
    std::uint32_t found = 0;
    bool cancelled = false;
  };
  const auto wait = std::make_shared<Wait>();

  const bool started = arrivals.Start([wait, vendorId, productId, wantedLocation](const UsbDeviceEntry& dev) {
    // Location 0 means "none" throughout, so a device that reports 0 is never taken as a match.
    if (dev.vendorId != vendorId || dev.productId != productId || dev.locationId == 0) return;
    if (wantedLocation != 0 && dev.locationId != wantedLocation) return;
    std::lock_guard<std::mutex> g(wait->lock);
    // The first matching location wins; later arrivals only wake the waiter again.
    if (wait->found == 0) wait->found = dev.locationId;
    wait->cv.notify_all();
  });
  // Nothing is observed yet, so there is nothing to undo.
  if (!started) return 0;
  cancel.Observe([wait] {
    std::lock_guard<std::mutex> g(wait->lock);
    wait->cancelled = true;
    wait->cv.notify_all();
  });

  std::uint32_t found = 0;
  {
    std::unique_lock<std::mutex> lock(wait->lock);
    // The result is not needed: `found` stays 0 on timeout or cancel.
    clock.WaitFor(lock, wait->cv, timeout, [&] { return wait->found != 0 || wait->cancelled; });
    found = wait->found;
  }
  // The lock is released first: Stop waits for the watch thread, and a callback still running
  // there may be waiting for this same lock.
  cancel.Unobserve();
  arrivals.Stop();
  return found;
}

bool UsbDevice::FindConfigFile(const std::string& mountPath) {
  strConfigPath_ = mountPath + "/" + kConnConfigFileName;
  if (ReadConfigFileInfo() != 0) return false;
  return CheckMatchHardwareInfo() == 0;
}

int UsbDevice::ReadConfigFileInfo() {
  const auto file = files_.Read(strConfigPath_, kConnConfigMaxFileSize);
  if (!file) return 1;
  const auto record = DecodeMacDongleFile(*file);
  if (!record) return 1;
  nVID_ = record->vendorId;
  nPID_ = record->productId;
  strSerialNumber_ = record->serialNumber;
  strMacOSExePath_ = record->macOSExePath;
  return 0;
}

int UsbDevice::CheckMatchHardwareInfo() {
  // Record ids above 0xFFFF keep only their low 16 bits.
  const auto vid = static_cast<std::uint16_t>(nVID_), pid = static_cast<std::uint16_t>(nPID_);
  const std::uint32_t present = GetUsbDeviceLocationId(query_, vid, pid);
  // A device already present narrows the wait to its location; with none present (0), any matching
  // device that attaches in time counts.
  const std::uint32_t found = WaitForUsbDeviceMatch(arrivals_, cancel_, clock_, vid, pid, present, kUsbMatchWait);
  if (found == 0) return 1;
  // A serial missing from either the record or the device counts as a match.
  if (strSerialNumber_.empty()) return 0;
  const std::string serial = GetUsbDeviceSerialNumber(query_, vid, pid, found);
  if (serial.empty()) return 0;
  return serial == strSerialNumber_ ? 0 : 1;
}

}  // namespace quorvex::macwatch
