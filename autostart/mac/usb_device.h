// The dongle check of the macOS watcher: read the volume's record, then ask
// whether a USB device with the record's ids is attached (or attaches within
// two seconds) and, when both serials are known, whether they are equal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "autostart/mac/platform.h"

namespace quorvex::macwatch {

inline constexpr std::chrono::milliseconds kUsbMatchWait{2000};
inline constexpr std::size_t kMaxSerialChars = 127;

// The serial text of a USB string descriptor: the low byte of each UTF-16
// unit after the 2-byte head, bounded by both the descriptor's own length and
// the bytes received, at most 127 characters, ending at a zero unit.
std::string SerialFromStringDescriptor(const std::vector<std::uint8_t>& descriptor);

// Location ID of the first attached device with these ids; 0 when none.
std::uint32_t GetUsbDeviceLocationId(IUsbQuery& query, std::uint16_t vendorId, std::uint16_t productId);

// Serial text of the device with these ids at `locationId`; "" when there is
// no such device or it has no readable serial.
std::string GetUsbDeviceSerialNumber(IUsbQuery& query, std::uint16_t vendorId, std::uint16_t productId,
                                     std::uint32_t locationId);

// Location ID of a device with these ids (at `wantedLocation` unless that is
// 0) that is attached or attaches within `timeout`; 0 when none, when the
// cancel signal came first, or when the watch cannot be set up.
std::uint32_t WaitForUsbDeviceMatch(IUsbArrivals& arrivals, ICancelSignal& cancel, IClock& clock,
                                    std::uint16_t vendorId, std::uint16_t productId, std::uint32_t wantedLocation,
                                    std::chrono::milliseconds timeout);

// The record fields the watcher keeps, and the check against the attached dongle.
class UsbDevice {
 public:
  UsbDevice(IFiles& files, IUsbQuery& query, IUsbArrivals& arrivals, ICancelSignal& cancel, IClock& clock)
      : files_(files), query_(query), arrivals_(arrivals), cancel_(cancel), clock_(clock) {}

  // True when the record on the volume mounted at `mountPath` was read and the
  // dongle it names is attached. Blocks for up to two seconds.
  bool FindConfigFile(const std::string& mountPath);
  // 0 when the record at strConfigPath() was read and stored, 1 otherwise
  // (the fields keep the last good record).
  int ReadConfigFileInfo();
  // 0 when the dongle matches, 1 when it does not.
  int CheckMatchHardwareInfo();

  int nVID() const { return nVID_; }
  int nPID() const { return nPID_; }
  const std::string& strSerialNumber() const { return strSerialNumber_; }
  const std::string& strMacOSExePath() const { return strMacOSExePath_; }
  const std::string& strConfigPath() const { return strConfigPath_; }

 private:
  IFiles& files_;
  IUsbQuery& query_;
  IUsbArrivals& arrivals_;
  ICancelSignal& cancel_;
  IClock& clock_;
  int nVID_ = 0, nPID_ = 0;
  std::string strSerialNumber_, strMacOSExePath_, strConfigPath_;
};

}  // namespace quorvex::macwatch
