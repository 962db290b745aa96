// One base unit as the device list, its entries and the connect target see it:
// the address key (IPv4 as inet_addr gives it) and the discovery record.
// Always passed by value between the main dialog, the list and its entries.
#pragma once

#include <cstdint>

#include "link/shared/device_info.h"

namespace quorvex {

struct DeviceListEntry {
  std::uint32_t addressKey = 0;
  DeviceInfo info{};
};

}  // namespace quorvex
