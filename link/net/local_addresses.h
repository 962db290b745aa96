// The PC's own IPv4 addresses, one per active adapter address, loopback left
// out. A seam: discovery takes whatever list it is given, so tests choose it.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvex {

class ILocalAddresses {
 public:
  virtual ~ILocalAddresses() = default;
  // Addresses in network byte order, in the order the system lists them.
  virtual std::vector<std::uint32_t> LocalIpv4Addresses() = 0;
};

// The adapter list (Windows) or the interface list (POSIX).
ILocalAddresses& SystemLocalAddresses();

}  // namespace quorvex
