// The viewer archive as the base unit serves it, unpacked by the viewer's
// extraction (ExtractZipToFolder) into a target folder. The files it would
// write are kept in memory by a writer of the target's own: a fuzzer that
// broke the path check must find the fault, not write anywhere on the
// machine it runs on. Only the archive itself is a file, in a scratch folder.
//
// Nothing may be written outside the target: every folder made, file opened,
// removed or dated lies under it, with no "." or ".." step and no step that
// Windows reads as a device or trims (a trailing dot or space). The limits hold:
// never more bytes kept than the byte limit, no more files and folder entries
// than the entry limit, and an archive refused for its limits has nothing
// made at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/logic/zip_extract.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxBytes = 64 * 1024;
constexpr std::uint64_t kMaxEntries = 16;

// A step Windows would not take as the file it names: a device (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM or LPT with a digit or superscript 1-3;
// any case; spaces and anything from the first dot on ignored), or a name
// ending in a dot or a space, which Windows drops.
bool WindowsAlias(const std::string& step) {
  if (!step.empty() && (step.back() == '.' || step.back() == ' ')) return true;
  std::string base = step.substr(0, step.find('.'));
  base.erase(base.find_last_not_of(' ') + 1);
  std::string upper;
  for (char c : base) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const std::set<std::string> kDevices = {
      "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
  };
  if (kDevices.count(upper) != 0) return true;
  const std::string head = upper.substr(0, 3);
  if (head != "COM" && head != "LPT") return false;
  const std::string digit = upper.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
         digit == "\xc2\xb3";
}

// `path` names `folder` itself (when allowed) or something below it, step by
// plain step, none of them a Windows alias.
bool Under(const fs::path& path, const fs::path& folder, bool orSame = false) {
  if (orSame && path == folder) return true;
  auto at = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++at)
    if (at == path.end() || *at != *f) return false;
  if (at == path.end()) return false;
  for (; at != path.end(); ++at)
    if (at->empty() || *at == "." || *at == ".." || WindowsAlias(at->string())) return false;
  return true;
}

// The file system below the target, in memory. What a real one would refuse
// (a file where a folder is, a file in a folder never made) is refused.
class MemoryFolder : public quorvex::ExtractWriter {
 public:
  explicit MemoryFolder(fs::path target) : m_target(std::move(target)) {}

  void MakeFolders(const fs::path& folder) override {
    m_touched = true;
    if (!Under(folder, m_target, true)) __builtin_trap();
    std::vector<fs::path> chain;
    for (fs::path p = folder; p != m_target; p = p.parent_path()) chain.push_back(p);
    for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
      if (m_files.count(*p) != 0) return;
      m_folders.insert(*p);
    }
  }
  bool Open(const fs::path& file) override {
    m_touched = true;
    if (!Under(file, m_target) || m_open != nullptr) __builtin_trap();
    const fs::path parent = file.parent_path();
    if (m_folders.count(file) != 0 || (parent != m_target && m_folders.count(parent) == 0)) return false;
    m_open = &m_files[file];
    m_bytes -= m_open->size();
    m_open->clear();
    return true;
  }
  bool Write(const char* data, std::size_t size) override {
    if (m_open == nullptr) __builtin_trap();
    m_open->append(data, size);
    m_bytes += size;
    if (m_bytes > kMaxBytes) __builtin_trap();
    return true;
  }
  bool Close() override {
    if (m_open == nullptr) __builtin_trap();
    m_open = nullptr;
    return true;
  }
  void Remove(const fs::path& file) override {
    if (!Under(file, m_target) || m_open != nullptr) __builtin_trap();
    const auto it = m_files.find(file);
    if (it == m_files.end()) return;
    m_bytes -= it->second.size();
    m_files.erase(it);
  }

  bool Holds(const fs::path& file) const { return m_files.count(file) != 0; }
  std::size_t Files() const { return m_files.size(); }
  bool Touched() const { return m_touched; }

 private:
  fs::path m_target;
  std::map<fs::path, std::string> m_files;
  std::set<fs::path> m_folders;
  std::string* m_open = nullptr;
  std::uint64_t m_bytes = 0;
  bool m_touched = false;
};

struct Scratch {
  fs::path root, archive, target;
  Scratch() {
    std::error_code ec;
    // In memory where the system offers it: on disk each run takes ten times longer.
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
    root = base / ("quorvex-fuzz-archive-" + std::to_string(getpid()));
    fs::remove_all(root, ec);
    archive = root / "PeerScope.zip";
    target = root / "viewer";
    if (!fs::create_directories(target, ec)) __builtin_trap();
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  static Scratch s;
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) __builtin_trap();
  }

  ExtractLimits limits;
  limits.maxTotalBytes = kMaxBytes;
  limits.maxEntries = kMaxEntries;
  ExtractReport report;
  MemoryFolder written(s.target);
  unsigned dated = 0;
  const ExtractResult result = ExtractZipToFolder(
      s.archive, s.target,
      [&](const fs::path& file, std::uint32_t) {
        ++dated;
        if (!Under(file, s.target) || !written.Holds(file)) __builtin_trap();
      },
      limits, &report, &written);

  if (written.Files() > kMaxEntries || report.files + report.folders + report.refused > kMaxEntries ||
      dated != report.files || written.Files() > report.files)
    __builtin_trap();
  if (result == ExtractResult::kLimitExceeded && (written.Touched() || report.files != 0 || report.folders != 0))
    __builtin_trap();
  if (result == ExtractResult::kOk && report.failed != 0) __builtin_trap();
  return 0;
}
