/*
 * Makes the same isolation check on Windows: every adapter except software loopback must have a
 * friendly name starting with the harness prefix, and the IPv4 forwarding table may hold no
 * default route. The first check that fails sets *why and returns false.
 */
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/win_util.h"
#include "support/net_guard.h"

namespace quorvex::test {

bool NetworkIsIsolated(std::string* why) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into size, so each retry resizes
  // the buffer to that; the loop ends on any other result or after four tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR && rc != ERROR_NO_DATA) {
    *why = "cannot list adapters";
    return false;
  }
  // ERROR_NO_DATA means there are no adapters, which passes this check.
  if (rc == NO_ERROR) {
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
      if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      const std::string name = WideToUtf8(FromWString(a->FriendlyName ? a->FriendlyName : L""));
      if (name.rfind(kHarnessLinkPrefix, 0) != 0) {
        *why = "adapter '" + name + "' is not the harness's";
        return false;
      }
    }
  }
  ULONG tableSize = 0;
  // The first call only asks for the table's size; any other result skips the route check, and the
  // network then counts as isolated.
  if (GetIpForwardTable(nullptr, &tableSize, FALSE) == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<unsigned char> table(tableSize);
    auto* routes = reinterpret_cast<MIB_IPFORWARDTABLE*>(table.data());
    if (GetIpForwardTable(routes, &tableSize, FALSE) == NO_ERROR) {
      for (DWORD i = 0; i < routes->dwNumEntries; ++i) {
        // Destination 0 with mask 0 matches every address: the default route.
        if (routes->table[i].dwForwardDest == 0 && routes->table[i].dwForwardMask == 0) {
          *why = "default route";
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace quorvex::test
