// The main program's test build (QuorvexMainTest.exe, beside this test) driven
// from outside: single instance, service start, timer order, DPI debounce,
// session lock, the shutdown watchdog, the event hub, the exit codes of a failed
// start, a hanging USB drive; and the crash dump filter with a program that faults.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "main_program_driver.h"

namespace {

using namespace quorvex::test;

constexpr wchar_t kMutexName[] = L"com.Quorvex.mainApplicationQ8";
constexpr UINT kDpiChanged = 0x02E0;
constexpr UINT kSessionChange = 0x02B1;

// True when the first line starting with `first` comes before the first one
// starting with `second`. Two timers due together share a tick: their order is
// the log's.
bool LoggedBefore(const Program& p, const std::string& first, const std::string& second) {
  int at = 0, firstAt = -1, secondAt = -1;
  for (const LogLine& l : p.Lines()) {
    if (firstAt < 0 && l.text.rfind(first, 0) == 0) firstAt = at;
    if (secondAt < 0 && l.text.rfind(second, 0) == 0) secondAt = at;
    ++at;
  }
  return firstAt >= 0 && secondAt >= 0 && firstAt < secondAt;
}

BOOL CALLBACK CountMainWindows(HWND h, LPARAM count) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  if (wcscmp(name, kMainClass) == 0) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

constexpr UINT kMainEvent = WM_USER + 230;
constexpr int kVersionMismatch = 205;
constexpr int kDongleMode = 206;
constexpr int kRepaintPopups = 207;
constexpr int kAboutRefresh = 208;
constexpr UINT kTrayAbout = 452;
constexpr int kNoticeText = 1058;    // the notice's rich edit
constexpr int kAboutVersion = 1028;  // the About pane's program version label

bool WaitPopup(const Program& p, int controlId, bool visible, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if ((VisiblePopup(p, controlId) != nullptr) == visible) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

void PostHub(int code, WPARAM value) { PostMessageW(MainWindow(), kMainEvent, value, code); }

// Over the network link the notice opens once per connect target, whatever
// kind comes later; a kind of 0 clears the kind the About pane shows.
TEST(MainProgramPopups, VersionNoticeOncePerTarget) {
  Program p("notice", L"", {});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_NE(MainWindow(), nullptr);
  if constexpr (sizeof(WPARAM) > 4) {
    // Not a kind, whatever its low half says: it neither opens the notice
    // nor uses up the target's one notice.
    PostHub(kVersionMismatch, static_cast<WPARAM>(0x100000001ull));
    ASSERT_TRUE(p.WaitFor("hub done 205", 5000));
    EXPECT_EQ(p.Count("version notice"), 0);
  }
  PostHub(kVersionMismatch, 1);
  ASSERT_TRUE(p.WaitFor("version notice open kind=1 ok=1", 5000));
  ASSERT_TRUE(WaitPopup(p, kNoticeText, true, 5000));
  // OK closes it.
  PostMessageW(VisiblePopup(p, kNoticeText), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitPopup(p, kNoticeText, false, 5000));
  PostHub(kVersionMismatch, 3);
  ASSERT_TRUE(p.WaitFor("version notice already shown kind=3", 5000));
  EXPECT_EQ(VisiblePopup(p, kNoticeText), nullptr);
  EXPECT_EQ(p.Count("version notice open"), 1);
  // The kind stays the one of the notice shown until a 0 clears it.
  PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
  EXPECT_TRUE(p.WaitFor("about shown kind=1 dongle=0", 5000));
  PostHub(kVersionMismatch, 0);
  ASSERT_TRUE(p.WaitFor("version mismatch none", 5000));
  PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
  EXPECT_TRUE(p.WaitFor("about shown kind=0 dongle=0", 5000));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// Through the transmitter the notice opens once per run, whatever kind
// comes later.
TEST(MainProgramPopups, VersionNoticeOncePerRunInDongleMode) {
  Program p("notice_dongle", L"", {});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_NE(MainWindow(), nullptr);
  PostHub(kDongleMode, 0);
  PostHub(kVersionMismatch, 2);
  ASSERT_TRUE(p.WaitFor("version notice open kind=2 ok=1", 5000));
  ASSERT_TRUE(WaitPopup(p, kNoticeText, true, 5000));
  PostMessageW(VisiblePopup(p, kNoticeText), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitPopup(p, kNoticeText, false, 5000));
  PostHub(kVersionMismatch, 3);
  ASSERT_TRUE(p.WaitFor("version notice already shown kind=3", 5000));
  EXPECT_EQ(VisiblePopup(p, kNoticeText), nullptr);
  PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
  EXPECT_TRUE(p.WaitFor("about shown kind=2 dongle=1", 5000));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The tray's About opens the pane; the refresh event reaches only an existing
// pane; closing the program destroys the pane and an open notice.
TEST(MainProgramPopups, AboutRefreshAndDestroyAtExit) {
  Program p("about", L"", {});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  ASSERT_NE(MainWindow(), nullptr);
  PostHub(kAboutRefresh, 0);
  PostHub(kRepaintPopups, 0);  // no popup yet: nothing to repaint
  PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
  ASSERT_TRUE(p.WaitFor("about shown kind=0 dongle=0", 5000));
  EXPECT_EQ(p.Count("about refreshed"), 0);  // the refresh before the pane did nothing
  ASSERT_TRUE(WaitPopup(p, kAboutVersion, true, 5000));
  PostHub(kVersionMismatch, 2);
  ASSERT_TRUE(p.WaitFor("version notice open kind=2 ok=1", 5000));
  PostHub(kAboutRefresh, 0);
  EXPECT_TRUE(p.WaitFor("about refreshed kind=2 dongle=0", 5000));
  PostHub(kRepaintPopups, 0);
  ASSERT_TRUE(WaitPopup(p, kNoticeText, true, 5000));
  // OK only hides the pane; the tray shows the same pane again.
  PostMessageW(VisiblePopup(p, kAboutVersion), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitPopup(p, kAboutVersion, false, 5000));
  PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
  ASSERT_TRUE(p.WaitFor("about shown kind=2 dongle=0", 5000));
  ASSERT_TRUE(WaitPopup(p, kAboutVersion, true, 5000));
  EXPECT_EQ(ExitThroughTray(p), 0);
  EXPECT_EQ(p.Count("popups destroyed about=1 notice=1"), 1);
  EXPECT_EQ(p.Count("wifi restored"), 1);
  EXPECT_EQ(p.Count("destroy done"), 1);
  EXPECT_EQ(p.Count("watchdog ends the process"), 0);
}

TEST(MainProgram, SecondStartHandsOverAndLeavesNothing) {
  Program first("first", L"", {});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.WaitFor("init done", kProgramStartMs));
  {
    Program second("second", L"", {});
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitExit(15000), 0);
    EXPECT_EQ(second.Count("second start posted=1"), 1);
    EXPECT_EQ(second.Count("host dialog runs"), 0);  // no window of its own
  }
  EXPECT_TRUE(first.WaitFor("show main window", 5000));
  int windows = 0;
  EnumWindows(&CountMainWindows, reinterpret_cast<LPARAM>(&windows));
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(ExitThroughTray(first), 0);
  EXPECT_EQ(first.Count("destroy done"), 1);
  // Nobody holds the single-instance mutex any more.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
  EXPECT_EQ(mutex, nullptr);
  if (mutex != nullptr) CloseHandle(mutex);
}

TEST(MainProgram, ServiceStartIsHiddenWithTrayIconAndNoSearch) {
  Program p("service", L"110", {});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  EXPECT_EQ(p.Count("tray added=1"), 1);
  // The host logs this after the main dialog's own start-up has returned.
  LogLine created;
  ASSERT_TRUE(p.WaitFor("main window created", 5000, &created));
  EXPECT_EQ(created.text, "main window created visible=0");
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsWindowVisible(main));
  HWND host = GetWindow(main, GW_OWNER);
  ASSERT_NE(host, nullptr);
  const LONG_PTR ex = GetWindowLongPtrW(host, GWL_EXSTYLE);
  EXPECT_EQ(ex & WS_EX_APPWINDOW, 0);  // no taskbar button
  EXPECT_NE(ex & WS_EX_TOOLWINDOW, 0);
  EXPECT_EQ(p.Count("probe link=0 context=0"), 1);
  ASSERT_TRUE(p.WaitFor("timer 2102", 5000));
  EXPECT_FALSE(p.WaitFor("timer 2105", 1000));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// Timers after OnInitDialog: 200 ms own USB files, 500 ms device manager,
// 800 ms first search, unless a dongle was found at start.
TEST(MainProgram, StartTimersInOrder) {
  struct Case {
    const char* dongle;
    bool search;
    const char* probeLine;
  } const cases[] = {
      {"", true, "probe link=0 context=0"},
      {"link", false, "probe link=1 context=0"},
      {"probe", false, "probe link=0 context=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dongle);
    Program p(std::string("timers_") + c.dongle, L"", {{"QV_TEST_DONGLE", c.dongle}});
    // Periods count from just before the timers were set: "init done" comes
    // after more work, which a loaded machine may take its time over.
    LogLine set, usb, dm, search;
    ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
    ASSERT_TRUE(p.WaitFor("start timers", 0, &set));
    EXPECT_EQ(p.Count(c.probeLine), 1);
    ASSERT_TRUE(p.WaitFor("timer 1134", 30000, &usb));
    ASSERT_TRUE(p.WaitFor("timer 2102", 30000, &dm));
    EXPECT_TRUE(p.WaitFor("close usb files", 10000));
    EXPECT_TRUE(p.WaitFor("dm start", 10000));
    EXPECT_TRUE(LoggedBefore(p, "timer 1134", "timer 2102"));
    EXPECT_GE(usb.tick - set.tick, 150u);
    EXPECT_GE(dm.tick - set.tick, 450u);
    if (c.search) {
      ASSERT_TRUE(p.WaitFor("timer 2105", 30000, &search));
      EXPECT_TRUE(LoggedBefore(p, "timer 2102", "timer 2105"));
      EXPECT_GE(search.tick - set.tick, 750u);
      // Written just after the timer's line, by the search it starts.
      EXPECT_TRUE(p.WaitFor("search requested", 10000));
      EXPECT_EQ(p.Count("search requested"), 1);
    } else {
      EXPECT_FALSE(p.WaitFor("timer 2105", 1500));
    }
    // Panel closed when the link object found the dongle.
    EXPECT_EQ(p.Count(std::string("init done expanded=") + (std::string(c.dongle) == "link" ? "0" : "1")), 1);
    EXPECT_EQ(ExitThroughTray(p), 0);
  }
}

// A change within 200 ms of the last one laid out is ignored. The rule's clock
// is scripted (1000, then 1200 and 1201), so that how long a layout takes on
// a loaded machine cannot move a change out of the window or into it.
TEST(MainProgram, DpiChangesWithin200MsLayOutOnce) {
  Program p("dpi", L"", {{"QV_TEST_DPI_STEPS", "1"}, {"QV_TEST_DPI_TICKS", "1000,1200,1201"}});
  ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs));
  EXPECT_EQ(p.Count("dpi layout percent=100"), 1);
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  SendMessageW(main, kDpiChanged, MAKEWPARAM(144, 144), 0);  // at 1000: laid out at 150 %
  SendMessageW(main, kDpiChanged, MAKEWPARAM(192, 192), 0);  // at 1200, 200 ms later: ignored
  EXPECT_EQ(p.Count("dpi layout percent=150"), 1);
  EXPECT_EQ(p.Count("dpi layout percent=200"), 0);
  EXPECT_EQ(p.Count("dpi change ignored"), 1);
  RECT r{};
  GetWindowRect(main, &r);
  EXPECT_EQ(r.right - r.left, 480);
  EXPECT_EQ(r.bottom - r.top, 858);
  SendMessageW(main, kDpiChanged, MAKEWPARAM(192, 192), 0);  // at 1201: counts again
  EXPECT_EQ(p.Count("dpi layout percent=200"), 1);
  EXPECT_EQ(p.Count("dpi change ignored"), 1);
  EXPECT_EQ(p.Count("dpi tick"), 3);  // each change read the scripted clock once
  EXPECT_EQ(ExitThroughTray(p), 0);
}

TEST(MainProgram, SessionLockWhileSharingStopsTheShare) {
  Program p("lock", L"", {{"QV_TEST_SHARING", "1"}});
  ASSERT_TRUE(p.WaitFor("dm start", 20000));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  SendMessageW(main, kSessionChange, 7, 0);
  EXPECT_EQ(p.Count("session lock sharing=1"), 1);
  EXPECT_EQ(p.Count("poll pause 1"), 1);
  EXPECT_EQ(p.Count("share stop"), 1);
  SendMessageW(main, kSessionChange, 8, 0);
  EXPECT_EQ(p.Count("poll pause 0"), 1);
  // A second lock finds no share to stop; unlocking never restarted it.
  SendMessageW(main, kSessionChange, 7, 0);
  EXPECT_EQ(p.Count("session lock sharing=0"), 1);
  EXPECT_EQ(p.Count("share stop"), 1);
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// The real workers on the GDI capture path: encoded frames reach the device
// manager's side, a stop takes the pipeline down in time with one stopped
// event, and the display-required state is set and cleared on the window's
// thread.
TEST(MainProgram, ShareRunsTheMediaPipelineAndStops) {
  Program p("share", L"", {{"QV_TEST_SHARING", "1"}});
  ASSERT_TRUE(p.WaitFor("share start 0", 20000));
  LogLine first;
  ASSERT_TRUE(p.WaitFor("dm first frame", 20000, &first));
  LogLine steady;
  ASSERT_TRUE(p.WaitFor("dm steady", 20000, &steady));
  const int threadsSharing = ThreadCount(p.Pid());
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, 31192, 0, 0);  // the shared window went away
  LogLine stopped;
  ASSERT_TRUE(p.WaitFor("share ended", 30000, &stopped));
  EXPECT_EQ(stopped.text, "share ended 0");
  EXPECT_EQ(p.Count("dm video queue lent"), 1);
  EXPECT_EQ(p.Count("dm video queue taken back"), 1);
  // The capture, encode and MP3 threads and the device side's reader are gone.
  const int threadsAfter = ThreadCount(p.Pid());
  EXPECT_LE(threadsAfter + 4, threadsSharing) << threadsAfter << " " << threadsSharing;
  LogLine frames;
  ASSERT_TRUE(p.WaitFor("dm share frames", 0, &frames));  // logged before the share ended
  int count = 0;
  ASSERT_EQ(std::sscanf(frames.text.c_str(), "dm share frames %d", &count), 1);
  EXPECT_GE(count, 30);
  std::printf("%s; %s after %llu ms; %s; threads %d then %d\n", first.text.c_str(), steady.text.c_str(),
              static_cast<unsigned long long>(steady.tick - first.tick), frames.text.c_str(), threadsSharing, threadsAfter);
  // A second stop finds nothing.
  PostMessageW(main, 31192, 0, 0);
  ASSERT_TRUE(p.WaitFor("share ended 1", 10000));
  // One stopped event for the one stop that took a pipeline down (posted,
  // so the hub sees it after the stop returned).
  ASSERT_TRUE(p.WaitFor("hub 222 0", 5000));
  EXPECT_EQ(p.Count("hub 222 "), 1);
  std::vector<std::string> applied;
  for (const LogLine& l : p.Lines())
    if (l.text.rfind("display required", 0) == 0 && l.text.find("applied") != std::string::npos) applied.push_back(l.text);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].substr(0, 19), "display required 1 ");
  EXPECT_EQ(applied[1].substr(0, 19), "display required 0 ");
  // Started on another thread, stopped on the window's: both applied on one.
  EXPECT_EQ(applied[0].substr(applied[0].rfind(' ')), applied[1].substr(applied[1].rfind(' ')));
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// A step of the exit that never returns: what the user sees was undone
// before it, and the watchdog ends the process after ten seconds, naming the
// step and with an exit code that says the exit did not complete.
TEST(MainProgram, HangingDeviceManagerStopEndsAfterTenSeconds) {
  Program p("hang", L"", {{"QV_TEST_HANG_STOP", "1"}});
  ASSERT_TRUE(p.WaitFor("dm start", 20000));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  // A close from outside ends the program like the host's close.
  PostMessageW(main, WM_CLOSE, 0, 0);
  LogLine begin;
  ASSERT_TRUE(p.WaitFor("destroy begins", 20000, &begin));
  EXPECT_EQ(p.WaitExit(60000), 3);
  EXPECT_EQ(p.Count("outside close"), 1);
  EXPECT_EQ(p.Count("dm stop"), 1);
  EXPECT_EQ(p.Count("device manager stopped"), 0);
  EXPECT_EQ(p.Count("watchdog ends the process waiting for device manager stop"), 1);
  // Timed by the program's own clock: the watchdog fires after its period,
  // neither early nor a second period later.
  constexpr ULONGLONG kWatchdogMs = 10000;
  LogLine fired;
  ASSERT_TRUE(p.WaitFor("watchdog ends the process", 0, &fired));
  EXPECT_GE(fired.tick - begin.tick, kWatchdogMs - 500);
  EXPECT_LT(fired.tick - begin.tick, 2 * kWatchdogMs);
  LogLine tray, wifi, stop;
  ASSERT_TRUE(p.WaitFor("tray removed=1", 0, &tray));
  ASSERT_TRUE(p.WaitFor("wifi restored", 0, &wifi));
  ASSERT_TRUE(p.WaitFor("dm stop", 0, &stop));
  EXPECT_LE(tray.tick, stop.tick);
  EXPECT_LE(wifi.tick, stop.tick);
}


// The languages of the main dialog's template (830) in a program file.
BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}
constexpr WORD kMainDialogTemplate = 830;
std::vector<WORD> MainDialogLanguages(const std::wstring& file) {
  std::vector<WORD> languages;
  if (HMODULE image = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    EnumResourceLanguagesW(image, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(kMainDialogTemplate),
                           AddLanguage, reinterpret_cast<LONG_PTR>(&languages));
    FreeLibrary(image);
  }
  return languages;
}

// A copy of the test build, beside it, whose main dialog template (830) names
// a window class nobody registers: its start really fails to make the main
// window. Empty when it could not be made.
std::wstring CopyWithBrokenMainDialog() {
  const std::wstring name = L"QuorvexMainTest-broken.exe", copy = Beside(name.c_str());
  if (!CopyFileW(Beside(L"QuorvexMainTest.exe").c_str(), copy.c_str(), FALSE)) return L"";
  const std::vector<WORD> languages = MainDialogLanguages(copy);
  if (languages.empty()) return L"";
  // DLGTEMPLATE: style, extended style, no controls, position and size; then
  // no menu, the class, no title.
  std::vector<WORD> broken(9, 0);
  const DWORD style = WS_POPUP;
  memcpy(broken.data(), &style, sizeof style);
  broken[7] = 100;  // cx
  broken[8] = 100;  // cy
  broken.push_back(0);
  for (const wchar_t* c = L"QuorvexNoSuchClass"; *c != 0; ++c) broken.push_back(static_cast<WORD>(*c));
  broken.push_back(0);
  broken.push_back(0);
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  if (update == nullptr) return L"";
  bool replaced = true;
  for (WORD language : languages) {
    replaced = UpdateResourceW(update, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(kMainDialogTemplate), language,
                               broken.data(), static_cast<DWORD>(broken.size() * sizeof(WORD))) &&
               replaced;
  }
  return EndUpdateResourceW(update, replaced ? FALSE : TRUE) && replaced ? name : L"";
}

// A start that fails ends the process with a code that says why (not the 0
// of a normal end), after it logged the reason.
TEST(MainProgram, AFailedStartExitsNonZeroWithItsReason) {
  const std::wstring brokenMainDialog = CopyWithBrokenMainDialog();
  ASSERT_FALSE(brokenMainDialog.empty()) << "no copy with a broken main dialog";
  struct Case {
    const char* what;
    std::wstring exe;
    std::map<std::string, std::string> env;
    long code;
    std::vector<std::string> reasons;
    bool hostRan;
  } const cases[] = {
      {"socket layer not ready", L"QuorvexMainTest.exe", {{"QV_TEST_SOCKET_LAYER", "fails"}}, 4,
       {"start failed: socket layer error 10091"}, false},
      // ERROR_CLASS_DOES_NOT_EXIST
      {"main dialog template names no class", brokenMainDialog, {}, 5,
       {"main dialog failed error=1411", "start failed: main window"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program p("failed_start", L"", c.env, c.exe);
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.WaitExit(kProgramStartMs), c.code) << p.Text();
    for (const std::string& reason : c.reasons) EXPECT_EQ(p.Count(reason), 1) << reason << "\n" << p.Text();
    EXPECT_EQ(p.Count("host dialog runs"), c.hostRan ? 1 : 0);
    EXPECT_EQ(p.Count("init done"), 0);
    EXPECT_EQ(p.Count("socket layer ended without a start"), 0);
  }
  DeleteFileW(Beside(brokenMainDialog.c_str()).c_str());
}

// Closing our own files on USB disks asks each file's drive for its bus. A
// drive that hangs holds neither the window nor the exit: a late answer still
// closes the file; at the exit the walk is given up and closes nothing more.
// The file whose presence holds the test build's USB drive.
std::string UsbDriveGate() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return Narrow(temp) + "qv_usb_gate_" + std::to_string(GetCurrentProcessId());
}

TEST(MainProgram, AHangingUsbDriveHoldsNeitherTheWindowNorTheExit) {
  const std::string gate = UsbDriveGate();
  struct Case {
    const char* what;
    bool answersBeforeExit;
  } const cases[] = {
      {"the drive answers while the program runs", true},
      {"the drive never answers", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseHandle(CreateFileA(gate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Program p("usb_gate", L"", {{"QV_TEST_USB_GATE", gate}});
    ASSERT_TRUE(p.WaitFor("usb files drive stalls", kProgramStartMs));
    HWND main = MainWindow();
    ASSERT_NE(main, nullptr);
    // The window handles what comes, while the walk waits on the drive.
    for (int i = 0; i < 3; ++i) {
      DWORD_PTR answer = 0;
      EXPECT_NE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer), 0u);
      EXPECT_TRUE(WaitHandled(p));
    }
    EXPECT_EQ(p.Count("usb files drive answers"), 0);
    if (c.answersBeforeExit) {
      DeleteFileA(gate.c_str());
      EXPECT_TRUE(p.WaitFor("usb files closed 0x5a4", 10000));
    }
    // Not the watchdog's code: the exit did not wait for the drive.
    const ULONGLONG exitAsked = GetTickCount64();
    EXPECT_EQ(ExitThroughTray(p), 0);
    std::printf("%s: exit took %llu ms\n", c.what, static_cast<unsigned long long>(GetTickCount64() - exitAsked));
    EXPECT_EQ(p.Count("usb files closer left behind"), c.answersBeforeExit ? 0 : 1);
    EXPECT_EQ(p.Count("usb files closed"), c.answersBeforeExit ? 1 : 0);
    EXPECT_EQ(p.Count("destroy done"), 1);
    DeleteFileA(gate.c_str());
  }
}

// The exit's own steps close handles whose values the system hands out
// again: a drive that answers while the exit is under way (held here in the
// device manager's stop until the watchdog ends the process) closes nothing.
TEST(MainProgram, AUsbDriveThatAnswersDuringTheExitClosesNothing) {
  const std::string gate = UsbDriveGate();
  CloseHandle(CreateFileA(gate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  Program p("usb_gate_exit", L"", {{"QV_TEST_USB_GATE", gate}, {"QV_TEST_HANG_STOP", "1"}});
  ASSERT_TRUE(p.WaitFor("usb files drive stalls", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(p.WaitFor("dm stop", 20000));
  DeleteFileA(gate.c_str());
  EXPECT_TRUE(p.WaitFor("usb files drive answers", 10000));
  EXPECT_EQ(p.WaitExit(60000), 3);  // the watchdog's code
  EXPECT_EQ(p.Count("usb files closed"), 0);
}

// Posts one hub event and returns the log lines it produced, up to the hub's
// own "hub done" line.
// A visible window owned by the main window: a modal prompt or box it opened.
struct OwnedFind {
  HWND owner;
  HWND found;
};
BOOL CALLBACK FindOwned(HWND h, LPARAM l) {
  auto* want = reinterpret_cast<OwnedFind*>(l);
  if (GetWindow(h, GW_OWNER) == want->owner && IsWindowVisible(h)) {
    want->found = h;
    return FALSE;
  }
  return TRUE;
}
HWND OwnedPopup(HWND main) {
  OwnedFind f{main, nullptr};
  EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// closeAfter: the event opens a modal prompt that logs this line; the prompt
// is cancelled as a user would, so the hub can finish.
std::vector<std::string> PostHubEvent(const Program& p, HWND main, int code, INT_PTR wparam,
                                      const char* closeAfter = nullptr) {
  const size_t before = p.Lines().size();
  const std::string done = "hub done " + std::to_string(code);
  const int occurrence = p.Count(done) + 1;
  // Counted before the post: the prompt may open before this thread looks.
  const int opened = closeAfter != nullptr ? p.Count(closeAfter) + 1 : 0;
  PostMessageW(main, kMainEvent, static_cast<WPARAM>(wparam), static_cast<LPARAM>(code));
  std::vector<std::string> lines;
  if (closeAfter != nullptr) {
    if (!p.WaitFor(closeAfter, 20000, nullptr, opened)) return {std::string("(no ") + closeAfter + ")"};
    // The prompt's window follows its log line.
    HWND prompt = nullptr;
    if (!WaitUntil([&] { return (prompt = OwnedPopup(main)) != nullptr; }, 20000)) return {"(no prompt window)"};
    PostMessageW(prompt, WM_COMMAND, IDCANCEL, 0);
  }
  if (!p.WaitFor(done, 20000, nullptr, occurrence)) return {"(no " + done + ")"};
  const std::vector<LogLine> all = p.Lines();
  for (size_t i = before; i < all.size(); ++i) {
    lines.push_back(all[i].text);
    if (all[i].text == done) break;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Every hub code reaches the operation it names, with the argument checked;
// codes without an action do nothing at all.
TEST(MainProgram, HubEventsReachTheirOperations) {
  Program p("hub", L"", {});
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("hub done 200", 20000));  // the first search is behind us
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  struct Case {
    int code;
    INT_PTR wparam;
    std::vector<std::string> expected;  // in this order
    std::vector<std::string> absent;
    const char* closeAfter = nullptr;  // the line of a prompt the event opens
  } const cases[] = {
      {200, 0, {"OnSearchFinished"}, {}},
      {201, 0, {"ConnectTypedAddress"}, {}},
      // Before the automatic connection starts a search of its own.
      {236, 1, {"search requested"}, {}},
      {236, 0, {"search stop asked"}, {"search requested"}},
      // -1 once a status of 0 or more was applied ends the program: it goes first.
      {202, -1, {"OnDeviceStatusChange -1"}, {}},
      {202, 3, {"OnDeviceStatusChange 3"}, {}},
      {202, 7, {}, {"OnDeviceStatusChange"}},  // not a status
      {203, 0, {"ShareStatusSetPasswordResult 0", "ShareStatusOnPasswordResult"}, {},
       "share status password prompt"},
      {203, 1, {"ShareStatusSetPasswordResult 1"}, {"ShareStatusOnPasswordResult"}},
      {204, 0, {"share stop"}, {}},
      {206, 0, {"SettingRefreshVirtualMonitor", "ToolbarSetCompactMode 1 0", "ShareStatusSetDeviceStatus 4"}, {}},
      {210, 0, {"RunDisplayDriverBox", "SettingClearDriverNotice"}, {}},
      {217, 0, {"ShareStatusAutoShare", "share button starts", "share start"}, {}},
      {217, 0, {"ShareStatusAutoShare"}, {"share button"}},  // already sharing
      {204, 0, {"share stop"}, {}},  // the dongle cases below want no share
      {218, 0, {"StartAutoConnect"}, {}},
      {219, 5, {"SettingSetRemoteControlCheck 1"}, {}},
      {220, 0, {"SettingRefreshControlVisibility"}, {}},
      {221, 3, {"SettingSetRateModeLock 3"}, {}},
      {222, 0, {"cursor status 2 0", "SettingUpdateCursorModeCheck 1"}, {}},
      {223, 0, {"SettingSetStreamModeSel 0"}, {}},
      // No box is confirmed yet: the settings pane keeps its control.
      {225, 0, {"RunMeetingDriverBox 172"}, {"SettingHideMeetingDriverControl"}},
      {225, 1, {"RunMeetingDriverBox 181"}, {}},
      {226, 0, {"ToolbarSetCameraState 0"}, {}},
      {226, 5, {"ToolbarSetMicState 5"}, {}},
      {226, 6, {"ToolbarHideMediaState"}, {}},
      {226, 7, {}, {"Toolbar"}},
      {227, 0, {"ToolbarUpdateSplitScreenButton"}, {}},
      {228, 1, {"ToolbarShowSplitScreenButton 1"}, {}},
      {231, 7, {"dongle form present", "dm dongle state 1", "ShareStatusShowShareButton 0"}, {}},
      {232, 0, {"dongle form absent", "dm dongle state 0", "ShareStatusShowShareButton 1"}, {}},
      {232, 1, {"dongle form present"}, {}},
      {231, 0, {"dongle form absent"}, {}},
      {233, 1, {}, {"ShareStatusSetShareButtonText"}},  // only at status 5
      {234, 9, {"dm value43 9"}, {}},
      {235, 1, {"ToolbarSetCompactMode 0 1", "dongle form present"}, {"exit event"}},
      {237, 0, {"OnMatchDeviceFound"}, {}},
      {239, 0, {"OnDeviceStatusChange 3"}, {}},
      {240, 0, {"ToolbarShowToggleButton 0"}, {}},
      {241, 5, {"ToolbarShowPeerScopeButton 1"}, {}},  // only hide or show normally
      {241, 0, {"ToolbarShowPeerScopeButton 0"}, {}},
      {243, 0, {"SettingSetVideoSourceCheck 0"}, {}},
      {244, 0, {"SettingOnConnectionTypeChange"}, {}},
      {246, 0, {"RunUsbHubBox"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " wparam " << c.wparam);
    const std::vector<std::string> lines = PostHubEvent(p, main, c.code, c.wparam, c.closeAfter);
    size_t at = 0;
    for (const std::string& e : c.expected) {
      while (at < lines.size() && lines[at].rfind(e, 0) != 0) ++at;
      EXPECT_LT(at, lines.size()) << "missing or out of order: " << e
                                  << " (first line: " << (lines.empty() ? std::string() : lines.front()) << ")";
    }
    for (const std::string& a : c.absent) EXPECT_FALSE(HasLine(lines, a)) << a;
  }
  // Codes without an action: nothing between the hub's two lines.
  for (int code : {213, 214, 216, 238, 242, 245, 248, 100}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(PostHubEvent(p, main, code, 1).size(), 2u);
  }
  EXPECT_EQ(ExitThroughTray(p), 0);
}

// What shows on the window: the two notice labels, the moderator lock, the
// hide to the tray; and the dongle pulled ends the program.
TEST(MainProgram, HubNoticesLockAndDonglePulled) {
  Program p("hub_window", L"", {{"QV_TEST_STATUS", "9"}});
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  HWND maxLabel = GetDlgItem(main, 1050), receiverLabel = GetDlgItem(main, 1052);
  ASSERT_NE(maxLabel, nullptr);
  ASSERT_NE(receiverLabel, nullptr);
  struct Case {
    int code;
    INT_PTR wparam;
    bool maxVisible, receiverVisible;
    const char* shown;  // the line of a notice that was shown, or null
  } const cases[] = {
      {211, 0, true, false, "notice max show"},
      {212, 24, false, true, "notice receiver show 160"},  // the same place: the limit goes
      {212, 25, false, true, nullptr},                     // a shown notice stays
      {212, 3, false, false, nullptr},
      {212, 25, false, true, "notice receiver show 176"},
      {211, 0, true, false, "notice max show"},
      {247, -1999, false, true, "notice receiver show 199"},
      {247, -1997, false, true, "notice receiver show 199"},  // shown again, not dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " wparam " << c.wparam);
    const std::vector<std::string> lines = PostHubEvent(p, main, c.code, c.wparam);
    EXPECT_EQ(IsWindowVisible(maxLabel) != FALSE, c.maxVisible);
    EXPECT_EQ(IsWindowVisible(receiverLabel) != FALSE, c.receiverVisible);
    if (c.shown != nullptr) {
      EXPECT_TRUE(HasLine(lines, c.shown));
    } else {
      EXPECT_FALSE(HasLine(lines, "notice receiver show"));
    }
  }
  // A status out of range from the manager is not applied.
  EXPECT_FALSE(HasLine(PostHubEvent(p, main, 239, 0), "OnDeviceStatusChange"));
  PostHubEvent(p, main, 230, 1);
  EXPECT_FALSE(IsWindowEnabled(main));
  EXPECT_EQ(p.Count("dm moderator lock 1"), 1);
  PostHubEvent(p, main, 230, 0);
  EXPECT_TRUE(IsWindowEnabled(main));
  PostHubEvent(p, main, 215, 0);
  EXPECT_FALSE(IsWindowVisible(main));
  // The dongle pulled: the exit closes the prompts and ends the program.
  PostMessageW(main, kMainEvent, 0, 235);
  EXPECT_EQ(p.WaitExit(15000), 0);
  EXPECT_EQ(p.Count("exit event"), 1);
  EXPECT_EQ(p.Count("close wifi prompt"), 1);
  EXPECT_EQ(p.Count("DeviceListClosePasswordPrompts"), 1);
  EXPECT_EQ(p.Count("destroy done"), 1);
}

// A box's nested loop runs hub events: a repeat of the same box is dropped,
// and an exit waits until the box has returned before the host closes (and
// deletes) the main window.
TEST(MainProgram, HubBoxOpensOnceAndTheExitWaitsForIt) {
  Program p("hub_box", L"", {{"QV_TEST_BOX_LOOP", "1"}});
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, kMainEvent, 0, 225);
  ASSERT_TRUE(p.WaitFor("box loop runs", 5000));
  // Handled inside the box's loop: dropped.
  const std::vector<std::string> repeat = PostHubEvent(p, main, 225, 1);
  EXPECT_TRUE(HasLine(repeat, "box busy 2"));
  EXPECT_EQ(p.Count("RunMeetingDriverBox"), 1);
  PostMessageW(main, kMainEvent, 0, 229);
  EXPECT_EQ(p.WaitExit(15000), 0);
  LogLine waits, ends, meetingDone, destroy;
  ASSERT_TRUE(p.WaitFor("exit waits for boxes", 0, &waits));
  ASSERT_TRUE(p.WaitFor("box loop ends", 0, &ends));
  ASSERT_TRUE(p.WaitFor("hub done 225", 0, &meetingDone, 2));
  ASSERT_TRUE(p.WaitFor("destroy begins", 0, &destroy));
  // The box returned and its handler finished before the window went.
  const std::vector<LogLine> lines = p.Lines();
  size_t endsAt = 0, doneAt = 0, destroyAt = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text == "box loop ends") endsAt = i;
    if (lines[i].text == "hub done 225") doneAt = i;
    if (lines[i].text == "destroy begins") destroyAt = i;
  }
  EXPECT_LT(endsAt, doneAt);
  EXPECT_LT(doneAt, destroyAt);
  EXPECT_EQ(p.Count("SettingHideMeetingDriverControl"), 0);  // not touched while exiting
  EXPECT_EQ(p.Count("exit event"), 2);                      // put off once, then taken
  EXPECT_EQ(p.Count("destroy done"), 1);
}

// Removes a dump folder and its files, as a run that stopped midway may have
// left them: a dump found there would be counted as this run's.
void RemoveDumpFolder(const std::wstring& dir) {
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      DeleteFileW((dir + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

// A program that faults: a dump only when its folder exists, named after the
// program file, an underscore, 14 digits and ".dmp".
TEST(CrashDump, WrittenOnlyIntoAnExistingFolder) {
  struct Case {
    const wchar_t* folder;
    bool create;
    int files;
  } const cases[] = {{L"dump_present_case", true, 1}, {L"dump_missing_case", false, 0}};
  for (const Case& c : cases) {
    const std::wstring dir = Beside(c.folder);
    RemoveDumpFolder(dir);
    if (c.create) {
      ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    }
    std::wstring command = L"\"" + Beside(L"crash_dump_probe.exe") + L"\" " + c.folder;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Writing the dump takes seconds under Wine, more on a loaded machine. A
    // probe still running at the deadline is ended, so it writes nothing later.
    const DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_NE(code, 3u);  // the exception ended it
    int files = 0;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        ++files;
        const std::wstring prefix = L"crash_dump_probe.exe_";
        ASSERT_EQ(name.size(), prefix.size() + 14 + 4) << Narrow(name);
        EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << Narrow(name);
        for (size_t i = prefix.size(); i < prefix.size() + 14; ++i) EXPECT_TRUE(iswdigit(name[i])) << Narrow(name);
        EXPECT_EQ(name.substr(name.size() - 4), L".dmp");
        EXPECT_GT(fd.nFileSizeLow, 0u);
        DeleteFileW((dir + L"\\" + name).c_str());
      } while (FindNextFileW(find, &fd));
      FindClose(find);
    }
    EXPECT_EQ(files, c.files) << Narrow(c.folder);
    RemoveDumpFolder(dir);
  }
}

}  // namespace
