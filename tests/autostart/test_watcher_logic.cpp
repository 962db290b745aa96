/*
 * Tests CDongleWatcher, which answers dongle events (arrival, removal, poll) and their product id
 * by starting a program or clearing up, through a fake system (files, mutexes, journal, time),
 * fake storage (drive kinds, record files, device ids) and a fake code-trust check that gives
 * signature verdicts. Between events the watcher keeps a state read through PreDeviceStatus, 0
 * absent, 1 present and -1 blocked, plus counters that limit abandoned CD-ROM starts and absent
 * passes. The tests cover the transition table, those limits, deleting the installed main program,
 * the three kinds of start with their copy-then-check-then-replace order, and decoding and
 * accepting the dongle's record file. Most cases build a fresh watcher on fresh fakes, while the
 * fixture keeps one for sequences of events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autostart/logic/autostart_names.h"
#include "autostart/logic/watcher_logic.h"
#include "fake_watcher_system.h"
#include "quorvex/build_settings.h"
#include "support/dongle_fixture.h"

namespace quorvex::autostart {
namespace {

using test::FakeCodeTrust;
using test::FakeStorage;
using test::FakeWatcherSystem;
using test::RecordBytes;
namespace f = conn_config;

const std::u16string kFolder = u"C:\\Users\\u\\AppData\\Local\\Quorvex";
const std::string kFolder8 = "C:\\Users\\u\\AppData\\Local\\Quorvex";
const std::u16string kCursor = kFolder + u"\\Cursor_Normal.png";
const std::u16string kMainApp = kFolder + u"\\QuorvexMain.exe";
const std::string kStartLink = kFolder8 + "\\StartLinkQ8.lnk";
const std::string kLauncherCopy = kFolder8 + "\\Quorvex.exe";
const std::string kLauncherStaged = kFolder8 + "\\Quorvex.new.exe";
const std::string kProgramCopy = kFolder8 + "\\QuorvexDongleProgram.exe";
const std::string kProgramStaged = kFolder8 + "\\QuorvexDongleProgram.new.exe";

class WatcherTest : public ::testing::Test {
 protected:
  FakeWatcherSystem sys;
  FakeStorage storage;
  FakeCodeTrust trust;
  // Declared after the three fakes, so they are built before the watcher that holds them.
  CDongleWatcher watcher{sys, storage, trust, kFolder};

  // The dongle's removable volume E: with a record that matches its USB disk.
  void PlugVolume(RecordBytes rec = RecordBytes(), std::size_t fileSize = 576) {
    storage.kinds['E'] = DriveKind::kRemovable;
    storage.files["E:\\.ConnConfig"] = rec.Seal().Encrypt(fileSize);
    storage.deviceNumbers['E'] = 1;
    storage.disks = {"1USB\\VID_1209&PID_0051\\SN0042"};
    // The record's default program path and the volume's fallback program, used when the record
    // gives no Windows path.
    sys.files.insert(u"E:\\bin\\Quorvex.exe");
    sys.files.insert(u"E:\\Quorvex-windows.exe");
  }
  void UnplugVolume() {
    // Device numbers and disk ids are kept; losing the drive kind and record is enough for a scan
    // to miss E:.
    storage.kinds.erase('E');
    storage.files.erase("E:\\.ConnConfig");
  }
  void PutCdRomLauncher(char letter = 'R') {
    // A CD-ROM drive with the launcher at its root, the source for arrivals of the CD-ROM kind.
    storage.kinds[letter] = DriveKind::kCdRom;
    sys.files.insert(std::u16string{static_cast<char16_t>(letter)} + u":\\Quorvex.exe");
  }
  int Event(DongleEvent mode, std::uint16_t pid = kPidTransmitterC) { return watcher.HandleDongleEvent(mode, pid); }
  // Number of absent passes a call made: each one begins with the 500 ms wait.
  int AbsentPasses() const {
    int n = 0;
    for (const auto& j : sys.journal) n += j == "sleep 500";
    return n;
  }
};

// The state before the event under test; kBlocked is reached by an arrival while the main
// program's mutex is held.
enum class From { kAbsent, kPresent, kBlocked };

TEST_F(WatcherTest, TransitionTable) {
  struct Case {
    const char* what;
    From from;
    std::set<std::u16string> mutexes;
    DongleEvent mode;
    std::uint16_t pid;
    bool volumePlugged;
    // result is the call's return value and to the expected PreDeviceStatus afterwards.
    int result, to;
    std::vector<std::string> opened;
    // Whether the event made an absent pass, seen by kCursor being deleted.
    bool absentPass;
  };
  const std::u16string tool = kToolAppMutex, mainApp = kMainAppMutex, launcher = kLauncherMutex;
  const std::vector<Case> cases = {
      {"tool program blocks an arrival", From::kAbsent, {tool}, DongleEvent::kArrival, 0x51, false, 1, -1, {}, false},
      {"tool program blocks a removal", From::kPresent, {tool}, DongleEvent::kRemoval, 0x51, false, 1, -1, {}, false},
      {"main program blocks a poll", From::kPresent, {mainApp}, DongleEvent::kPoll, 0x51, true, 1, -1, {}, false},
      {"main program blocks an arrival", From::kAbsent, {mainApp}, DongleEvent::kArrival, 0x51, false, 1, -1, {},
       false},
      {"removal while the main program runs still clears up", From::kPresent, {mainApp}, DongleEvent::kRemoval, 0x51,
       false, 1, 0, {}, true},
      {"arrival of 0x51 opens the start link", From::kAbsent, {}, DongleEvent::kArrival, 0x51, false, 1, 1,
       {kStartLink}, false},
      {"poll finds the volume and starts a copy of its program", From::kAbsent, {}, DongleEvent::kPoll, 0x51, true, 1,
       1, {kProgramCopy}, false},
      {"arrival while a launcher runs starts nothing", From::kAbsent, {launcher}, DongleEvent::kArrival, 0x51, false,
       1, 1, {}, false},
      {"already present starts nothing", From::kPresent, {}, DongleEvent::kArrival, 0x51, false, 1, 1, {}, false},
      {"arrived while blocked starts nothing", From::kBlocked, {}, DongleEvent::kPoll, 0x51, true, 1, 1, {}, false},
      {"removal after present clears up even with a launcher", From::kPresent, {launcher}, DongleEvent::kRemoval,
       0x51, false, 1, 0, {}, true},
      {"absent again with a launcher running does nothing", From::kAbsent, {launcher}, DongleEvent::kPoll, 0x51,
       false, 1, 0, {}, false},
      {"absent after blocked clears up", From::kBlocked, {}, DongleEvent::kRemoval, 0x51, false, 1, 0, {}, true},
      {"arrival of 0x50 without a CD-ROM launcher is abandoned", From::kAbsent, {}, DongleEvent::kArrival, 0x50, false,
       0, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWatcherSystem s;
    FakeStorage st;
    FakeCodeTrust t;
    CDongleWatcher w(s, st, t, kFolder);
    if (c.from == From::kPresent) {
      ASSERT_EQ(w.HandleDongleEvent(DongleEvent::kArrival, 0x51), 1);
    } else if (c.from == From::kBlocked) {
      s.mutexes = {mainApp};
      ASSERT_EQ(w.HandleDongleEvent(DongleEvent::kArrival, 0x51), 1);
    }
    // Confirms the starting state as 0 absent, 1 present or -1 blocked before the event under
    // test.
    ASSERT_EQ(w.PreDeviceStatus(), c.from == From::kAbsent ? 0 : c.from == From::kPresent ? 1 : -1);
    // Clearing drops the setup arrival's steps, so opened paths come from the event under test
    // alone.
    s.journal.clear();
    s.mutexes = c.mutexes;
    if (c.volumePlugged) {
      st.kinds['E'] = DriveKind::kRemovable;
      st.files["E:\\.ConnConfig"] = RecordBytes().Seal().Encrypt();
      st.deviceNumbers['E'] = 1;
      st.disks = {"1USB\\VID_1209&PID_0051\\SN0042"};
      s.files.insert(u"E:\\bin\\Quorvex.exe");
    }
    // Present in every case so that its deletion marks an absent pass.
    s.files.insert(kCursor);
    EXPECT_EQ(w.HandleDongleEvent(c.mode, c.pid), c.result);
    EXPECT_EQ(w.PreDeviceStatus(), c.to);
    EXPECT_EQ(s.Opened(), c.opened);
    EXPECT_EQ(s.files.count(kCursor) == 0, c.absentPass);
  }
}

TEST_F(WatcherTest, ThreeAbandonedCdRomStartsThenNoneUntilAnAbsentPass) {
  for (int i = 1; i <= 3; ++i) {
    const std::uint64_t before = sys.now;
    // An arrival of this kind with no CD-ROM launcher is abandoned with 0 and each one raises
    // CallCounter.
    EXPECT_EQ(Event(DongleEvent::kArrival, kPidTransmitterA), 0) << i;
    EXPECT_EQ(watcher.CallCounter(), i);
    EXPECT_EQ(watcher.PreDeviceStatus(), 0);
    // 1500 ms before the search, then more than 3000 ms of searching.
    EXPECT_GT(sys.now - before, 1500u + 3000u);
  }
  PutCdRomLauncher();
  sys.journal.clear();
  // The fourth start of the same presence finds a launcher yet starts nothing, only marking the
  // dongle present.
  EXPECT_EQ(Event(DongleEvent::kArrival, kPidTransmitterCA), 1);
  EXPECT_TRUE(sys.journal.empty()) << "a fourth start was made";
  EXPECT_EQ(watcher.PreDeviceStatus(), 1);

  EXPECT_EQ(Event(DongleEvent::kRemoval), 1);
  // A removal resets the counter, so the next arrival starts the launcher's copy again.
  EXPECT_EQ(watcher.CallCounter(), 0);
  EXPECT_EQ(Event(DongleEvent::kArrival, kPidTransmitterA), 1);
  EXPECT_EQ(sys.Opened(), std::vector<std::string>{kLauncherCopy});
}

TEST_F(WatcherTest, TenAbsentPassesThenNoneUntilTheNextStart) {
  sys.files.insert(kCursor);
  // Fourteen polls with no dongle make only ten absent passes; RemoveCounter stops at 10.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(Event(DongleEvent::kPoll), 1);
  EXPECT_EQ(AbsentPasses(), 10);
  EXPECT_EQ(watcher.RemoveCounter(), 10);

  sys.journal.clear();
  EXPECT_EQ(Event(DongleEvent::kArrival, kPidTransmitterC), 1);
  // A start resets the counter, and twelve removals are again capped at ten passes.
  EXPECT_EQ(watcher.RemoveCounter(), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Event(DongleEvent::kRemoval), 1);
  EXPECT_EQ(AbsentPasses(), 10);
}

// Removals count toward the seven passes but only a poll deletes the installed main program, first
// in the seventh pass.
TEST_F(WatcherTest, InstalledMainProgramIsDeletedOnlyInLatePollPasses) {
  struct Case {
    const char* what;
    std::vector<DongleEvent> passes;
    int deletedInPass;  // 1-based; 0: never
  };
  const DongleEvent P = DongleEvent::kPoll, R = DongleEvent::kRemoval;
  const std::vector<Case> cases = {
      {"polls delete it in the seventh pass", {P, P, P, P, P, P, P, P, P, P}, 7},
      {"removals never delete it", {R, R, R, R, R, R, R, R, R, R}, 0},
      {"a poll after six removals deletes it", {R, R, R, R, R, R, P}, 7},
      {"polls within the first six passes do not", {P, P, P, P, P, P}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWatcherSystem s;
    FakeStorage st;
    FakeCodeTrust t;
    CDongleWatcher w(s, st, t, kFolder);
    s.files.insert(kMainApp);
    int deletedIn = 0;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      w.HandleDongleEvent(c.passes[i], 0x51);
      if (deletedIn == 0 && s.files.count(kMainApp) == 0) deletedIn = static_cast<int>(i + 1);
    }
    EXPECT_EQ(deletedIn, c.deletedInPass);
  }
}

TEST_F(WatcherTest, MainProgramDeleteIsTriedThreeTimes) {
  struct Case {
    int failures;
    int tries;
    bool gone;
  };
  for (const Case& c : {Case{0, 1, true}, Case{2, 3, true}, Case{5, 3, false}}) {
    FakeWatcherSystem s;
    FakeStorage st;
    FakeCodeTrust t;
    CDongleWatcher w(s, st, t, kFolder);
    // Six polls first, so the seventh, with the file now present, is the first one allowed to
    // delete it.
    for (int i = 0; i < 6; ++i) w.HandleDongleEvent(DongleEvent::kPoll, 0x51);
    s.files.insert(kMainApp);
    // The number of failing delete attempts: 0 removes it at once, 2 needs three tries with two
    // 300 ms sleeps, 5 leaves it after three tries.
    s.deleteFailures[kMainApp] = c.failures;
    s.journal.clear();
    w.HandleDongleEvent(DongleEvent::kPoll, 0x51);
    EXPECT_EQ(static_cast<int>(s.Deleted().size()), c.tries) << c.failures;
    EXPECT_EQ(static_cast<int>(s.Only("sleep 300").size()), c.tries - 1) << c.failures;
    EXPECT_EQ(s.files.count(kMainApp) == 0, c.gone) << c.failures;
  }
}

TEST_F(WatcherTest, WithTheMainProgramRunningNothingStartsAndNothingIsDeleted) {
  sys.mutexes = {kMainAppMutex};
  sys.files = {kMainApp, kCursor};
  PlugVolume();
  PutCdRomLauncher();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Event(DongleEvent::kPoll), 1);
  for (std::uint16_t pid : {kPidTransmitterA, kPidTransmitterC, kPidTransmitterCA}) {
    EXPECT_EQ(Event(DongleEvent::kArrival, pid), 1);
  }
  // While the main program's mutex is held no event sleeps, copies, opens or deletes anything.
  EXPECT_TRUE(sys.journal.empty());
  EXPECT_EQ(sys.files.count(kMainApp), 1u);
  EXPECT_EQ(watcher.PreDeviceStatus(), -1);
}

TEST_F(WatcherTest, StartsOfEachKind) {
  // Poll: the volume's program, after 1500 and 800 ms, from a checked copy.
  PlugVolume();
  EXPECT_EQ(Event(DongleEvent::kPoll), 1);
  EXPECT_EQ(sys.journal,
            (std::vector<std::string>{"sleep 1500", "sleep 800", "copy E:\\bin\\Quorvex.exe " + kProgramStaged,
                                      "replace " + kProgramStaged + " " + kProgramCopy, "open " + kProgramCopy}));
  // Checked twice: the file on the volume before copying, then the staged copy before it replaces
  // the old one.
  EXPECT_EQ(trust.checked, (std::vector<std::u16string>{u"E:\\bin\\Quorvex.exe", Utf8ToWide(kProgramStaged)}));
  EXPECT_EQ(watcher.CallCounter(), 1);

  // CD-ROM launcher: copied beside the old copy, put in its place and started.
  UnplugVolume();
  // A poll with the volume gone makes an absent pass, returning the state to 0 so the next arrival
  // is a fresh start.
  EXPECT_EQ(Event(DongleEvent::kPoll), 1);
  PutCdRomLauncher('D');
  // An older copy already exists, so the staged copy is put in its place.
  sys.files.insert(kFolder + u"\\Quorvex.exe");
  sys.journal.clear();
  EXPECT_EQ(Event(DongleEvent::kArrival, kPidTransmitterCA), 1);
  // Here the 800 ms wait comes after the replace, while a volume program waits before its copy.
  EXPECT_EQ(sys.journal, (std::vector<std::string>{"sleep 1500", "copy D:\\Quorvex.exe " + kLauncherStaged,
                                                   "replace " + kLauncherStaged + " " + kLauncherCopy, "sleep 800",
                                                   "open " + kLauncherCopy}));

  // 0x51: the start link, no 800 ms wait, nothing copied.
  EXPECT_EQ(Event(DongleEvent::kRemoval), 1);
  sys.journal.clear();
  EXPECT_EQ(Event(DongleEvent::kArrival, kPidTransmitterC), 1);
  // The start link needs no copy and no check, only the 1500 ms wait.
  EXPECT_EQ(sys.journal, (std::vector<std::string>{"sleep 1500", "open " + kStartLink}));
}

TEST_F(WatcherTest, RecordFileSizes) {
  struct Case {
    std::size_t size;
    bool read;
  };
  // Files of 567 and 568 bytes and of 4097 are refused; 576 and 4096 are read.
  for (const Case& c : {Case{567, false}, Case{568, false}, Case{576, true}, Case{4096, true}, Case{4097, false}}) {
    FakeWatcherSystem s;
    FakeStorage st;
    FakeCodeTrust t;
    CDongleWatcher w(s, st, t, kFolder);
    st.files["E:\\.ConnConfig"] = RecordBytes().Seal().Encrypt(c.size);
    EXPECT_EQ(w.ReadConfigFileInfo("E:\\.ConnConfig"), c.read ? 0 : -1) << c.size;
    // A refused file leaves the record empty, with pid 0; a read one carries the record's 0x51.
    EXPECT_EQ(w.Record().pid, c.read ? 0x51 : 0) << c.size;
  }
}

TEST_F(WatcherTest, RecordLengthBytesPerField) {
  const std::string full64(64, 'p');
  struct Case {
    std::size_t slot, lenAt;
    std::uint8_t length;
    // Pointer to the decoded field, so one loop checks all three text fields.
    std::string WatcherRecord::*field;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {f::kSerialNumber, f::kSerialNumberLen, 0, &WatcherRecord::serialNumber, ""},
      {f::kSerialNumber, f::kSerialNumberLen, 64, &WatcherRecord::serialNumber, full64},
      {f::kSerialNumber, f::kSerialNumberLen, 65, &WatcherRecord::serialNumber, full64},
      {f::kSerialNumber, f::kSerialNumberLen, 255, &WatcherRecord::serialNumber, full64},
      {f::kWindowsExePath, f::kWindowsExePathLen, 0, &WatcherRecord::windowsExePath, ""},
      {f::kWindowsExePath, f::kWindowsExePathLen, 64, &WatcherRecord::windowsExePath, full64},
      {f::kWindowsExePath, f::kWindowsExePathLen, 65, &WatcherRecord::windowsExePath, full64},
      {f::kWindowsExePath, f::kWindowsExePathLen, 255, &WatcherRecord::windowsExePath, ""},
      {f::kMacOSExePath, f::kMacOSExePathLen, 0, &WatcherRecord::macOSExePath, ""},
      {f::kMacOSExePath, f::kMacOSExePathLen, 64, &WatcherRecord::macOSExePath, full64},
      {f::kMacOSExePath, f::kMacOSExePathLen, 65, &WatcherRecord::macOSExePath, full64},
      {f::kMacOSExePath, f::kMacOSExePathLen, 255, &WatcherRecord::macOSExePath, ""},
  };
  for (const Case& c : cases) {
    RecordBytes rec;
    rec.Text(c.slot, c.lenAt, full64, 1);
    // The byte after the slot is the next field: never part of the text.
    rec.b[c.slot + 64] = 'X';
    rec.b[c.lenAt] = c.length;
    const auto r = DecodeWatcherRecord(rec.Seal().Encrypt());
    ASSERT_TRUE(r) << c.lenAt << "/" << int(c.length);
    EXPECT_EQ((*r).*c.field, c.expected) << c.lenAt << "/" << int(c.length);
  }
}

TEST_F(WatcherTest, RecordAcceptanceIsTheWatchersOwn) {
  RecordBytes noNames;
  noNames.Text(f::kReceiverName, f::kReceiverNameLen, "", 2);
  noNames.Text(f::kWifiSsid, f::kWifiSsidLen, "", 2);
  // Empty receiver and Wi-Fi names still decode, since the watcher does not refuse them.
  EXPECT_TRUE(DecodeWatcherRecord(noNames.Seal().Encrypt())) << "empty names are the main program's refusal";
  RecordBytes version;
  version.U16(f::kFormatVersion, 2);
  // A format version of 2 makes decoding fail.
  EXPECT_FALSE(DecodeWatcherRecord(version.Seal().Encrypt()));
  RecordBytes sum;
  // Sealed first so the checksum is computed and then broken by one flipped bit.
  sum.Seal();
  sum.b[f::kChecksum] ^= 1;
  EXPECT_FALSE(DecodeWatcherRecord(sum.Encrypt()));
}

TEST_F(WatcherTest, DriveScan) {
  // A record without a Windows program: the volume's default program.
  RecordBytes noProgram;
  // Length 255 means no Windows program, so the volume's Quorvex-windows.exe is started instead.
  noProgram.b[f::kWindowsExePathLen] = 255;
  PlugVolume(noProgram);
  storage.kinds['C'] = DriveKind::kFixed;
  storage.files["C:\\.ConnConfig"] = RecordBytes().Seal().Encrypt();
  EXPECT_EQ(watcher.FindUDiskDevice(), 'E');
  EXPECT_EQ(Event(DongleEvent::kPoll), 1);
  EXPECT_EQ(sys.Only("copy "), std::vector<std::string>{"E:\\Quorvex-windows.exe " + kProgramStaged});
  EXPECT_EQ(sys.Opened(), std::vector<std::string>{kProgramCopy});
  // The fixed drive's record is never read; E: is read once by FindUDiskDevice and once more by
  // the poll.
  EXPECT_EQ(storage.reads, (std::vector<std::string>{"E:\\.ConnConfig", "E:\\.ConnConfig"})) << "fixed disk read";

  // A bad record on D: hides the good volume on E:.
  storage.kinds['D'] = DriveKind::kRemovable;
  storage.files["D:\\.ConnConfig"] = std::vector<std::uint8_t>(576, 0);
  // The scan returns 0 although E: still matches.
  EXPECT_EQ(watcher.FindUDiskDevice(), 0);

  // A CD-ROM volume matches by its ids alone; the serial and device number
  // are for disks.
  storage.files.erase("D:\\.ConnConfig");
  storage.kinds['D'] = DriveKind::kCdRom;
  storage.files["D:\\.ConnConfig"] = RecordBytes().Seal().Encrypt();
  // A CD-ROM id is accepted here although its serial and leading digit differ from the disk's.
  storage.cdroms = {"0USB\\VID_1209&PID_0051\\OTHER"};
  EXPECT_EQ(watcher.FindUDiskDevice(), 'D');
  storage.cdroms.clear();
  // Without CD-ROM ids D: no longer matches and the scan finds E: again.
  EXPECT_EQ(watcher.FindUDiskDevice(), 'E');
  storage.disks = {"1USB\\VID_1209&PID_0051\\SN9999"};
  EXPECT_EQ(watcher.FindUDiskDevice(), 0) << "serial differs";
}

TEST_F(WatcherTest, OnlySignedProgramsOfThePublisherStartFromAVolume) {
  struct Case {
    const char* what;
    std::string recordPath;
    TrustVerdict verdict;
    bool started;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"signed by the publisher", "bin\\Quorvex.exe", TrustVerdict::kTrusted, true, nullptr},
      {"upper-case extension", "SETUP.EXE", TrustVerdict::kTrusted, true, nullptr},
      {"unsigned", "bin\\Quorvex.exe", TrustVerdict::kUnsigned, false, "unsigned"},
      {"wrong publisher", "bin\\Quorvex.exe", TrustVerdict::kWrongPublisher, false, "wrong publisher"},
      {"altered after signing", "bin\\Quorvex.exe", TrustVerdict::kBadSignature, false, "bad signature"},
      {"not an .exe", "start.bat", TrustVerdict::kTrusted, false, "not a program"},
      {"a shortcut", "Quorvex.exe.lnk", TrustVerdict::kTrusted, false, "not a program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWatcherSystem s;
    FakeStorage st;
    FakeCodeTrust t;
    CDongleWatcher w(s, st, t, kFolder);
    RecordBytes rec;
    rec.Text(f::kWindowsExePath, f::kWindowsExePathLen, c.recordPath, 1);
    st.kinds['E'] = DriveKind::kRemovable;
    st.files["E:\\.ConnConfig"] = rec.Seal().Encrypt();
    st.deviceNumbers['E'] = 1;
    st.disks = {"1USB\\VID_1209&PID_0051\\SN0042"};
    // The record's path is taken relative to the root of the volume E:.
    const std::u16string program = u"E:\\" + Utf8ToWide(c.recordPath);
    s.files.insert(program);
    t.verdicts[program] = c.verdict;
    EXPECT_EQ(w.HandleDongleEvent(DongleEvent::kPoll, 0x51), 1);
    EXPECT_EQ(s.Opened().size(), c.started ? 1u : 0u);
    EXPECT_EQ(w.PreDeviceStatus(), 1) << "a refused program is not retried while the dongle stays";
    if (c.logged) {
      ASSERT_EQ(s.logs.size(), 1u);
      // Each refusal logs one line naming the reason and the refused path.
      EXPECT_NE(s.logs[0].find(c.logged), std::string::npos) << s.logs[0];
      EXPECT_NE(s.logs[0].find(WideToUtf8(program)), std::string::npos) << s.logs[0];
    }
  }
}

TEST_F(WatcherTest, CdRomLauncherIsCheckedBeforeTheCopyAndBeforeTheStart) {
  struct Case {
    const char* what;
    TrustVerdict source, copy;
    // copied: a staged copy was made; started: that copy was opened.
    bool copied, started;
  };
  const std::vector<Case> cases = {
      {"both signed", TrustVerdict::kTrusted, TrustVerdict::kTrusted, true, true},
      {"unsigned on the CD-ROM", TrustVerdict::kUnsigned, TrustVerdict::kTrusted, false, false},
      {"wrong publisher on the CD-ROM", TrustVerdict::kWrongPublisher, TrustVerdict::kTrusted, false, false},
      {"the copy does not verify", TrustVerdict::kTrusted, TrustVerdict::kBadSignature, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWatcherSystem s;
    FakeStorage st;
    FakeCodeTrust t;
    CDongleWatcher w(s, st, t, kFolder);
    st.kinds['R'] = DriveKind::kCdRom;
    s.files.insert(u"R:\\Quorvex.exe");
    t.verdicts[u"R:\\Quorvex.exe"] = c.source;
    t.verdicts[Utf8ToWide(kLauncherStaged)] = c.copy;
    EXPECT_EQ(w.HandleDongleEvent(DongleEvent::kArrival, kPidTransmitterA), 1);
    EXPECT_EQ(s.Only("copy ").size(), c.copied ? 1u : 0u);
    EXPECT_EQ(s.Opened().size(), c.started ? 1u : 0u);
    EXPECT_EQ(s.logs.size(), c.started ? 0u : 1u);
  }
}

// Both starts from the dongle's media: the volume's program (poll) and the
// launcher on its CD-ROM volume (arrival of 0x50).
struct MediaStart {
  const char* what;
  DongleEvent mode;
  std::uint16_t pid;
  std::u16string source;
  std::string target, staged;
};
// The volume program comes from a poll of the 0x51 kind, the CD-ROM launcher from an arrival, each
// with its installed path and staged path.
std::vector<MediaStart> MediaStarts() {
  return {{"volume program", DongleEvent::kPoll, kPidTransmitterC, u"E:\\bin\\Quorvex.exe", kProgramCopy,
           kProgramStaged},
          {"CD-ROM launcher", DongleEvent::kArrival, kPidTransmitterA, u"R:\\Quorvex.exe", kLauncherCopy,
           kLauncherStaged}};
}

// The dongle's volume E: with its record, and its CD-ROM volume R:.
void PlugDongleMedia(FakeStorage& st) {
  st.kinds['E'] = DriveKind::kRemovable;
  st.files["E:\\.ConnConfig"] = RecordBytes().Seal().Encrypt();
  st.deviceNumbers['E'] = 1;
  st.disks = {"1USB\\VID_1209&PID_0051\\SN0042"};
  // R: is a CD-ROM drive, but the launcher file itself is added by each test.
  st.kinds['R'] = DriveKind::kCdRom;
}

// The dongle is pulled out while its program is being copied: the copy that
// the start shortcut points at stays the last complete, checked one. The
// launcher's start is tried in any case: that copy runs when it still checks;
// a volume program's copy may be another dongle's and does not.
TEST_F(WatcherTest, MediaGoneDuringTheCopyLeavesTheLastCheckedCopy) {
  for (const MediaStart& m : MediaStarts()) {
    for (const bool oldCopyTrusted : {true, false}) {
      SCOPED_TRACE(std::string(m.what) + (oldCopyTrusted ? ", copy from before checks" : ", copy from before refused"));
      // Only the launcher's old copy may run after a broken copy, and only when it still passes
      // its check.
      const bool startsOldCopy = oldCopyTrusted && m.mode == DongleEvent::kArrival;
      FakeWatcherSystem s;
      FakeStorage st;
      FakeCodeTrust t;
      CDongleWatcher w(s, st, t, kFolder);
      PlugDongleMedia(st);
      const std::u16string target = Utf8ToWide(m.target), staged = Utf8ToWide(m.staged);
      s.files = {m.source, target};
      s.contents = {{m.source, "new program"}, {target, "last checked copy"}};
      // Copying from the source breaks partway, as when the media is pulled out.
      s.copyBreaksFrom = m.source;
      if (!oldCopyTrusted) t.verdicts[target] = TrustVerdict::kBadSignature;
      EXPECT_EQ(w.HandleDongleEvent(m.mode, m.pid), 1);
      EXPECT_EQ(s.contents[target], "last checked copy");
      EXPECT_EQ(s.files.count(target), 1u);
      // The broken staged copy is removed rather than left behind.
      EXPECT_EQ(s.files.count(staged), 0u) << "the broken copy was left behind";
      EXPECT_EQ(s.Opened(), startsOldCopy ? std::vector<std::string>{m.target} : std::vector<std::string>{});
      ASSERT_FALSE(s.logs.empty());
      // The broken copy is logged as not completed in both kinds of start.
      EXPECT_NE(s.logs[0].find("did not complete"), std::string::npos) << s.logs[0];
    }
  }
}

// The dongle's media is an outsider's: a file that changes after the watcher
// checked it is never what is started, whenever it changes.
TEST_F(WatcherTest, MediaFileChangedAfterItsCheckIsNeverStarted) {
  const char* kSigned = "signed by us";
  struct When {
    const char* what;
    // false: the media file changes after the staged copy has been checked.
    bool afterSourceCheck;  // else: after the copy was checked
    bool started;
  };
  for (const MediaStart& m : MediaStarts()) {
    // Rewritten after the source check, the copy made afterwards fails its own check and nothing
    // starts; rewritten after the copy's check, the checked copy starts.
    for (const When& when : {When{"changed after the source's check", true, false},
                             When{"changed after the copy's check", false, true}}) {
      SCOPED_TRACE(std::string(m.what) + ", " + when.what);
      FakeWatcherSystem s;
      FakeStorage st;
      FakeCodeTrust t;
      CDongleWatcher w(s, st, t, kFolder);
      PlugDongleMedia(st);
      s.files = {m.source};
      s.contents = {{m.source, kSigned}};
      const std::u16string staged = Utf8ToWide(m.staged);
      // The file on the media is rewritten right after the named check.
      const std::u16string trigger = when.afterSourceCheck ? m.source : staged;
      t.judge = [&](const std::u16string& path) {
        // The verdict is taken before the rewrite, so the file just checked passes and only later
        // reads see the new contents.
        const TrustVerdict verdict = s.contents[path] == kSigned ? TrustVerdict::kTrusted : TrustVerdict::kBadSignature;
        if (path == trigger) s.contents[m.source] = "rewritten";
        return verdict;
      };
      EXPECT_EQ(w.HandleDongleEvent(m.mode, m.pid), 1);
      const std::vector<std::string> opened = s.Opened();
      EXPECT_EQ(opened.size(), when.started ? 1u : 0u);
      for (const std::string& path : opened) {
        EXPECT_NE(path, WideToUtf8(m.source)) << "started from the media itself";
        // Whatever is opened is a copy whose contents are still the ones that were checked.
        EXPECT_EQ(s.contents[Utf8ToWide(path)], kSigned) << "what runs is not what was checked";
      }
    }
  }
}

TEST(TransmitterDevice, VendorAndProductIds) {
  struct Case {
    std::uint32_t vid, pid;
    bool ours;
  };
  const std::uint32_t vid = settings::TRANSMITTER_VID;
  // Only the transmitter vendor id with product ids 0x50, 0x51 or 0x53 counts; 0x52, 0 and any
  // other vendor id do not.
  for (const Case& c : {Case{vid, 0x50, true}, Case{vid, 0x51, true}, Case{vid, 0x53, true}, Case{vid, 0x52, false},
                        Case{vid, 0x0, false}, Case{vid + 1, 0x51, false}, Case{0, 0x51, false}}) {
    EXPECT_EQ(IsTransmitterDevice(c.vid, c.pid), c.ours) << std::hex << c.vid << ":" << c.pid;
  }
}

}  // namespace
}  // namespace quorvex::autostart
