/*
 * Lists the IPv4 addresses of every interface that is up and not loopback, as getifaddrs gives
 * them.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "link/net/local_addresses.h"

namespace quorvex {
namespace {

class InterfaceAddresses final : public ILocalAddresses {
 public:
  std::vector<std::uint32_t> LocalIpv4Addresses() override {
    std::vector<std::uint32_t> result;
    ifaddrs* list = nullptr;
    // On failure the list is empty and nothing needs freeing.
    if (::getifaddrs(&list) != 0) return result;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
      if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
      // Already in network byte order; stored unchanged.
      result.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    return result;
  }
};

}  // namespace

ILocalAddresses& SystemLocalAddresses() {
  // One instance, built on the first call.
  static InterfaceAddresses addresses;
  return addresses;
}

}  // namespace quorvex
