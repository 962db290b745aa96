// What the link says of the transmitter dongle whose storage volume the
// program found: that it is there (search requests, password checks and the
// unit's question name the client as a transmitter) and its serial number
// (answered when the unit asks). The dongle-volume monitor gives both.
#pragma once

#include <string>

namespace quorvex {

// Whether the transmitter dongle's storage volume is present.
class IDongleState {
 public:
  virtual ~IDongleState() = default;
  virtual bool IsDongleFound() const = 0;
};

// The transmitter dongle's serial number (empty when unknown).
class IDongleSerial {
 public:
  virtual ~IDongleSerial() = default;
  virtual std::string GetSerialNumber() const = 0;
};

}  // namespace quorvex
