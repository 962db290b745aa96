/*
 * Linux versions of the thread-naming, program-folder and file-existence helpers.
 */
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/system.h"
#include "core/text.h"

namespace quorvex {

void SetThreadName(const char* name) {
  char shortName[16];  // Linux keeps 15 characters
  // Copies at most 15 characters, plus the terminator written below, because CopyStringBounded may
  // leave none.
  CopyStringBounded(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = '\0';
#ifdef __APPLE__
  pthread_setname_np(shortName);  // macOS names only the calling thread
#else
  pthread_setname_np(pthread_self(), shortName);
#endif
}

std::u16string GetModuleDirectory() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  std::string text(path.data(), static_cast<std::size_t>(n));
  const auto slash = text.rfind('/');
  // The folder is everything before the last slash: /opt/app/bin gives /opt/app, and a program at
  // the root gives an empty string.
  return slash == std::string::npos ? std::u16string{} : Utf8ToWide(text.substr(0, slash));
}

char16_t PathSeparator() { return u'/'; }

bool FileExists(const std::u16string& path) {
  struct stat st {};
  return stat(WideToUtf8(path).c_str(), &st) == 0;
}

}  // namespace quorvex
