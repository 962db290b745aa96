/*
 * Tests CLauncher against FakeLauncherSystem, an in-memory ILauncherSystem that turns each side
 * effect into a journal line and keeps files, locked paths, one watcher process and the Run value
 * as plain fields. Each test sets that state, calls one CLauncher step or Run, then compares the
 * journal and the final fields with the expected ones. A running watcher holds kWatcherPath in
 * inUse, so deleting or rewriting it fails until a stop request or enough total waiting ends the
 * process. The steps covered are the start link, replacing and starting the watcher, writing the
 * main program, and the Run value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "autostart/logic/autostart_names.h"
#include "autostart/logic/launcher_logic.h"
#include "core/text.h"

namespace quorvex::autostart {
namespace {

const std::u16string kAppData = u"C:\\Users\\u\\AppData\\Local";
const std::string kFolder = "C:\\Users\\u\\AppData\\Local\\Quorvex";
// Matches the path the launcher builds from LocalAppDataFolder, so the fake frees exactly this
// file when its watcher ends.
const std::u16string kWatcherPath = kAppData + u"\\Quorvex\\QuorvexAutoServiceQ8.exe";

// The launcher's system: files, one watcher process that may or may not stop,
// the Run value, and a journal of what the launcher did.
class FakeLauncherSystem : public ILauncherSystem {
 public:
  std::u16string ownPath = u"C:\\Downloads\\Quorvex.exe";
  std::set<char16_t> usbDrives;
  std::set<std::u16string> files;
  std::set<std::u16string> inUse;  // cannot be deleted or written
  bool watcherRunning = false;
  // False: PostStopToWatcherWindow is journaled but the process keeps running, and only
  // watcherEndsAfterMs can still end it.
  bool watcherStopsOnRequest = true;
  // Set: the watcher is busy and reads the stop only after this much waiting.
  std::optional<std::uint32_t> watcherEndsAfterMs;
  // Sums every WaitWatcherExit call, so waits of 1500, 1000 and 15000 reach 17500 and end a
  // watcher set to end after 5000 on the third call.
  std::uint32_t waitedMs = 0;
  // Counts only ShellOpen calls on kWatcherPath, which lets a test check that exactly one watcher
  // exists.
  int watchersStarted = 0;
  bool runKeyOpens = true, runWriteWorks = true;
  // nullopt stands for a missing value; ReadRunValue hands it back as an empty string.
  std::optional<std::u16string> runValue;
  // Counts attempts, refused ones included, so a refused write still shows as 1.
  int runWrites = 0;
  std::vector<std::string> journal;

  std::u16string LocalAppDataFolder() override { return kAppData; }
  void CreateFolder(const std::u16string&) override {}
  bool FileExists(const std::u16string& p) override { return files.count(p) != 0; }
  bool RemoveFile(const std::u16string& p) override {
    journal.push_back("delete " + WideToUtf8(p));
    // The attempt is journaled before it is judged, so a refused delete still appears; it fails
    // when the path is locked or absent.
    return !inUse.count(p) && files.erase(p) != 0;
  }
  bool CopyFileOver(const std::u16string& from, const std::u16string& to) override {
    journal.push_back("copy " + WideToUtf8(from) + " " + WideToUtf8(to));
    // Only a locked target makes the copy fail; the source is not looked up.
    if (inUse.count(to)) return false;
    files.insert(to);
    return true;
  }
  // Only journaled: the fake has no clock here, so WaitWatcherExit is its only source of elapsed
  // time.
  void SleepMs(std::uint32_t ms) override { journal.push_back("sleep " + std::to_string(ms)); }
  std::u16string OwnPath() override { return ownPath; }
  bool IsUsbVolume(char16_t letter) override { return usbDrives.count(letter) != 0; }
  bool SaveShortcut(const std::u16string& link, const std::u16string& target) override {
    journal.push_back("link " + WideToUtf8(link) + " -> " + WideToUtf8(target));
    files.insert(link);
    return true;
  }
  bool WriteResource(int id, const std::u16string& path) override {
    journal.push_back("write " + std::to_string(id) + " " + WideToUtf8(path));
    if (inUse.count(path)) return false;
    files.insert(path);
    return true;
  }
  // Fails once the watcher has ended, which is how the launcher decides whether to post a stop at
  // all.
  bool OpenWatcherProcess() override { return watcherRunning; }
  void PostStopToWatcherWindow() override {
    journal.push_back("stop watcher");
    if (watcherStopsOnRequest) {
      watcherRunning = false;
      inUse.erase(kWatcherPath);
    }
  }
  bool WaitWatcherExit(std::uint32_t ms) override {
    journal.push_back("wait " + std::to_string(ms));
    waitedMs += ms;
    // The busy watcher ends once the summed waits reach its limit, and that also unlocks its file.
    if (watcherRunning && watcherEndsAfterMs && waitedMs >= *watcherEndsAfterMs) {
      watcherRunning = false;
      inUse.erase(kWatcherPath);
    }
    // True means the watcher has exited, running out of time or not.
    return !watcherRunning;
  }
  void CloseWatcherProcess() override {}
  bool OpenRunKey() override { return runKeyOpens; }
  std::u16string ReadRunValue() override { return runValue.value_or(u""); }
  bool WriteRunValue(const std::u16string& text) override {
    ++runWrites;
    if (!runWriteWorks) return false;
    runValue = text;
    return true;
  }
  void CloseRunKey() override {}
  void ShellOpen(const std::u16string& path) override {
    journal.push_back("open " + WideToUtf8(path));
    if (path == kWatcherPath) ++watchersStarted;
  }
};

TEST(Launcher, ShortcutTargetDependsOnWhereTheLauncherRuns) {
  struct Case {
    const char* what;
    std::u16string own;
    bool usb;
    std::vector<std::string> journal;
  };
  // The launcher's copy of itself and its start link, both kept in the product folder.
  const std::string copy = kFolder + "\\Quorvex.exe", link = kFolder + "\\StartLinkQ8.lnk";
  const std::vector<Case> cases = {
      {"from the dongle: a copy, and the link to it", u"E:\\Quorvex.exe", true,
       {"delete " + link, "delete " + copy, "sleep 50", "copy E:\\Quorvex.exe " + copy, "link " + link + " -> " + copy}},
      {"from a download folder: the link to the launcher itself", u"C:\\Downloads\\Quorvex.exe", false,
       {"delete " + link, "delete " + copy, "link " + link + " -> C:\\Downloads\\Quorvex.exe"}},
      {"from the product folder's copy: it stays and the link points at it", Utf8ToWide(copy), false,
       {"delete " + link, "delete " + copy, "link " + link + " -> " + copy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLauncherSystem s;
    s.ownPath = c.own;
    // The drive letter is the first character of the launcher's own path, so E: becomes a USB
    // volume.
    if (c.usb) s.usbDrives.insert(c.own[0]);
    s.files = {Utf8ToWide(link), Utf8ToWide(copy)};
    // Running from the product folder's copy locks that file, so the journaled delete of it fails
    // and the copy stays.
    if (!c.usb && c.own == Utf8ToWide(copy)) s.inUse.insert(c.own);
    CLauncher(s).CreateStartLink();
    EXPECT_EQ(s.journal, c.journal);
    // The copy exists afterwards when it was just made from the dongle or could not be deleted;
    // from a download folder it is deleted and not recreated.
    EXPECT_EQ(s.files.count(Utf8ToWide(copy)) != 0, c.usb || s.inUse.count(c.own) != 0);
  }
}

TEST(Launcher, WatcherIsReplacedRegisteredAndStarted) {
  const std::string watcher = WideToUtf8(kWatcherPath), mainApp = kFolder + "\\QuorvexMain.exe";
  struct Case {
    const char* what;
    bool fileThere, running, stops;
    std::vector<std::string> journal;
    bool runWritten;
  };
  // Fields after the text: old watcher file present, watcher running, stops on request, expected
  // journal, and whether the Run value is written.
  const std::vector<Case> cases = {
      {"first install: written at once", false, false, true,
       {"write 111 " + watcher, "open " + watcher}, true},
      {"file there, no watcher running: no stop is posted", true, false, true,
       {"delete " + watcher, "write 111 " + watcher, "open " + watcher}, true},
      {"running watcher stops on request", true, true, true,
       {"stop watcher", "wait 1500", "delete " + watcher, "write 111 " + watcher, "open " + watcher}, true},
      {"watcher ignores the request: left running, Run value untouched", true, true, false,
       {"stop watcher", "wait 1500", "wait 1000", "delete " + watcher, "write 111 " + watcher}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLauncherSystem s;
    if (c.fileThere) s.files.insert(kWatcherPath);
    s.watcherRunning = c.running;
    s.watcherStopsOnRequest = c.stops;
    // A running watcher locks its own file, so its delete and rewrite fail until it ends.
    if (c.running) s.inUse.insert(kWatcherPath);
    s.runValue = u"old";
    CLauncher launcher(s);
    // LaunchAutoService returns 1 only when the watcher was written, started and registered; in
    // the last case the file is still locked after 1500 + 1000 ms of waiting, so the write fails
    // and nothing is opened.
    EXPECT_EQ(launcher.LaunchAutoService(), c.runWritten ? 1 : 0);
    EXPECT_EQ(s.journal, c.journal);
    EXPECT_EQ(*s.runValue, c.runWritten ? kWatcherPath : u"old");

    // The main program is written and started in every case.
    s.journal.clear();
    // The main program is resource 113, written and started whatever happened to the watcher.
    EXPECT_EQ(launcher.LaunchMainApp(), 1);
    EXPECT_EQ(s.journal, (std::vector<std::string>{"delete " + mainApp, "write 113 " + mainApp, "open " + mainApp}));
  }
}

// A watcher busy with a start reads the stop late and then ends: the new one
// is started once it has, after the main program. One that never ends goes on.
TEST(Launcher, BusyWatcherIsReplacedOnceItHasEndedAndOneWatcherRemains) {
  const std::string watcher = WideToUtf8(kWatcherPath), mainApp = kFolder + "\\QuorvexMain.exe";
  // The first try as Run makes it, with start-link steps filtered out: the watcher ignores the
  // stop, so after 1500 + 1000 ms the new watcher is not opened and the main program goes ahead.
  const std::vector<std::string> firstTry = {"stop watcher", "wait 1500", "wait 1000", "delete " + watcher,
                                             "write 111 " + watcher, "delete " + mainApp, "write 113 " + mainApp,
                                             "open " + mainApp};
  struct Case {
    const char* what;
    std::optional<std::uint32_t> endsAfterMs;
    bool fileInUse;  // false: the running watcher was started from another file
    std::vector<std::string> then;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"busy for 5 s: replaced once it has ended", 5000, true,
       {"wait 15000", "delete " + watcher, "write 111 " + watcher, "open " + watcher}, true},
      {"busy for the longest start: still replaced", 2500 + CLauncher::kLateStopWaitMs, true,
       {"wait 15000", "delete " + watcher, "write 111 " + watcher, "open " + watcher}, true},
      {"busy, running from another file: the new one waits for it all the same", 5000, false,
       {"wait 15000", "delete " + watcher, "write 111 " + watcher, "open " + watcher}, true},
      {"never reads its messages: it goes on, with its file and Run value", std::nullopt, true, {"wait 15000"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected = firstTry;
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    FakeLauncherSystem r;
    r.files.insert(kWatcherPath);
    if (c.fileInUse) r.inUse.insert(kWatcherPath);
    r.watcherRunning = true;
    // Only watcherEndsAfterMs can end the process, since the stop request itself is ignored.
    r.watcherStopsOnRequest = false;
    r.watcherEndsAfterMs = c.endsAfterMs;
    r.runValue = u"old";
    CLauncher(r).Run();
    std::vector<std::string> journal;
    for (const auto& j : r.journal) {
      // Keeps the watcher and main program steps, dropping the start link's delete and link lines
      // from the comparison.
      if (j.rfind("stop", 0) == 0 || j.rfind("wait", 0) == 0 || j.rfind("write", 0) == 0 ||
          j.rfind("open", 0) == 0 || j == "delete " + watcher || j == "delete " + mainApp) {
        journal.push_back(j);
      }
    }
    EXPECT_EQ(journal, expected);
    // Either the old watcher still runs or one new one was opened, never both and never none.
    EXPECT_EQ((r.watcherRunning ? 1 : 0) + r.watchersStarted, 1) << "exactly one watcher";
    EXPECT_EQ(*r.runValue, c.replaced ? kWatcherPath : u"old");
  }
}

TEST(Launcher, RunValueIsWrittenOnlyWhenItDiffers) {
  struct Case {
    const char* what;
    std::optional<std::u16string> stored;
    bool keyOpens, writeWorks;
    int result, writes;
  };
  // Same path with a lower-case drive letter: the stored value is compared case-sensitively, so it
  // counts as different and is rewritten.
  std::u16string upper = kWatcherPath;
  upper[0] = u'c';
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true, true, 1, 1},
      {"the same path", kWatcherPath, true, true, 1, 0},
      {"differs in letter case", upper, true, true, 1, 1},
      {"another path", u"D:\\old\\QuorvexAutoServiceQ8.exe", true, true, 1, 1},
      {"key cannot be opened", std::nullopt, false, true, 0, 0},
      {"write refused", u"old", true, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLauncherSystem s;
    s.runValue = c.stored;
    s.runKeyOpens = c.keyOpens;
    s.runWriteWorks = c.writeWorks;
    CLauncher launcher(s);
    // The watcher must be in place before SetAutoRunKey, so extraction is asserted to succeed
    // first.
    ASSERT_EQ(launcher.ExtractAutoService(), 1);
    EXPECT_EQ(launcher.SetAutoRunKey(), c.result);
    EXPECT_EQ(s.runWrites, c.writes);
  }
}

TEST(Launcher, RunDoesAllThreeInOrder) {
  FakeLauncherSystem s;
  CLauncher(s).Run();
  std::vector<std::string> kinds;
  for (const auto& j : s.journal) {
    // Keeps only the link, write and open steps, whose order shows start link, then watcher, then
    // main program.
    if (j.rfind("link", 0) == 0 || j.rfind("open", 0) == 0 || j.rfind("write", 0) == 0) kinds.push_back(j);
  }
  const std::string folder = kFolder;
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "link " + folder + "\\StartLinkQ8.lnk -> C:\\Downloads\\Quorvex.exe",
                       "write 111 " + folder + "\\QuorvexAutoServiceQ8.exe",
                       "open " + folder + "\\QuorvexAutoServiceQ8.exe", "write 113 " + folder + "\\QuorvexMain.exe",
                       "open " + folder + "\\QuorvexMain.exe"}));
  // After a full Run the Run value names the watcher in the product folder.
  EXPECT_EQ(s.runValue, kWatcherPath);
}

}  // namespace
}  // namespace quorvex::autostart
