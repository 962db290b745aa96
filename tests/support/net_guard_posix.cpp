/*
 * Decides on Linux whether this process sees an isolated network: every interface name from
 * getifaddrs must be "lo" or start with the harness prefix, and neither the IPv4 nor the IPv6
 * route table under /proc may hold a default route. The first check that fails sets *why and
 * returns false.
 */
#include <ifaddrs.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/net_guard.h"

namespace quorvex::test {

bool NetworkIsIsolated(std::string* why) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    *why = "cannot list interfaces";
    return false;
  }
  std::set<std::string> names;
  // getifaddrs gives one entry per address, so a name can repeat; the set checks each name once.
  for (ifaddrs* it = list; it; it = it->ifa_next) names.insert(it->ifa_name);
  freeifaddrs(list);
  for (const auto& name : names) {
    if (name != "lo" && name.rfind(kHarnessLinkPrefix, 0) != 0) {
      *why = "interface '" + name + "' is not the harness's";
      return false;
    }
  }
  std::ifstream route("/proc/net/route");
  std::string line;
  std::getline(route, line);  // header
  while (std::getline(route, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    fields >> iface >> destination;
    if (destination == "00000000") {
      *why = "default route via " + iface;
      return false;
    }
  }
  std::ifstream route6("/proc/net/ipv6_route");
  while (std::getline(route6, line)) {
    if (line.rfind("00000000000000000000000000000000 00", 0) == 0 && line.find(" lo") == std::string::npos) {
      *why = "IPv6 default route";
      return false;
    }
  }
  return true;
}

}  // namespace quorvex::test
