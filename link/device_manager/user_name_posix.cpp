#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "link/device_manager/user_name.h"

namespace quorvex {

std::string ReadSystemUserName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  // The full name is the first comma-separated field of the comment.
  std::string full = entry.pw_gecos ? entry.pw_gecos : "";
  full = full.substr(0, full.find(','));
  if (!full.empty()) return full;
  return entry.pw_name ? entry.pw_name : "";
}

}  // namespace quorvex
