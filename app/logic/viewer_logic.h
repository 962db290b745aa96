// The viewer's decisions that need no system: which files make a complete
// bundle, the addresses on the base unit, the page key, and the rules of the
// download queue.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex {

// Files (and one folder, ending in a slash) a usable bundle holds, in the
// order they are looked for.
extern const char* const kViewerBundleEntries[17];
constexpr const char* kViewerLibraryName = "PeerScopeDll.dll";
constexpr const char* kViewerProgramName = "PeerScope.exe";
constexpr const char* kViewerArchiveName = "PeerScope.zip";

// The bundle's files this program loads or starts itself, which must carry our
// publisher's signature. What they load in turn is theirs to check.
extern const char* const kViewerCheckedPrograms[2];

// The bundle is tens of megabytes; a base unit announcing more than this would
// only fill the user's disk.
constexpr long long kMaxViewerArchiveBytes = 1LL << 30;

// True when every bundle entry exists under `folder`; stops at the first
// missing one.
bool ViewerBundlePresent(const std::filesystem::path& folder);

// "http://" + address + path; the address may carry a port ("a.b.c.d:p").
std::string ViewerArchiveUrl(const std::string& address);
std::string ViewerVersionUrl(const std::string& address);
std::string ViewerKeyUrl(const std::string& address);

// The token of a key reply: empty unless the reply carries "code":200; then
// the text after "data":" up to the next double quote (or the end).
std::string ParseKeyToken(std::string_view body);

// MD5 of prefix + token + suffix as 32 lowercase hex characters.
std::string MakePageKey(std::string_view prefix, std::string_view token, std::string_view suffix);

// The page address; "&ip=" + pageIp only when pageIp is not empty. It carries
// the key: never log it.
std::string BuildPageUrl(const std::string& address, const std::string& pageKey, const std::string& pageIp);

// What a download request leads to, for the caller to carry out. A
// foreground request differs only in dropping the other pending jobs: the
// download itself runs on the worker in both cases, never on the caller's
// (the GUI) thread.
enum class ViewerRequestAction {
  kNothing,     // empty address, a run under way, or the bundle is present
  kStartWorker, // start the worker thread
};

// Pending downloads keyed by the base unit's address text (case-sensitive,
// smallest first). Not locked: its owner holds its own lock around every call.
template <class Record>
class ViewerJobQueue {
 public:
  ViewerRequestAction Request(const std::u16string& address, const Record& record, bool background, bool busy,
                              bool bundlePresent) {
    if (address.empty()) return ViewerRequestAction::kNothing;
    if (!background) m_jobs.clear();
    m_jobs.emplace(address, record);  // an existing entry stays as it was
    if (busy || bundlePresent) return ViewerRequestAction::kNothing;
    return ViewerRequestAction::kStartWorker;
  }

  std::optional<std::pair<std::u16string, Record>> TakeFirst() {
    if (m_jobs.empty()) return std::nullopt;
    auto first = m_jobs.begin();
    std::pair<std::u16string, Record> job(first->first, first->second);
    m_jobs.erase(first);
    return job;
  }

  void DropAll() { m_jobs.clear(); }
  std::size_t Size() const { return m_jobs.size(); }
  const Record* Find(const std::u16string& address) const {
    auto it = m_jobs.find(address);
    return it == m_jobs.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::u16string, Record> m_jobs;
};

}  // namespace quorvex
