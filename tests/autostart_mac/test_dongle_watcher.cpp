// The whole watcher on the Linux main loop, files and lock probe, with fake
// volumes, HID kinds, USB bus, launcher and code signature.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autostart/mac/dongle_watcher.h"
#include "autostart/mac/posix_platform.h"
#include "mac_fakes.h"
#include "quorvex/build_settings.h"
#include "support/dongle_fixture.h"

namespace quorvex::macwatch {
namespace {

namespace fs = std::filesystem;
using quorvex::test::RecordBytes;
using namespace test;
namespace f = conn_config;

// The dongle entry the fake bus attaches in these tests; Attach stores the serial descriptor under
// this entry's location, and the USB check reads it back from there.
const UsbDeviceEntry kDongle{0x14100000, 0x1209, 0x0051};
// FakeSignature counts a bundle as signed only when its Contents/team file holds exactly this id,
// so App(..., kTeam, ...) builds a bundle that passes the check.
const std::string kTeam = settings::MAC_TEAM_ID;

// Each test gets a fresh temporary root with the home folder under it. The watcher runs on the
// real POSIX main loop, lock probe and files, with fakes for volumes, HID, launcher, signature,
// USB bus, cancel and clock.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qvmacXXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder; a failed ASSERT here ends the
    // test before any watcher exists.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    paths = PathsForHome((root / "home").string());
    fs::create_directories(root / "home");
    // Built here rather than as a member initialiser because it needs paths, which is only filled
    // in on the line above.
    watcher = std::make_unique<DongleWatcher>(WatcherSystem{volumes, hid, launcher, probe, files, signature}, usb, paths,
                                              kTeam);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root, ec);
  }

  // Runs everything posted so far on the main loop.
  void Drain() {
    // The quit is queued behind everything posted before this call, so Run returns once those
    // handlers have run.
    loop.Post([this] { loop.Quit(); });
    loop.Run();
  }
  fs::path Volume(const std::string& name) {
    const fs::path p = root / "Volumes" / name;
    fs::create_directories(p);
    return p;
  }
  // An application bundle that names itself and its signing team.
  static void App(const fs::path& at, const std::string& team, const std::string& name) {
    fs::create_directories(at / "Contents");
    // FakeSignature reads the team line; the name file lets NameOf tell which bundle ended up at
    // the installed path after a copy.
    std::ofstream(at / "Contents" / "team") << team << "\n";
    std::ofstream(at / "Contents" / "name") << name;
  }
  static std::string NameOf(const fs::path& app) {
    std::ifstream in(app / "Contents" / "name");
    std::string s;
    std::getline(in, s);
    return s;
  }
  static void Record(const fs::path& volume, std::optional<std::string> macPath) {
    RecordBytes rec;
    // With no path, the record is written without the macOS path field; an empty string writes the
    // field with empty text.
    if (macPath) rec.Text(f::kMacOSExePath, f::kMacOSExePathLen, *macPath, 1);
    const auto bytes = rec.Seal().Encrypt();
    std::ofstream(volume / ".ConnConfig", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void MakeLockFile() {
    fs::create_directories(paths.productFolder);
    // The file is created but no lock is held on it, which the watcher treats as not running (see
    // UnlockedOrMissingLockFileIsNotRunning).
    std::ofstream(paths.lockFile) << "pid";
  }

  fs::path root;
  // Members are built in declaration order: loop comes before volumes and hid, which keep
  // references to it, and bus, cancel and clock come before usb, which keeps references to them.
  // watcher is declared last, so it is destroyed first, before the fakes it uses.
  PosixMainLoop loop;
  FakeVolumes volumes{loop};
  FakeHid hid{loop};
  FakeLauncher launcher;
  PosixLockProbe probe;
  PosixFiles files;
  FakeSignature signature;
  FakeUsbBus bus;
  FakeCancel cancel;
  FakeClock clock;
  UsbDevice usb{files, bus, bus, cancel, clock};
  WatcherPaths paths;
  std::unique_ptr<DongleWatcher> watcher;
};

TEST_F(WatcherTest, PathsUnderTheHomeFolder) {
  const WatcherPaths p = PathsForHome("/Users/ann");
  EXPECT_EQ(p.productFolder, "/Users/ann/Library/Quorvex");
  EXPECT_EQ(p.lockFile, "/Users/ann/Library/Quorvex/.AppRunning");
  EXPECT_EQ(p.startLink, "/Users/ann/Library/Quorvex/StartLinkQ8.lnk");
  EXPECT_EQ(p.installedApp, "/Users/ann/Library/Quorvex/Quorvex.app");
}

struct MountCase {
  const char* what;
  const char* volumeName;
  std::optional<std::string> record;  // the record's macOS path; "" names none; nothing: no record
  bool dongle;
  std::vector<std::pair<std::string, std::string>> apps;   // path from the volume root, team
  std::vector<std::pair<std::string, std::string>> links;  // link, target (both from the volume root)
  std::string launched;                                    // name of the app that runs; "" none
};

TEST_F(WatcherTest, MountTable) {
  // A signed bundle sits at each place a case can pick: the record's path, Quorvex-macOS.app when
  // the record names none, and Quorvex.app at the root for the maker's volume names. The launched
  // name then shows which one was chosen.
  const std::vector<std::pair<std::string, std::string>> all = {
      {"Mac/Quorvex.app", kTeam}, {"Quorvex-macOS.app", kTeam}, {"Quorvex.app", kTeam}};
  // In the link case, vol is root/Volumes/vN/DONGLE and "../../../outside.app" is resolved from
  // vol/Mac, so it lands on root/Volumes/outside.app. That is the same signed bundle the climbing
  // case places with "../../outside.app" from the volume root, so only its place outside the
  // volume keeps it from running.
  const MountCase cases[] = {
      {"record names its application", "DONGLE", "Mac/Quorvex.app", true, all, {}, "Mac/Quorvex.app"},
      {"record names none", "DONGLE", "", true, all, {}, "Quorvex-macOS.app"},
      {"record, no dongle, other volume name", "DONGLE", "Mac/Quorvex.app", false, all, {}, ""},
      {"record, no dongle, maker's volume name", "TandemCast 7", "Mac/Quorvex.app", false, all, {}, "Quorvex.app"},
      {"no record, maker's volume name", "TandemCast", std::nullopt, true, all, {}, "Quorvex.app"},
      {"no record, other volume name", "Tandem", std::nullopt, true, all, {}, ""},
      {"record path climbs out of the volume", "DONGLE", "../../outside.app", true, {{"../../outside.app", kTeam}}, {},
       ""},
      {"record path through a link out of the volume", "DONGLE", "Mac/link.app", true, {{"../../outside.app", kTeam}},
       {{"Mac/link.app", "../../../outside.app"}}, ""},
      {"link that stays inside the volume", "DONGLE", "Mac/link.app", true, {{"Mac/Real.app", kTeam}},
       {{"Mac/link.app", "Real.app"}}, "Mac/Real.app"},
      {"record path names the volume itself", "DONGLE", ".", true, all, {}, ""},
      {"not an application bundle", "DONGLE", "Mac/Quorvex.bin", true, {{"Mac/Quorvex.bin", kTeam}}, {}, ""},
      {"unsigned, named by the record", "DONGLE", "Mac/Quorvex.app", true, {{"Mac/Quorvex.app", "OTHERTEAM"}}, {},
       ""},
      {"unsigned, through the maker's volume name", "TandemCast", std::nullopt, true, {{"Quorvex.app", ""}}, {}, ""},
      {"named application missing", "DONGLE", "Mac/Missing.app", true, all, {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a fresh volume and home folder.
    const fs::path vol = Volume("v" + std::to_string(n++)) / c.volumeName;
    fs::create_directories(vol);
    // Dropping the previous case's copy lets the nothing-copied check hold for each case on its
    // own.
    fs::remove_all(paths.productFolder);
    launcher.launched.clear();
    // Clearing attached keeps an earlier case's dongle off the bus, so cases with dongle false see
    // none.
    bus.attached.clear();
    if (c.dongle) bus.Attach(kDongle, "SN0042");
    if (c.record) Record(vol, c.record);
    // Each bundle is named by its relative path, so c.launched can be compared with NameOf of the
    // installed copy.
    for (const auto& [rel, team] : c.apps) App(vol / rel, team, rel);
    for (const auto& [link, target] : c.links) {
      fs::create_directories((vol / link).parent_path());
      // The target is resolved from the link's own folder, not from the volume root.
      fs::create_symlink(target, vol / link);
    }

    // Called directly rather than through volumes.Mount, so the whole mount is handled before the
    // checks below without draining the loop.
    watcher->NewDeviceMount(vol.string(), c.volumeName);

    if (c.launched.empty()) {
      EXPECT_TRUE(launcher.launched.empty());
      EXPECT_FALSE(fs::exists(paths.installedApp)) << "nothing copied";
    } else {
      // When the copy succeeds, the launch goes to the installed copy and never to the volume's
      // own bundle.
      ASSERT_EQ(launcher.launched, std::vector<std::string>{paths.installedApp});
      EXPECT_EQ(NameOf(paths.installedApp), c.launched);
    }
  }
}

// The team-signature gate, the way through and the ways it closes: an
// application the record names is checked on the volume and, once copied,
// checked again as the copy that is launched; one signed by another team or
// not signed at all is neither copied nor launched.
TEST_F(WatcherTest, TeamSignatureGate) {
  struct Case {
    const char* what;
    std::optional<std::string> team;  // nothing: no signature at all
    bool launched;
  } cases[] = {
      {"signed by our team", kTeam, true},
      {"signed by another team", std::string("OTHERTEAM"), false},
      {"not signed", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path vol = Volume("gate" + std::to_string(n++)) / "DONGLE";
    fs::create_directories(vol);
    fs::remove_all(paths.productFolder);
    launcher.launched.clear();
    signature.checked.clear();
    bus.attached.clear();
    bus.Attach(kDongle, "SN0042");
    Record(vol, "Mac/Quorvex.app");
    App(vol / "Mac/Quorvex.app", c.team.value_or(""), "from the volume");
    // Without the team file, FakeSignature's getline fails, which makes the bundle count as not
    // signed.
    if (!c.team) fs::remove(vol / "Mac/Quorvex.app/Contents/team");
    // Resolved the same way as the path the watcher checks, so the expected lists below match what
    // signature.checked records.
    const std::string source = fs::canonical(vol / "Mac/Quorvex.app").string();

    watcher->NewDeviceMount(vol.string(), "DONGLE");

    if (c.launched) {
      // Two checks in order: first the source on the volume, then the installed copy before it is
      // launched.
      EXPECT_EQ(signature.checked, (std::vector<std::string>{source, paths.installedApp}));
      EXPECT_EQ(launcher.launched, std::vector<std::string>{paths.installedApp});
      EXPECT_EQ(NameOf(paths.installedApp), "from the volume");
    } else {
      // Only the source is checked, because the failed first check stops everything before any
      // copy is made.
      EXPECT_EQ(signature.checked, std::vector<std::string>{source});
      EXPECT_TRUE(launcher.launched.empty());
      EXPECT_FALSE(fs::exists(paths.installedApp)) << "nothing copied";
    }
  }
}

TEST_F(WatcherTest, EventsArriveThroughTheMainLoop) {
  watcher->Start();
  // Start sets up one HID watch per transmitter kind in this order, each under the transmitter
  // vendor id.
  ASSERT_EQ(hid.watchedProducts, (std::vector<std::uint16_t>{0x51, 0x53, 0x50}));
  EXPECT_EQ(hid.watchedVendors, std::vector<std::uint16_t>(3, settings::TRANSMITTER_VID));
  const fs::path vol = Volume("TandemCast");
  App(vol / "Quorvex.app", kTeam, "plain");
  // FakeVolumes posts this to the main loop, so nothing is handled until Drain runs it. There is
  // no record and no dongle, so the maker's volume name alone leads to Quorvex.app.
  volumes.Mount(vol.string(), "TandemCast");
  Drain();
  EXPECT_EQ(launcher.launched, std::vector<std::string>{paths.installedApp});
}

TEST_F(WatcherTest, LockedLockFileStopsMountAndArrivalButNotRemoval) {
  MakeLockFile();
  const int holder = ::open(paths.lockFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // An exclusive flock held on another descriptor makes the lock file look held by a running main
  // application.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  // Because the kind is present at Start, FakeHid posts an arrival during Start, on top of the one
  // posted at the Arrive call below.
  hid.present.insert(PID_TRANSMITTER_C);
  watcher->Start();
  const fs::path vol = Volume("DONGLE");
  Record(vol, "Mac/Quorvex.app");
  App(vol / "Mac/Quorvex.app", kTeam, "x");
  bus.Attach(kDongle, "SN0042");
  volumes.Mount(vol.string(), "DONGLE");
  hid.Arrive(PID_TRANSMITTER_C);
  Drain();
  EXPECT_TRUE(launcher.launched.empty());
  // starts stays 0, so the mount is dropped before the USB bus is even started.
  EXPECT_EQ(bus.starts, 0) << "no dongle check while the main application runs";
  EXPECT_TRUE(fs::exists(paths.lockFile));

  // Removal still deletes the lock file while it is locked; on POSIX, unlinking does not wait for
  // a flock to be released.
  hid.Remove(PID_TRANSMITTER_C);
  Drain();
  EXPECT_FALSE(fs::exists(paths.lockFile));
  ::close(holder);
}

TEST_F(WatcherTest, UnlockedOrMissingLockFileIsNotRunning) {
  EXPECT_FALSE(watcher->MainAppIsRunning()) << "no lock file";
  MakeLockFile();
  EXPECT_FALSE(watcher->MainAppIsRunning()) << "lock file nobody holds";
  {
    const int shared = ::open(paths.lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    // While this descriptor holds the lock the probe reports running; closing it below releases
    // the lock.
    ASSERT_EQ(::flock(shared, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(watcher->MainAppIsRunning());
    ::close(shared);
  }
  EXPECT_FALSE(watcher->MainAppIsRunning()) << "the holder went away";
  watcher->Start();
  // The lock file exists but nobody holds it, so this arrival launches the start link.
  hid.Arrive(PID_TRANSMITTER_C);
  Drain();
  EXPECT_EQ(launcher.launched, std::vector<std::string>{paths.startLink});
}

TEST_F(WatcherTest, TransmitterKinds) {
  struct Case {
    std::uint16_t pid;
    bool launchesStartLink;
  } cases[] = {{PID_TRANSMITTER_C, true}, {PID_TRANSMITTER_CA, false}, {PID_TRANSMITTER_A, false}};
  watcher->Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    launcher.launched.clear();
    // Recreated each round because the previous round's removal deleted it.
    MakeLockFile();
    hid.Arrive(c.pid);
    Drain();
    EXPECT_EQ(launcher.launched.size(), c.launchesStartLink ? 1u : 0u);
    EXPECT_TRUE(fs::exists(paths.lockFile));
    hid.Remove(c.pid);
    Drain();
    EXPECT_FALSE(fs::exists(paths.lockFile)) << "every kind's removal deletes the lock file";
    hid.Remove(c.pid);
    Drain();  // and a removal without one does nothing
  }
  EXPECT_TRUE(bus.calls.empty()) << "arrivals never check the record";
}

TEST_F(WatcherTest, TransmitterPresentAtStartLaunchesTheStartLink) {
  // Both kinds are present at Start, but only C launches, so the start link runs once.
  hid.present = {PID_TRANSMITTER_C, PID_TRANSMITTER_A};
  watcher->Start();
  Drain();
  EXPECT_EQ(launcher.launched, std::vector<std::string>{paths.startLink});
}

TEST_F(WatcherTest, FailedCopyLaunchesTheSource) {
  // A file where the product folder should be: nothing can be copied there.
  fs::create_directories(fs::path(paths.productFolder).parent_path());
  // A plain file at the product folder path stops the copy from being made, so the watcher falls
  // back to the volume's bundle, launched by its resolved path.
  std::ofstream(paths.productFolder) << "in the way";
  const fs::path vol = Volume("DONGLE");
  Record(vol, "Mac/Quorvex.app");
  App(vol / "Mac/Quorvex.app", kTeam, "x");
  bus.Attach(kDongle, "SN0042");
  watcher->NewDeviceMount(vol.string(), "DONGLE");
  EXPECT_EQ(launcher.launched, std::vector<std::string>{fs::canonical(vol / "Mac/Quorvex.app").string()});
}

TEST_F(WatcherTest, SourceChangedAfterItsCheckIsNotStartedWhenTheCopyFails) {
  fs::create_directories(fs::path(paths.productFolder).parent_path());
  std::ofstream(paths.productFolder) << "in the way";
  const fs::path vol = Volume("DONGLE");
  Record(vol, "Mac/Quorvex.app");
  App(vol / "Mac/Quorvex.app", kTeam, "x");
  bus.Attach(kDongle, "SN0042");
  const std::string source = fs::canonical(vol / "Mac/Quorvex.app").string();
  // After its first check the volume's application is swapped for an unsigned one.
  signature.afterCheck = [&](const std::string& path) {
    if (path == source) App(source, "OTHERTEAM", "swapped");
  };
  watcher->NewDeviceMount(vol.string(), "DONGLE");
  EXPECT_TRUE(launcher.launched.empty());
  // The copy fails, so the source is checked a second time before it would be launched; that check
  // sees OTHERTEAM and nothing runs.
  EXPECT_EQ(signature.checked, (std::vector<std::string>{source, source}));
}

TEST_F(WatcherTest, InstalledCopyIsReplaced) {
  App(paths.installedApp, kTeam, "old");
  // This stale file exists only in the old copy, so its absence afterwards shows the old bundle
  // was replaced whole rather than copied over.
  std::ofstream(fs::path(paths.installedApp) / "Contents" / "stale") << "1";
  const fs::path vol = Volume("DONGLE");
  // An empty path in the record makes the watcher pick Quorvex-macOS.app.
  Record(vol, "");
  App(vol / "Quorvex-macOS.app", kTeam, "new");
  bus.Attach(kDongle, "SN0042");
  watcher->NewDeviceMount(vol.string(), "DONGLE");
  EXPECT_EQ(NameOf(paths.installedApp), "new");
  EXPECT_FALSE(fs::exists(fs::path(paths.installedApp) / "Contents" / "stale"));
  EXPECT_EQ(launcher.launched, std::vector<std::string>{paths.installedApp});
}

TEST_F(WatcherTest, CopyThatFailsItsCheckIsNotStarted) {
  // The volume's application changed between its check and the copy.
  signature.refused.insert(paths.installedApp);
  const fs::path vol = Volume("DONGLE");
  Record(vol, "");
  App(vol / "Quorvex-macOS.app", kTeam, "x");
  bus.Attach(kDongle, "SN0042");
  watcher->NewDeviceMount(vol.string(), "DONGLE");
  EXPECT_TRUE(launcher.launched.empty());
  EXPECT_EQ(signature.checked,
            (std::vector<std::string>{fs::canonical(vol / "Quorvex-macOS.app").string(), paths.installedApp}));
}

TEST_F(WatcherTest, DongleThatNeverComesCostsTwoSecondsOnce) {
  const fs::path vol = Volume("DONGLE");
  Record(vol, "Mac/Quorvex.app");
  App(vol / "Mac/Quorvex.app", kTeam, "x");
  // The dongle is due at 2100 ms, after the 2000 ms the watch waits.
  bus.AttachAt(clock, std::chrono::milliseconds(2100), kDongle, "SN0042");
  watcher->NewDeviceMount(vol.string(), "DONGLE");
  // FakeClock stops at the wait's deadline and leaves the 2100 ms event queued, so now is exactly
  // 2000: one wait, with no second wait after it.
  EXPECT_EQ(clock.now.count(), 2000);
  EXPECT_TRUE(launcher.launched.empty());
  // The bus is started once and stopped once, so the watch is torn down after its timeout.
  EXPECT_EQ(bus.calls, (std::vector<std::string>{"start", "stop"}));
}

}  // namespace
}  // namespace quorvex::macwatch
