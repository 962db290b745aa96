// Drives the main program's test build (QuorvexMainTest.exe, beside the test
// program) from outside: one run with its own event log and fakes chosen by
// environment variables.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main_window_wait.h"
#include "cursor_place_win.h"

namespace quorvex::test {

// An environment variable's value, or null when unset or empty.
inline const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

inline std::wstring Beside(const wchar_t* file) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  dir.resize(dir.rfind(L'\\') + 1);
  return dir + file;
}

inline std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

// How long the tests give the program to start and set itself up: under Wine
// on a loaded machine that has taken over 12 s.
constexpr DWORD kProgramStartMs = 60000;

struct LogLine {
  unsigned long long tick = 0;
  unsigned long pid = 0;
  std::string text;
};

// One run of the program with its own log file.
class Program {
 public:
  // exe: the program beside the test to run (a copy of the test build, say).
  Program(const std::string& name, const std::wstring& args, const std::map<std::string, std::string>& env,
          const std::wstring& exe = L"QuorvexMainTest.exe") {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    m_log = Narrow(temp) + "qv_main_" + name + "_" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(m_log.c_str());
    const char* vars[] = {"QV_TEST_DONGLE",    "QV_TEST_HANG_STOP",  "QV_TEST_SHARING",
                          "QV_TEST_DPI_STEPS", "QV_TEST_DPI_TICKS", "QV_TEST_DPI",       "QV_TEST_VIEWER_DIR", "QV_TEST_VIEWER_UNIT",
                          "QV_TEST_STATUS",    "QV_TEST_BOX_LOOP",   "QV_TEST_LINK_UNIT",
                          "QV_TEST_UNITS",     "QV_TEST_RECORD_UNIT", "QV_TEST_RECORD_ADMIN",
                          "QV_TEST_WIFI_JOIN",
                          "QV_TEST_BOX_ANSWER", "QUORVEX_STANDIN_MARKER",
                          "QV_TEST_DONGLE_WORLD", "QV_TEST_DONGLE_PID",
                          "QV_TEST_DONGLE_EXPECTS", "QV_TEST_VDISPLAY", "QV_TEST_AUDIO",
                          "QV_TEST_SOCKET_LAYER", "QV_TEST_USB_GATE"};
    for (const char* v : vars) SetEnvironmentVariableA(v, nullptr);
    for (const auto& kv : env) SetEnvironmentVariableA(kv.first.c_str(), kv.second.c_str());
    SetEnvironmentVariableA("QV_MAIN_TEST_LOG", m_log.c_str());
    m_exe = Beside(exe.c_str());
    std::wstring command = L"\"" + m_exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetSystemTimeAsFileTime(&m_startTime);
    m_started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi) != 0;
    if (!m_started) {
      std::printf("Program: the program did not start (error %lu)\n", GetLastError());
      std::fflush(stdout);
    }
  }
  ~Program() {
    if (m_started) {
      if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
        // A test that failed while the program still runs (a wait that never
        // ended) shows where each of its threads stood.
        if (TestFailed()) PrintStacks();
        TerminateProcess(m_pi.hProcess, 99);
        WaitForSingleObject(m_pi.hProcess, 5000);
      } else if (TestFailed()) {
        // Ended before the test did: no stacks to take, but its exit code.
        DWORD code = 0;
        GetExitCodeProcess(m_pi.hProcess, &code);
        std::printf("Program: the program had already ended, with code %lu (0x%08lx)\n", code, code);
        PrintDumpsSinceStart();
        std::fflush(stdout);
      }
      CloseHandle(m_pi.hProcess);
      CloseHandle(m_pi.hThread);
    }
    // A failed test shows what the program logged last.
    if (m_started && TestFailed()) PrintLogTail(80);
    // QV_KEEP_LOG set: the log stays in the temp folder, to look into a failure.
    if (GetEnvironmentVariableA("QV_KEEP_LOG", nullptr, 0) == 0) DeleteFileA(m_log.c_str());
  }
  bool Started() const { return m_started; }
  DWORD Pid() const { return m_pi.dwProcessId; }

  std::vector<LogLine> Lines() const {
    std::vector<LogLine> lines;
    std::ifstream in(m_log);
    std::string raw;
    while (std::getline(in, raw)) {
      std::istringstream fields(raw);
      LogLine l;
      fields >> l.tick >> l.pid;
      std::getline(fields, l.text);
      if (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
      lines.push_back(l);
    }
    return lines;
  }
  // The log as written, for a failure's message.
  std::string Text() const {
    std::string out;
    for (const LogLine& l : Lines()) out += std::to_string(l.tick) + " " + l.text + "\n";
    return out;
  }
  void PrintLogTail(std::size_t count) const {
    const std::vector<LogLine> lines = Lines();
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::printf("--- the program's last %zu of %zu log lines\n", lines.size() - first, lines.size());
    for (std::size_t i = first; i < lines.size(); ++i) std::printf("%llu %s\n", lines[i].tick, lines[i].text.c_str());
    std::fflush(stdout);
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : Lines()) n += l.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The first line starting with prefix, waiting for it up to timeoutMs.
  bool WaitFor(const std::string& prefix, DWORD timeoutMs, LogLine* found = nullptr, int occurrence = 1) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
      int seen = 0;
      for (const LogLine& l : Lines()) {
        if (l.text.rfind(prefix, 0) == 0 && ++seen == occurrence) {
          if (found != nullptr) *found = l;
          return true;
        }
      }
      if (GetTickCount64() >= deadline) return false;
      Sleep(20);
    }
  }
  // A program that faults writes a dump into the folder beside it (the build
  // makes it); the ones written since this run started are named.
  void PrintDumpsSinceStart() const {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(Beside(L"dump\\QuorvexMainTest.exe_*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (CompareFileTime(&found.ftLastWriteTime, &m_startTime) >= 0)
        std::printf("Program: a crash dump was written: %s\n", Narrow(Beside(L"dump\\") + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // Every thread's stack of the running program, printed into the test's
  // output by the harness (wine-run.sh names the folder it takes requests
  // in); nothing without it.
  void PrintStacks() const {
    const char* dir = Env("QV_STACKS_DIR");
    if (dir == nullptr) return;
    static int request = 0;
    const std::string name = std::string(dir) + "\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++request);
    {
      std::ofstream out(name + ".tmp", std::ios::binary);
      out << Narrow(m_exe);
    }
    // Whole or not at all: the harness reads the request once it has its name.
    if (!MoveFileA((name + ".tmp").c_str(), (name + ".want").c_str())) return;
    // The harness's debuggers have limits of their own (50 s per call of
    // Wine's, 60 s per process of gdb); past this the test ends without them.
    const std::string done = name + ".done";
    const ULONGLONG deadline = GetTickCount64() + 150000;
    while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) Sleep(100);
    DeleteFileA(done.c_str());
  }
  // Exit code, or -1 when it did not end in time.
  long WaitExit(DWORD timeoutMs) const {
    if (WaitForSingleObject(m_pi.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_pi.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  static bool TestFailed() {
    // Only a gtest program (gtest.h included before this header) knows.
#if defined(GOOGLETEST_INCLUDE_GTEST_GTEST_H_) || defined(GTEST_INCLUDE_GTEST_GTEST_H_)
    return ::testing::Test::HasFailure();
#else
    return false;
#endif
  }

  std::wstring m_exe;
  std::string m_log;
  PROCESS_INFORMATION m_pi{};
  FILETIME m_startTime{};
  bool m_started = false;
};

inline int ThreadCount(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) n += entry.th32OwnerProcessID == pid ? 1 : 0;
  CloseHandle(snap);
  return n;
}

inline HWND MainWindow() { return FindWindowW(kMainClass, nullptr); }

// Until the program's window thread has handled everything posted to it so
// far: a hub code without an action, marked with a number of its own, is
// logged when its turn comes.
inline bool WaitHandled(const Program& p) {
  static int mark = 5000;
  ++mark;
  PostMessageW(MainWindow(), WM_USER + 230, static_cast<WPARAM>(mark), 299);
  return p.WaitFor("hub 299 " + std::to_string(mark), 10000);
}

struct PopupSearch {
  DWORD pid;
  int controlId;
  HWND found;
};

inline BOOL CALLBACK MatchPopup(HWND h, LPARAM param) {
  auto* search = reinterpret_cast<PopupSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == search->pid && IsWindowVisible(h) && GetDlgItem(h, search->controlId) != nullptr) {
    search->found = h;
    return FALSE;
  }
  return TRUE;
}

// The program's visible top-level dialog that holds this control, or null.
inline HWND VisiblePopup(const Program& p, int controlId) {
  PopupSearch search{p.Pid(), controlId, nullptr};
  EnumWindows(MatchPopup, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct MessageBoxSearch {
  DWORD pid;
  const wchar_t* caption;  // null: any
  const wchar_t* text;     // a label's text; null: any
  HWND found;
};

inline BOOL CALLBACK MatchMessageBox(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<MessageBoxSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t name[32] = {}, caption[128] = {};
  GetClassNameW(w, name, 32);
  GetWindowTextW(w, caption, 128);
  if (pid != s->pid || !IsWindowVisible(w) || std::wstring(name) != L"#32770" ||
      FindWindowExW(w, nullptr, L"Button", nullptr) == nullptr ||
      (s->caption != nullptr && std::wstring(caption) != s->caption) ||
      (s->text != nullptr && FindWindowExW(w, nullptr, L"Static", s->text) == nullptr)) {
    return TRUE;
  }
  s->found = w;
  return FALSE;
}

// A standard message box (a dialog with a button) the process shows, by its
// caption and the text of one of its labels (null: any), or null.
inline HWND FindMessageBox(DWORD pid, const wchar_t* caption, const wchar_t* text) {
  MessageBoxSearch search{pid, caption, text, nullptr};
  EnumWindows(MatchMessageBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Ends a running program through its tray menu's exit command.
inline long ExitThroughTray(const Program& p) {
  HWND main = MainWindow();
  if (main == nullptr) return -2;
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(453, BN_CLICKED), 0);
  return p.WaitExit(15000);
}

}  // namespace quorvex::test
