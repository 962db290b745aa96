/*
 * Lists the IPv4 unicast addresses of every adapter that is up and not a software loopback,
 * growing the buffer GetAdaptersAddresses needs.
 */
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include "link/net/local_addresses.h"

namespace quorvex {
namespace {

class AdapterAddresses final : public ILocalAddresses {
 public:
  std::vector<std::uint32_t> LocalIpv4Addresses() override {
    std::vector<std::uint32_t> result;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into `size`, so the next try
    // resizes to fit; at most four tries.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.resize(size);
      rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    // Any other error, or still too small after four tries, gives an empty list.
    if (rc != NO_ERROR) return result;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
      // The whole adapter is skipped, each of its addresses with it; the others keep the system's
      // order.
      if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->OperStatus != IfOperStatusUp) continue;
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
        result.push_back(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      }
    }
    return result;
  }
};

}  // namespace

ILocalAddresses& SystemLocalAddresses() {
  // One instance, built on the first call.
  static AdapterAddresses addresses;
  return addresses;
}

}  // namespace quorvex
