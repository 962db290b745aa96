// The main program's test build with the peer-scope viewer, against the
// simulator's web side (with-viewer-sim.sh): the viewer button's call opens
// the stub viewer's window, a display change reopens it, a failed download
// leaves no file and the program running, and an exit during a background
// download cancels it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main_program_driver.h"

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

template <class Pred>
bool WaitUntil(Pred done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
  return true;
}

void Post(const wchar_t* message) {
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, RegisterWindowMessageW(message), 0, 0);
}

struct BoxSearch {
  DWORD pid;
  HWND box;
};

BOOL CALLBACK FindFailureBox(HWND h, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t name[32] = {};
  GetClassNameW(h, name, 32);
  if (pid == search->pid && wcscmp(name, L"#32770") == 0 && FindWindowExW(h, nullptr, L"Static", L"Init failed")) {
    search->box = h;
    return FALSE;
  }
  return TRUE;
}

// The program's "Init failed" box, or null.
HWND FailureBox(const Program& p) {
  BoxSearch search{p.Pid(), nullptr};
  EnumWindows(&FindFailureBox, reinterpret_cast<LPARAM>(&search));
  return search.box;
}

TEST(MainProgramViewer, ViewerButtonDownloadsOpensAndADisplayChangeReopens) {
  const std::string folder = FreshViewerFolder("open");
  const std::string unit = SimUnit(1);
  Program p("viewer_open", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", unit}});
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", 20000));
  // No viewer open yet: a display change opens nothing.
  SendMessageW(MainWindow(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  EXPECT_EQ(p.Count("viewer open"), 0);
  Post(L"QuorvexTest.OpenViewer");
  // No bundle yet: a download in the foreground, then the open.
  ASSERT_TRUE(p.WaitFor("viewer open unit=" + unit + " files=0", 5000));
  ASSERT_TRUE(p.WaitFor("viewer download result 0", 30000));
  const std::string record = folder + "\\stub-open.txt";
  ASSERT_TRUE(WaitUntil([&] { return Exists(record); }, 20000));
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
  EXPECT_EQ(p.Count("viewer open unit=" + unit + " files=1"), 1);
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
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", 20000));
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

TEST(MainProgramViewer, ExitDuringABackgroundDownloadCancelsIt) {
  const std::string folder = FreshViewerFolder("exit");
  // 1 KiB every 50 ms: still running when the program is told to end.
  Program p("viewer_exit", L"", {{"QV_TEST_VIEWER_DIR", folder}, {"QV_TEST_VIEWER_UNIT", SimUnit(6)}});
  ASSERT_TRUE(p.WaitFor("viewer hook ready=1", 20000));
  Post(L"QuorvexTest.ViewerDownload");
  ASSERT_TRUE(WaitUntil([&] { return Exists(folder + "\\PeerScope.zip"); }, 20000));
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(ExitThroughTray(p), 0);
  EXPECT_LT(GetTickCount64() - start, 8000u);  // ended by itself, not by the watchdog
  EXPECT_EQ(p.Count("watchdog ends the process"), 0);
  EXPECT_EQ(p.Count("viewer stopped"), 1);
  EXPECT_TRUE(Listing(folder).empty());
}

}  // namespace
