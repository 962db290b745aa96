// The viewer archive as the base unit serves it, unpacked by the viewer's
// extraction (ExtractZipToFolder) into a target folder two levels below a
// scratch folder of its own, beside a folder that must stay untouched.
//
// Nothing may be written outside the target: every file the extraction dates
// lies under it, the scratch folder holds nothing new, the folder beside it
// is unchanged. The limits hold: no more bytes on disk than the byte limit,
// no more files and folder entries than the entry limit, and an archive
// refused for its limits leaves the target empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/logic/zip_extract.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxBytes = 64 * 1024;
constexpr std::uint64_t kMaxEntries = 16;
constexpr char kSentinel[] = "left alone";

struct Scratch {
  fs::path root, archive, target, beside;
  Scratch() {
    std::error_code ec;
    // In memory where the system offers it: on disk each run takes ten times longer.
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
    root = base / ("quorvex-fuzz-archive-" + std::to_string(getpid()));
    fs::remove_all(root, ec);
    archive = root / "PeerScope.zip";
    target = root / "a" / "viewer";
    beside = root / "a" / "beside";
    fs::create_directories(beside, ec);
    std::ofstream(beside / "keep.txt") << kSentinel;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool Under(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  static Scratch s;
  std::error_code ec;
  fs::remove_all(s.target, ec);
  fs::create_directories(s.target, ec);
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) __builtin_trap();
  }

  ExtractLimits limits;
  limits.maxTotalBytes = kMaxBytes;
  limits.maxEntries = kMaxEntries;
  ExtractReport report;
  unsigned dated = 0;
  const ExtractResult result = ExtractZipToFolder(
      s.archive, s.target,
      [&](const fs::path& file, std::uint32_t) {
        ++dated;
        if (!Under(file, s.target)) __builtin_trap();
      },
      limits, &report);

  // What is on disk now.
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (auto it = fs::recursive_directory_iterator(s.root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == s.archive || p == s.target || p == s.root / "a" || p == s.beside || p == s.beside / "keep.txt") continue;
    if (!Under(p, s.target) || it->is_symlink()) __builtin_trap();
    if (it->is_regular_file()) {
      ++files;
      bytes += it->file_size();
    }
  }
  std::ifstream kept(s.beside / "keep.txt");
  const std::string keptText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  if (keptText != kSentinel) __builtin_trap();

  if (bytes > kMaxBytes || files > kMaxEntries || report.files + report.folders + report.refused > kMaxEntries ||
      dated != report.files || files > report.files)
    __builtin_trap();
  if (result == ExtractResult::kLimitExceeded && (files != 0 || report.files != 0 || report.folders != 0))
    __builtin_trap();
  if (result == ExtractResult::kOk && report.failed != 0) __builtin_trap();
  return 0;
}
