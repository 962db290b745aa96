// Unpacking the viewer archive: every entry under one target folder, folder
// structure kept, existing files overwritten, each file dated as the archive
// says. Entry names from the archive never reach outside the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvex {

// The codes 0..2 are what callers have always branched on; 3 and 4 exist so
// that a half-unpacked or refused archive is not reported as unpacked.
enum class ExtractResult : int {
  kOk = 0,
  kCannotOpen = 1,     // neither the path nor the path + ".zip" is an archive
  kNoTarget = 2,       // no target folder can be had, or it cannot be made the current folder
  kEntryFailed = 3,    // an entry could not be read or written
  kLimitExceeded = 4,  // too many entries or too many bytes: nothing written
};

struct ExtractLimits {
  std::uint64_t maxTotalBytes = 2ull << 30;  // sum of the entries' unpacked sizes
  std::uint64_t maxEntries = 100000;
};

struct ExtractReport {
  unsigned files = 0;    // files written
  unsigned folders = 0;  // folder entries made
  unsigned refused = 0;  // entries whose name would leave the target
  unsigned failed = 0;   // entries that could not be created or read
};

// Dates one extracted file (DOS date in the high 16 bits, time in the low).
using FileTimeSetter = std::function<void(const std::filesystem::path& file, std::uint32_t dosDateTime)>;

// Where the unpacked entries go. The program writes files (the default); a
// caller may stand in to see every path and byte before anything is written.
class ExtractWriter {
 public:
  virtual ~ExtractWriter() = default;
  virtual void MakeFolders(const std::filesystem::path& folder) = 0;
  // Starts `file` empty; false when it cannot be made.
  virtual bool Open(const std::filesystem::path& file) = 0;
  virtual bool Write(const char* data, std::size_t size) = 0;
  // Ends the file opened last; false when not all of it was written.
  virtual bool Close() = 0;
  virtual void Remove(const std::filesystem::path& file) = 0;
};

// Extracts every entry of `archive` under `target`. An empty or missing target
// means the archive's own folder, which then becomes the process's current
// folder and stays so (the viewer library starts its programs relative to it);
// a given target leaves the current folder alone. Entries are written by full
// path either way. `setTime` may be empty (files keep the time of writing).
// `writer` empty: the files are written.
ExtractResult ExtractZipToFolder(const std::filesystem::path& archive, const std::filesystem::path& target,
                                 const FileTimeSetter& setTime, const ExtractLimits& limits = {},
                                 ExtractReport* report = nullptr, ExtractWriter* writer = nullptr);

// An entry name as stored (bytes, UTF-8 when `utf8Flag`, else code page 437)
// as UTF-16 text.
std::u16string DecodeEntryName(std::string_view raw, bool utf8Flag);

// The entry's path relative to the target, or false when the name is absolute,
// carries a drive letter or stream (":"), or has anywhere a ".." step, a step
// ending in a dot or space, or a Windows device name (CON, NUL, COM1, LPT1
// and the like, with or without an extension, in any case). Both slashes
// separate; empty and "." steps are dropped. `isFolder` is set for a
// name ending in a slash.
bool SafeEntryPath(const std::u16string& name, std::filesystem::path* relative, bool* isFolder);

}  // namespace quorvex
