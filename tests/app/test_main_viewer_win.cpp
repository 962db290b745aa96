// The main program's test build with the peer-scope viewer and its own
// signature check, against the simulator's web side (with-viewer-sim.sh): the
// viewer button's call downloads, unpacks and opens the stub viewer signed by
// our test publisher, whose library starts its program; a display change
// reopens it; a bundle not signed by us, or a download that fails its size
// check, is refused with a notice; an archive that cannot be unpacked is told
// as such; a failed download leaves no file and the program running; an exit
// during a background download cancels it; a later run opens the viewer in its
// own folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "tests/support/temp_folders.h"

namespace {

using namespace quorvex::test;

std::string SimUnit(int unit) {
  const char* net = std::getenv("QV_VIEWER_SIM_NET");
  const char* port = std::getenv("QV_VIEWER_SIM_PORT");
  return std::string(net ? net : "127.44.9") + "." + std::to_string(unit) + ":" + (port ? port : "20181");
}

// A fresh, empty viewer folder (ASCII: it travels in an ANSI variable).
std::string FreshViewerFolder(const std::string& tag) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::string folder = Narrow(temp) + "qv_viewer_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(GetTickCount64());
  CreateDirectoryA(folder.c_str(), nullptr);
  TempFolders::RemoveAtExit(folder);
  return folder;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd{};
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = fd.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  return names;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The stub viewer's program notes its own path and current folder: it must be
// the checked program in the viewer folder, started with that folder current.
void ExpectCheckedProgramStarted(const std::string& programRecord, const std::string& folder) {
  ASSERT_TRUE(WaitUntil([&] { return !ReadText(programRecord).empty(); }, 20000));
  std::istringstream started(ReadText(programRecord));
  std::string programPath, programFolder;
  std::getline(started, programPath);
  std::getline(started, programFolder);
  // The folder is ASCII; letter case may differ.
  EXPECT_EQ(_stricmp(programPath.c_str(), (folder + "\\PeerScope.exe").c_str()), 0) << programPath;
  EXPECT_EQ(_stricmp(programFolder.c_str(), folder.c_str()), 0) << programFolder;
}

void Post(const wchar_t* message) {
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, RegisterWindowMessageW(message), 0, 0);
}

// The program's message box showing `text`, or null.
HWND BoxWithText(const Program& p, const wchar_t* text) { return FindMessageBox(p.Pid(), nullptr, text); }

HWND FailureBox(const Program& p) { return BoxWithText(p, L"Init failed"); }

// The notices of a refused viewer and of an archive not unpacked, in English
// (the tests' language).
constexpr wchar_t kRefusedText[] = L"The viewer from the base unit failed its security check and was not opened.";
constexpr wchar_t kNotUnpackedText[] =
    L"The viewer from the base unit could not be unpacked. Check that the disk has free space and that no other "
    L"program is using the viewer's files, then try again.";


TEST(MainProgramViewer, ViewerButtonDownloadsOpensAndADisplayChangeReopens) {
  const std::string folder = FreshViewerFolder("open");
  const std::string unit = SimUnit(1);
  Program p("viewer_open", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", unit}});
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
  // No viewer open yet: a display change opens nothing.
  SendMessageW(MainWindow(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  EXPECT_EQ(p.Count("viewer open"), 0);
  Post(L"QuorvexTest.OpenViewer");
  // No bundle yet: a download in the foreground, then the open.
  ASSERT_TRUE(p.WaitFor("viewer open unit=" + unit + " files=0", 5000));
  ASSERT_TRUE(p.WaitFor("viewer download result 0", 30000));
  const std::string record = folder + "\\stub-open.txt";
  // Read once whole: the file may still be held a moment after it appeared.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(record).find("program") != std::string::npos; }, 20000));
  std::istringstream lines(ReadText(record));
  std::string url, title, size;
  std::getline(lines, url);
  std::getline(lines, title);
  std::getline(lines, size);
  const std::string prefix = "http://" + unit + "/desktop_share.html?key=";
  ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
  EXPECT_EQ(url.substr(prefix.size() + 32), "&ip=10.9.8.7");  // the dongle's address while not sharing
  EXPECT_EQ(title, "Quorvex Local Display");
  EXPECT_EQ(size, "1280 720 1");
  // The library found its unsigned runtime through the DLL folder and started
  // its program from the viewer folder, the current folder after unpacking.
  std::string loaded;
  std::getline(lines, loaded);
  EXPECT_EQ(loaded, "runtime 42 program 1");
  const std::string programRecord = folder + "\\stub-program.txt";
  ASSERT_NO_FATAL_FAILURE(ExpectCheckedProgramStarted(programRecord, folder));
  EXPECT_NE(FindWindowW(L"QuorvexStubViewer", L"Quorvex Local Display"), nullptr);
  EXPECT_EQ(p.Count("unit address asked"), 0);  // the connect target had an address

  // The viewer is open, so a display change opens it again. The bundle says
  // 2.9 and the base unit 2.10: made as new as the unit's, it opens at once
  // (the loaded viewer library could not be replaced by a new download).
  DeleteFileA(record.c_str());
  WritePrivateProfileStringA("libinfo", "version", "2.10", (folder + "\\version.ini").c_str());
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  SendMessageW(main, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  EXPECT_TRUE(p.WaitFor("viewer open unit=" + unit + " files=1", 10000));
  EXPECT_TRUE(WaitUntil([&] { return Exists(record); }, 20000));
  EXPECT_EQ(p.Count("viewer download result"), 1);

  EXPECT_EQ(ExitThroughTray(p), 0);
  LogLine stopped, done;
  ASSERT_TRUE(p.WaitFor("viewer stopped", 0, &stopped));
  ASSERT_TRUE(p.WaitFor("destroy done", 0, &done));
  EXPECT_LE(stopped.tick, done.tick);
}

TEST(MainProgramViewer, FailedDownloadLeavesNoFileAndTheProgramRuns) {
  const std::string folder = FreshViewerFolder("fail");
  // The body stops half way: a partial archive is written, then removed.
  Program p("viewer_fail", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", SimUnit(5)}});
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
  Post(L"QuorvexTest.OpenViewer");
  ASSERT_TRUE(p.WaitFor("viewer download result 2", 30000));
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = FailureBox(p)) != nullptr; }, 10000));
  EXPECT_TRUE(Listing(folder).empty());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(p.WaitFor("viewer failure box closed", 10000));
  // Still answering, and it ends normally.
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(MainWindow(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0);
  EXPECT_EQ(ExitThroughTray(p), 0);
  EXPECT_EQ(p.Count("watchdog ends the process"), 0);
  EXPECT_TRUE(Listing(folder).empty());
}

// An open viewer notice does not hold the exit: the tray's Exit closes it
// like the hub's boxes and the program ends without a click on it.
TEST(MainProgramViewer, OpenNoticeIsClosedByTheExit) {
  const std::string folder = FreshViewerFolder("notice_exit");
  Program p("viewer_notice_exit", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", SimUnit(5)}});
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
  Post(L"QuorvexTest.OpenViewer");
  ASSERT_TRUE(p.WaitFor("viewer download result 2", 30000));
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = FailureBox(p)) != nullptr; }, 10000));
  EXPECT_EQ(ExitThroughTray(p), 0) << p.Text();
  LogLine closed, begins;
  ASSERT_TRUE(p.WaitFor("viewer failure box closed", 0, &closed)) << p.Text();
  ASSERT_TRUE(p.WaitFor("destroy begins", 0, &begins)) << p.Text();
  EXPECT_LE(closed.tick, begins.tick);
  EXPECT_EQ(p.Count("watchdog ends the process"), 0);
}

// A refusal is told: the notice in the user's language, the reason in the
// log, nothing of the viewer started, and the program goes on.
TEST(MainProgramViewer, RefusedViewerIsToldAndNotOpened) {
  struct Case {
    const char* what;
    int unit;
    int result;  // the download's result the program gets
  } cases[] = {
      {"unsigned bundle", 11, 0},
      {"bundle signed by someone else", 12, 0},
      {"more announced than a bundle can be", 13, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = FreshViewerFolder("refused");
    Program p("viewer_refused", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", SimUnit(c.unit)}});
    ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
    Post(L"QuorvexTest.OpenViewer");
    ASSERT_TRUE(p.WaitFor("viewer download result " + std::to_string(c.result), 30000));
    ASSERT_TRUE(p.WaitFor("viewer refused notice shown", 30000));
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (box = BoxWithText(p, kRefusedText)) != nullptr; }, 10000));
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    EXPECT_STREQ(caption, L"Quorvex");
    EXPECT_EQ(FailureBox(p), nullptr);
    EXPECT_EQ(BoxWithText(p, kNotUnpackedText), nullptr);
    EXPECT_FALSE(Exists(folder + "\\stub-open.txt"));
    EXPECT_FALSE(Exists(folder + "\\stub-program.txt"));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(p.WaitFor("viewer refused notice closed", 10000));
    EXPECT_EQ(ExitThroughTray(p), 0);
    EXPECT_EQ(p.Count("watchdog ends the process"), 0);
  }
}

// An archive that could not be unpacked (here a file of the bundle held by
// another program, or no archive at all) is told as that, not as a refusal:
// nothing of the viewer starts and the program goes on.
TEST(MainProgramViewer, AnArchiveNotUnpackedIsToldAsSuch) {
  struct Case {
    const char* what;
    int unit;
    const char* held;  // a file in the viewer folder held without write sharing, or null
  } cases[] = {
      {"a file of the bundle held by another program", 1, "libcef.dll"},
      {"archive that is none", 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = FreshViewerFolder("unpack");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held != nullptr) {
      held = CreateFileA((folder + "\\" + c.held).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    Program p("viewer_unpack", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", SimUnit(c.unit)}});
    ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
    Post(L"QuorvexTest.OpenViewer");
    ASSERT_TRUE(p.WaitFor("viewer download result 3", 30000));
    ASSERT_TRUE(p.WaitFor("viewer unpack notice shown", 30000));
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (box = BoxWithText(p, kNotUnpackedText)) != nullptr; }, 10000));
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    EXPECT_STREQ(caption, L"Quorvex");
    EXPECT_EQ(BoxWithText(p, kRefusedText), nullptr);
    EXPECT_EQ(FailureBox(p), nullptr);
    EXPECT_FALSE(Exists(folder + "\\stub-open.txt"));
    EXPECT_FALSE(Exists(folder + "\\stub-program.txt"));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(p.WaitFor("viewer unpack notice closed", 10000));
    EXPECT_EQ(ExitThroughTray(p), 0);
    EXPECT_EQ(p.Count("watchdog ends the process"), 0);
    EXPECT_EQ(p.Count("viewer refused notice"), 0);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
}

TEST(MainProgramViewer, ExitDuringABackgroundDownloadCancelsIt) {
  const std::string folder = FreshViewerFolder("exit");
  // 1 KiB every 50 ms: still running when the program is told to end.
  Program p("viewer_exit", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", SimUnit(6)}});
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
  Post(L"QuorvexTest.ViewerDownload");
  ASSERT_TRUE(WaitUntil([&] { return Exists(folder + "\\PeerScope.zip"); }, 20000));
  // An exit that waited for the rest of the body would meet the exit watchdog
  // (its code, its event) and leave the archive behind.
  EXPECT_EQ(ExitThroughTray(p), 0);
  EXPECT_EQ(p.Count("watchdog ends the process"), 0);
  EXPECT_EQ(p.Count("viewer stopped"), 1);
  EXPECT_TRUE(Listing(folder).empty());
}

// A bundle older than the unit's while its core is in use (a viewer runs):
// the user is told and the viewer there opens; the next start removes the
// core before anything loads the bundle, and the next open downloads anew.
TEST(MainProgramViewer, AViewerInUseIsReplacedAtTheNextStart) {
  const std::string folder = FreshViewerFolder("inuse");
  const std::string unit = SimUnit(1);
  const std::map<std::string, std::string> env = {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", unit}};
  const std::string record = folder + "\\stub-open.txt";
  {
    Program p("viewer_inuse_1", L"", env);
    ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
    Post(L"QuorvexTest.OpenViewer");
    ASSERT_TRUE(p.WaitFor("viewer download result 0", 30000));
    ASSERT_TRUE(WaitUntil([&] { return Exists(record); }, 20000));
    EXPECT_EQ(ExitThroughTray(p), 0);
  }
  // The bundle says 2.9, the unit 2.10; the core is held open without delete sharing.
  DeleteFileA(record.c_str());
  const std::string programRecord = folder + "\\stub-program.txt";
  ASSERT_TRUE(WaitUntil([&] { return Exists(programRecord); }, 20000));
  DeleteFileA(programRecord.c_str());
  const std::string core = folder + "\\libcef.dll";
  HANDLE held = CreateFileA(core.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // This run opens the bundle without unpacking it, started from a folder
  // that holds a program of the viewer program's name that nobody checked.
  const std::string startFolder = FreshViewerFolder("start");
  ASSERT_TRUE(CopyFileA((folder + "\\PeerScope.exe").c_str(), (startFolder + "\\PeerScope.exe").c_str(), TRUE));
  char ownFolder[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, ownFolder), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(startFolder.c_str()));
  {
    Program p("viewer_inuse_2", L"", env);
    ASSERT_TRUE(SetCurrentDirectoryA(ownFolder));
    ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
    Post(L"QuorvexTest.OpenViewer");
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] { return (box = BoxWithText(p, L"Keep this program and the base unit's firmware at matching versions.")) != nullptr; },
        30000));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(p.WaitFor("viewer not replaced box closed", 10000));
    EXPECT_TRUE(WaitUntil([&] { return Exists(record); }, 20000));  // the viewer there opened
    // The viewer ran in its own folder and started the checked program.
    ASSERT_NO_FATAL_FAILURE(ExpectCheckedProgramStarted(programRecord, folder));
    EXPECT_FALSE(Exists(startFolder + "\\stub-program.txt"));
    EXPECT_EQ(p.Count("viewer download result"), 0);
    EXPECT_TRUE(Exists(core));
    EXPECT_EQ(ExitThroughTray(p), 0);
  }
  CloseHandle(held);
  {
    Program p("viewer_inuse_3", L"", env);
    ASSERT_TRUE(p.WaitFor("viewer hook ready=1", kProgramStartMs)) << p.Text();
    EXPECT_FALSE(Exists(core));
    Post(L"QuorvexTest.OpenViewer");
    ASSERT_TRUE(p.WaitFor("viewer open unit=" + unit + " files=0", 10000));
    ASSERT_TRUE(p.WaitFor("viewer download result 0", 30000));
    EXPECT_TRUE(Exists(core));
    EXPECT_EQ(ExitThroughTray(p), 0);
  }
}

}  // namespace
