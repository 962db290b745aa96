// A watcher's view of the system for tests: a clock that moves only when the
// watcher waits (and a little at each reading, as a real drive scan costs
// time), named mutexes, files, and a journal of what the watcher did.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "autostart/logic/watcher_logic.h"
#include "core/code_trust.h"
#include "core/text.h"

namespace quorvex::test {

class FakeWatcherSystem : public autostart::IWatcherSystem {
 public:
  std::uint64_t now = 0;
  std::set<std::u16string> mutexes;
  std::set<std::u16string> files;
  std::map<std::u16string, int> deleteFailures;  // failing tries left per file
  std::vector<std::string> journal;             // "sleep 1500", "open X", "delete X", "copy A B"
  std::vector<std::string> logs;
  // What files hold, where a test cares; a copy carries it along.
  std::map<std::u16string, std::string> contents;
  // A copy from this file stops half-way (the volume is pulled out): the
  // target keeps a piece of it and the copy fails.
  std::u16string copyBreaksFrom;

  bool MutexExists(const std::u16string& name) override { return mutexes.count(name) != 0; }
  std::uint64_t NowMs() override { return now++; }
  void SleepMs(std::uint32_t ms) override {
    now += ms;
    journal.push_back("sleep " + std::to_string(ms));
  }
  bool FileExists(const std::u16string& path) override { return files.count(path) != 0; }
  bool RemoveFile(const std::u16string& path) override {
    journal.push_back("delete " + WideToUtf8(path));
    if (deleteFailures[path] > 0) {
      --deleteFailures[path];
      return false;
    }
    return files.erase(path) != 0;
  }
  bool CopyFileOver(const std::u16string& from, const std::u16string& to) override {
    journal.push_back("copy " + WideToUtf8(from) + " " + WideToUtf8(to));
    if (!files.count(from)) return false;
    files.insert(to);
    const std::string content = contents.count(from) ? contents[from] : std::string();
    if (from == copyBreaksFrom) {
      contents[to] = content.substr(0, content.size() / 2);
      return false;
    }
    contents[to] = content;
    return true;
  }
  bool ReplaceFile(const std::u16string& from, const std::u16string& to) override {
    journal.push_back("replace " + WideToUtf8(from) + " " + WideToUtf8(to));
    if (!files.count(from)) return false;
    files.erase(from);
    files.insert(to);
    contents[to] = contents[from];
    contents.erase(from);
    return true;
  }
  void ShellOpen(const std::u16string& path) override { journal.push_back("open " + WideToUtf8(path)); }
  void Log(const std::string& line) override { logs.push_back(line); }

  std::vector<std::string> Opened() const { return Only("open "); }
  std::vector<std::string> Deleted() const { return Only("delete "); }
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& j : journal)
      if (j.rfind(prefix, 0) == 0) out.push_back(j.substr(prefix.size()));
    return out;
  }
};

// Signature verdicts by path; anything not listed is trusted.
class FakeCodeTrust : public ICodeTrust {
 public:
  std::map<std::u16string, TrustVerdict> verdicts;
  std::vector<std::u16string> checked;
  // When set, judges instead of `verdicts` (by what a file holds, say).
  std::function<TrustVerdict(const std::u16string&)> judge;
  TrustVerdict Check(const std::u16string& path) override {
    checked.push_back(path);
    if (judge) return judge(path);
    const auto it = verdicts.find(path);
    return it == verdicts.end() ? TrustVerdict::kTrusted : it->second;
  }
};

}  // namespace quorvex::test
