// The main window keeps answering while the program waits for base units,
// a web server and a Wi-Fi service that do not answer, and the exit always
// ends within a second with the tray icon gone and what the program changed
// undone. Each row: the user's action, then the main window pinged every
// 100 ms (the longest time between two answers must stay under 450 ms, or
// 2.5 s while a share runs), then the exit through the tray or, in the
// log-off row, the session's end as Windows sends it (every undo done, in
// order, and the Wi-Fi the program changed put back as the Wi-Fi service
// itself holds it), timed to the process's end. A window of the test's own
// is pinged all along: time in which it did not answer either is Wine's or
// the machine's, and counts for no bound. Run through main_responsive_sim.sh;
// each row prints its figures as a MEASURE line.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "main_program_driver.h"
#include "support/sim_control.h"
#include "tests/support/temp_folders.h"

namespace {

using namespace quorvex::test;

constexpr UINT kMainEvent = WM_USER + 230;
constexpr LPARAM kEvtAutoConnect = 218, kEvtToggleExtend = 224;
constexpr WPARAM kTrayAbout = 452;
constexpr int kShareButton = 1007, kShareNotice = 1071, kShareUnused = 1037;
// A wait for a unit, a web server or the Wi-Fi service on the window's thread
// holds it for seconds (2-30 s in these rows); an answering window under Wine
// on a loaded machine still misses a ping now and then (up to ~400 ms seen),
// and the time Wine stood still for every window is not counted. The bound
// catches a stall of half a second on the window's thread.
constexpr ULONGLONG kLongestGapMs = 450;
// While a share runs (Wine captures the screen through GDI, as it has no
// desktop duplication), the window's own thread stalls now and then on a
// loaded machine: a button's paint took 0.67 s, the tray animation's icon
// change 1.3 s, while the control window, painting and changing a tray icon
// of its own from its own process at the same time, did not stall. Those waits are inside the
// program's process, beside its capture and encoding, so the control window
// cannot excuse them. The bound there catches a wait of seconds only.
constexpr ULONGLONG kSharingGapMs = 2500;
// Each step of the exit (the program logs where it is) takes tens to a few
// hundred milliseconds, up to ~0.45 s on a loaded machine; the bound catches
// a step that waits a second (for a unit, a stuck thread, a service).
constexpr ULONGLONG kExitStepMs = 1000;
// The whole exit, from the yes (or the session's end) to the process's end:
// the steps, the host's close, the windows' destruction and the process's
// teardown, 0.2-0.45 s here and up to ~0.9 s with the machine's CPUs
// oversubscribed. The stops that waited out their threads' pauses one after
// the other showed here.
constexpr ULONGLONG kExitMs = 1000;

// Pings a window from a thread of its own every `periodMs` and keeps when it
// began and each answer (a ping the window does not answer holds the next).
class Pinger {
 public:
  Pinger(HWND window, DWORD periodMs, UINT message = WM_NULL)
      : m_window(window), m_period(periodMs), m_message(message), m_thread([this] { Run(); }) {}
  ~Pinger() { Stop(); }
  // The start and the answers, in ticks; the pinging thread's until Stop.
  const std::vector<ULONGLONG>& Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    return m_times;
  }
  int Answers() const { return m_answers; }

 private:
  void Run() {
    m_times.push_back(GetTickCount64());
    while (!m_stop.load()) {
      const ULONGLONG sent = GetTickCount64();
      DWORD_PTR result = 0;
      // A window that hangs holds this call: its whole wait is the gap.
      const bool ok = SendMessageTimeoutW(m_window, m_message, 0, 0, SMTO_NORMAL, 30000, &result) != 0;
      // No answer in 30 s (or the window went): a gap at least that long.
      m_times.push_back(GetTickCount64());
      if (!ok) break;
      ++m_answers;
      const ULONGLONG next = sent + m_period;
      const ULONGLONG now = GetTickCount64();
      if (next > now) Sleep(static_cast<DWORD>(next - now));
    }
  }

  HWND m_window;
  DWORD m_period;
  UINT m_message;
  std::atomic<bool> m_stop{false};
  std::vector<ULONGLONG> m_times;
  int m_answers = 0;
  std::thread m_thread;
};

// A window of the test's own on a thread of its own. Its pings go the same
// way through Wine as the program's, and each one repaints it, through the
// same display server as the program's paint: when it does not answer
// either, Wine, the display server (busy with a share's screen reads under
// Wine) or the machine stood still for every program, and that time is not
// the program's (a loaded machine has held all of Wine for ~3 s).
constexpr UINT kControlPaint = WM_APP + 1;
class ControlWindow {
 public:
  ControlWindow() : m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread([this] { Run(); }) {
    // No time limit: the thread always signals once its window is made or
    // refused, and a window made after a timed-out wait would never get the
    // destructor's WM_QUIT (its join would hang).
    WaitForSingleObject(m_ready, INFINITE);
  }
  ~ControlWindow() {
    if (m_window != nullptr) PostMessageW(m_window, WM_QUIT, 0, 0);
    m_thread.join();
    CloseHandle(m_ready);
  }
  HWND Handle() const { return m_window; }

 private:
  void Run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuorvexTestControlWindow";
    RegisterClassW(&wc);
    // The main window's size, in the desktop's other corner.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0,
                                  0, 420, 600, nullptr, nullptr, wc.hInstance, nullptr);
    m_window = window;
    SetEvent(m_ready);
    if (window == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kControlPaint) {
      InvalidateRect(hwnd, nullptr, FALSE);
      UpdateWindow(hwnd);
      return 0;
    }
    if (msg == WM_PAINT) {
      static int shade = 0;
      shade = (shade + 16) & 0xff;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      HBRUSH brush = CreateSolidBrush(RGB(shade, 64, 128));
      FillRect(dc, &rc, brush);
      DeleteObject(brush);
      // A read back waits for the display server like any paint does.
      GetPixel(dc, 1, 1);
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  HANDLE m_ready;
  HWND m_window = nullptr;
  std::thread m_thread;
};

// The time within [from, to] in which the control window was not answering:
// its waits for an answer longer than a normal one (a ping every 50 ms).
constexpr DWORD kControlPeriodMs = 50;
constexpr ULONGLONG kControlStillMs = 250;
ULONGLONG StillWithin(const std::vector<ULONGLONG>& control, ULONGLONG from, ULONGLONG to) {
  ULONGLONG still = 0;
  for (std::size_t i = 1; i < control.size(); ++i) {
    if (control[i] - control[i - 1] <= kControlStillMs) continue;
    const ULONGLONG a = std::max(control[i - 1], from), b = std::min(control[i], to);
    if (b > a) still += b - a;
  }
  return still;
}

struct GapFigure {
  ULONGLONG raw = 0;   // the time between the two answers
  ULONGLONG own = 0;   // less the time the control window stood still too
  ULONGLONG endedAt = 0;
  ULONGLONG longestRaw = 0;  // the longest time between answers, excused or not
};

// The program's longest gap of its own.
GapFigure LongestOwnGap(const std::vector<ULONGLONG>& program, const std::vector<ULONGLONG>& control) {
  GapFigure longest;
  ULONGLONG longestRaw = 0;
  for (std::size_t i = 1; i < program.size(); ++i) {
    const ULONGLONG raw = program[i] - program[i - 1];
    longestRaw = std::max(longestRaw, raw);
    const ULONGLONG own = raw - std::min(raw, StillWithin(control, program[i - 1], program[i]));
    if (own > longest.own || (own == longest.own && raw > longest.raw)) longest = {raw, own, program[i]};
  }
  longest.longestRaw = longestRaw;
  return longest;
}

struct PaneFind {
  HWND main;
  HWND found;
};

BOOL CALLBACK FindStatusPane(HWND child, LPARAM p) {
  auto* s = reinterpret_cast<PaneFind*>(p);
  if (GetParent(child) != s->main) return TRUE;
  for (int id : {kShareButton, kShareNotice, kShareUnused}) {
    if (GetDlgItem(child, id) == nullptr) return TRUE;
  }
  s->found = child;
  return FALSE;
}

HWND ShareButton(HWND main) {
  PaneFind f{main, nullptr};
  EnumChildWindows(main, FindStatusPane, reinterpret_cast<LPARAM>(&f));
  return f.found != nullptr ? GetDlgItem(f.found, kShareButton) : nullptr;
}

std::string TempFolder(const std::string& tag) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "qv_resp_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(GetTickCount64());
  CreateDirectoryA(folder.c_str(), nullptr);
  TempFolders::RemoveAtExit(folder);
  return folder;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits until the window's thread has handled everything posted to it so far
// (the repaints of a status change, ...): a hub code without an action,
// marked with a number of its own, is logged when its turn comes.
bool Settle(const Program& p, HWND main) {
  static int mark = 1000;
  ++mark;
  PostMessageW(main, kMainEvent, static_cast<WPARAM>(mark), 299);
  return p.WaitFor("hub 299 " + std::to_string(mark), 10000);
}

struct Row {
  const char* name;
  // The environment of the run (the simulator's addresses come from the harness).
  std::function<std::map<std::string, std::string>()> env;
  // Up to the state the row is about (linked, ...), before any pinging.
  std::function<bool(Program&, HWND, SimControlChannel&)> prepare;
  // The user's action; it returns once the waits it started are under way.
  std::function<bool(Program&, HWND, SimControlChannel&)> act;
  DWORD pingAfterActMs;  // how long the window is watched inside those waits
  const char* undoneEvent;  // the exit's undo the row checks, or null
  // The exit is the session's end (log-off) instead of the tray's Exit; the
  // row then checks each undo and its order.
  bool logOff = false;
  bool sharing = false;  // a share runs while the window is watched
  // After the watch, before the exit: undoes what the action held up.
  std::function<void()> afterWatch = nullptr;
  // After the program has gone: what it left behind.
  std::function<void()> afterExit = nullptr;
};

// The longest time between two steps of the exit in the program's log, from
// its beginning to its end (a log-off's undo, or the window's destruction),
// less the time the control window stood still within it.
struct StepFigure {
  ULONGLONG own = 0;
  std::string step;
};
StepFigure LongestExitStep(const Program& p, const std::vector<ULONGLONG>& control, bool logOff) {
  const std::string begin = logOff ? "end session 1" : "destroy begins";
  const std::string end = logOff ? "end session undone" : "destroy done";
  StepFigure longest;
  ULONGLONG previous = 0;
  std::string name;
  for (const LogLine& l : p.Lines()) {
    const bool isBegin = l.text.rfind(begin, 0) == 0, isEnd = l.text.rfind(end, 0) == 0;
    const bool isStep = l.text.rfind("exit step ", 0) == 0;
    if (isBegin) {
      previous = l.tick;
      name = begin;
      continue;
    }
    if (previous == 0 || (!isStep && !isEnd)) continue;
    const ULONGLONG raw = l.tick - previous;
    const ULONGLONG own = raw - std::min(raw, StillWithin(control, previous, l.tick));
    if (own > longest.own) longest = {own, name};
    previous = l.tick;
    name = l.text;
    if (isEnd) break;
  }
  return longest;
}

// The session's end as Windows sends it to the main window: the query, then
// the end with TRUE (a log-off). False when the end was not answered; `start`
// is when it was sent.
bool EndSession(HWND main, bool* agreed, ULONGLONG* start) {
  DWORD_PTR answer = 0;
  *agreed = SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer) != 0 &&
            answer != 0;
  *start = GetTickCount64();
  return SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer) != 0;
}

// The undo of a log-off while sharing with the virtual monitor plugged in:
// each step logged, in the exit's order, the speakers before anything that
// may wait, and the recorder's own stop left with nothing to put back.
void ExpectLogOffUndoInOrder(const Program& p) {
  const char* order[] = {"vdisplay plug out", "tray removed=1", "audio mute 0 by undo", "wifi restored",
                         "share ended 0",     "device manager stopped", "end session undone"};
  LogLine start;
  ASSERT_TRUE(p.WaitFor("end session 1", 0, &start)) << p.Text();
  ULONGLONG previous = start.tick;
  std::string previousName = "the end's start";
  for (const char* step : order) {
    LogLine line;
    // The first such line since the session's end began.
    bool found = false;
    for (const LogLine& l : p.Lines()) {
      if (l.text.rfind(step, 0) == 0 && l.tick >= start.tick) {
        line = l;
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << step << " never logged\n" << p.Text();
    if (!found) continue;
    EXPECT_GE(line.tick, previous) << step << " before " << previousName << "\n" << p.Text();
    previous = line.tick;
    previousName = step;
  }
  EXPECT_EQ(p.Count("audio mute 0 by recorder"), 0) << "the recorder found its mute still set\n" << p.Text();
  EXPECT_EQ(p.Count("audio default changed"), 0) << p.Text();
}

std::string ReadAll(const std::string& path) {
  std::string text;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(file);
  return text;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The simulated Wi-Fi service as the program left it (saved by the world
// once the program had gone): the PC back on the network it was on, off the
// room's, and every profile the user had before as it was.
void ExpectWifiPutBack(const std::string& world, const std::string& roomSsid) {
  const std::string before = ReadAll(world + "\\wlan-start"), after = ReadAll(world + "\\wlan-end");
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty()) << "the Wi-Fi service's state was not saved";
  const std::vector<std::string> was = LinesOf(before), is = LinesOf(after);
  ASSERT_FALSE(was.empty());
  EXPECT_EQ(was.front(), "connected Office Net");
  EXPECT_EQ(is.front(), was.front()) << after;
  EXPECT_NE(is.front(), "connected " + roomSsid) << after;
  for (std::size_t i = 1; i < was.size(); ++i)
    EXPECT_NE(std::find(is.begin(), is.end(), was[i]), is.end()) << was[i] << " changed:\n" << after;
}

TEST(MainWindowResponsive, AnswersWhileWaitingAndExitsInTime) {
  const char* address = Env("QV_SIM_ADDR");
  const char* control = Env("QV_SIM_CONTROL");
  const char* silent = Env("QV_SILENT_UNIT");
  const char* stall = Env("QV_STALL_UNIT");
  if (!address || !control || !silent || !stall) GTEST_SKIP() << "run through main_responsive_sim.sh";
  SimControlChannel sim;
  ASSERT_TRUE(sim.Open(address, static_cast<std::uint16_t>(std::atoi(control))));
  // The first model shows the HDMI input box.
  ASSERT_EQ(sim.Call("model TCR1"), "ok");
  const std::string linked = "OnDeviceStatusChange 5";
  const std::string wifiWorld = TempFolder("wifi");
  const std::string driveWorld = TempFolder("drive"), driveStalled = driveWorld + "\\drive-stalled";
  const std::string logOffWorld = TempFolder("logoff");

  auto post = [](HWND main, UINT msg, WPARAM w, LPARAM l) { return PostMessageW(main, msg, w, l) != 0; };
  const Row rows[] = {
      {"idle", [] { return std::map<std::string, std::string>{}; },
       nullptr, [](Program&, HWND, SimControlChannel&) { return true; }, 1000, nullptr},
      {"unit deaf after link-up (settings box, About)",
       [&] { return std::map<std::string, std::string>{{"QV_TEST_LINK_UNIT", address}}; },
       [&](Program& p, HWND, SimControlChannel& s) { return p.WaitFor(linked, 30000) && s.Call("fault deaf") == "ok"; },
       [&](Program& p, HWND main, SimControlChannel&) {
         HWND hdmi = FindControl(main, 1024, L"HDMI Input");
         if (hdmi == nullptr) return false;
         post(main, WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
         post(hdmi, BM_CLICK, 0, 0);
         return p.WaitFor("about shown", 10000) && p.WaitFor("setting clicked 1024", 10000);
       },
       3000, nullptr},
      // The exit while sharing to a unit that stopped reading.
      {"sharing to a unit that turned deaf",
       [&] { return std::map<std::string, std::string>{{"QV_TEST_LINK_UNIT", address}}; },
       [&](Program& p, HWND main, SimControlChannel& s) {
         HWND share = ShareButton(main);
         if (!p.WaitFor(linked, 30000) || share == nullptr) return false;
         post(share, BM_CLICK, 0, 0);
         return p.WaitFor("OnDeviceStatusChange 6", 30000) && s.Call("fault deaf") == "ok";
       },
       [](Program&, HWND, SimControlChannel&) { return true; },
       1000, nullptr, false, true},
      {"unit accepting TCP but never answering (link-up, About)",
       [&] { return std::map<std::string, std::string>{{"QV_TEST_LINK_UNIT", silent}}; },
       [&](Program& p, HWND, SimControlChannel&) { return p.WaitFor("dm connect", 20000); },
       [&](Program& p, HWND main, SimControlChannel&) {
         post(main, WM_COMMAND, MAKEWPARAM(kTrayAbout, BN_CLICKED), 0);
         return p.WaitFor("about shown", 10000);
       },
       3000, nullptr},
      {"web server that accepts and stalls (viewer download)",
       [&] {
         return std::map<std::string, std::string>{{"QV_TEST_VIEWER_DIR", TempFolder("viewer")},
                                                   {"QV_TEST_VIEWER_UNIT", stall}};
       },
       [](Program& p, HWND, SimControlChannel&) { return p.WaitFor("viewer hook ready=1", kProgramStartMs); },
       [&](Program& p, HWND main, SimControlChannel&) {
         post(main, RegisterWindowMessageW(L"QuorvexTest.OpenViewer"), 0, 0);
         post(main, RegisterWindowMessageW(L"QuorvexTest.ViewerDownload"), 0, 0);
         return p.WaitFor("viewer open unit=", 10000);
       },
       3000, "viewer stopped"},
      {"Wi-Fi join that takes its full time",
       [&] {
         return std::map<std::string, std::string>{
             {"QV_TEST_WIFI_WORLD", wifiWorld}, {"QV_TEST_WIFI_JOIN", "world"}, {"QV_TEST_WORLD_UNIT", "Room W"},
             {"QV_TEST_WORLD_ADMIN", "123456"}, {"QV_TEST_WORLD_SSID", "RoomW-Net"},
             {"QV_TEST_WORLD_KEY", "roomkey-77"}, {"QV_TEST_RECORD_UNIT", "Room W"}};
       },
       [](Program& p, HWND, SimControlChannel&) { return p.WaitFor("init done", kProgramStartMs); },
       [&](Program& p, HWND main, SimControlChannel&) {
         post(main, kMainEvent, 0, kEvtAutoConnect);
         // After a search that finds nothing, the join waits for the service.
         return p.WaitFor("connect wifi 0 in the world", 30000) &&
                WaitUntil([&] { return Exists(wifiWorld + "\\join-1"); }, 20000);
       },
       3000, "wifi restored"},
      // The dongle-volume thread's scan waits on the drive while the user
      // searches: the click takes the last scan's result.
      {"dongle drive that stalls (connect pane's search)",
       [&] {
         return std::map<std::string, std::string>{
             {"QV_TEST_WIFI_WORLD", driveWorld}, {"QV_TEST_WIFI_JOIN", "world"}, {"QV_TEST_WORLD_DRIVE", "stalls"},
             {"QV_TEST_WORLD_UNIT", "Room D"}, {"QV_TEST_WORLD_SSID", "RoomD-Net"}};
       },
       [&](Program& p, HWND, SimControlChannel&) {
         if (!p.WaitFor("world drive read 1", 20000)) return false;
         CloseHandle(CreateFileA(driveStalled.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
         return p.WaitFor("world drive stalls", 10000);
       },
       [&](Program& p, HWND main, SimControlChannel&) {
         HWND addressBox = FindControl(main, 1042);
         HWND pane = addressBox != nullptr ? GetParent(addressBox) : nullptr;
         HWND search = pane != nullptr ? GetDlgItem(pane, 1012) : nullptr;
         if (search == nullptr) return false;
         post(pane, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), reinterpret_cast<LPARAM>(search));
         // The found dongle of the last scan, at once, while the scan under
         // way still waits on the drive.
         return p.WaitFor("connect pane sends search auto=1", 2000) && p.Count("world drive answers") == 0;
       },
       3000, nullptr, false, false, [&] { DeleteFileA(driveStalled.c_str()); }},
      {"extended-screen change with a unit that does not answer",
       [&] { return std::map<std::string, std::string>{{"QV_TEST_LINK_UNIT", address}, {"QV_TEST_VDISPLAY", "1"}}; },
       [&](Program& p, HWND main, SimControlChannel&) {
         if (!p.WaitFor(linked, 30000)) return false;
         // Win+P plugs the virtual monitor in.
         post(main, kMainEvent, 0, kEvtToggleExtend);
         return p.WaitFor("vdisplay plug in", 10000);
       },
       [&](Program& p, HWND main, SimControlChannel& s) {
         HWND box = FindControl(main, 1022, L"Extended Screen");
         if (box == nullptr || s.Call("fault silent") != "ok") return false;
         post(box, BM_CLICK, 0, 0);
         return p.WaitFor("setting clicked 1022", 10000);
       },
       3000, "vdisplay plug out"},
      // A log-off while sharing with the virtual monitor plugged in and the
      // speakers muted by the share. A session end that another program
      // cancelled (FALSE) comes first and changes nothing.
      {"log-off while sharing with the virtual monitor plugged in",
       [&] {
         return std::map<std::string, std::string>{
             {"QV_TEST_LINK_UNIT", address}, {"QV_TEST_VDISPLAY", "1"}, {"QV_TEST_AUDIO", "1"},
             {"QV_TEST_WIFI_WORLD", logOffWorld}, {"QV_TEST_WIFI_JOIN", "world"}, {"QV_TEST_WORLD_UNIT", "Room L"},
             {"QV_TEST_WORLD_SSID", "RoomL-Net"}, {"QV_TEST_WORLD_KEY", "roomkey-55"},
             {"QV_TEST_RECORD_UNIT", "Room L"}};
       },
       [&](Program& p, HWND main, SimControlChannel&) {
         HWND share = ShareButton(main);
         if (!p.WaitFor(linked, 30000) || share == nullptr) return false;
         // The user's Wi-Fi changed as the program does it: a search that
         // finds the dongle's unit nowhere joins the room's network (the
         // world's harness, this test, lets the join complete).
         post(main, kMainEvent, 0, kEvtAutoConnect);
         if (!WaitUntil([&] { return Exists(logOffWorld + "\\join-1"); }, 30000)) return false;
         CloseHandle(CreateFileA((logOffWorld + "\\done-1").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
         if (!p.WaitFor("connect wifi 0 -> 1", 30000)) return false;
         post(main, kMainEvent, 0, kEvtToggleExtend);
         if (!p.WaitFor("vdisplay plug in", 10000)) return false;
         post(share, BM_CLICK, 0, 0);
         return p.WaitFor("OnDeviceStatusChange 6", 30000) && p.WaitFor("audio mute 1 by recorder", 10000);
       },
       [](Program& p, HWND main, SimControlChannel&) {
         DWORD_PTR answer = 0;
         if (SendMessageTimeoutW(main, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer) == 0)
           return false;
         return p.WaitFor("end session 0", 10000) && p.Count("vdisplay plug out") == 0 &&
                p.Count("audio mute 0") == 0 && p.Count("share ended") == 0;
       },
       1000, nullptr, true, true, nullptr, [&] { ExpectWifiPutBack(logOffWorld, "RoomL-Net"); }},
  };

  // QV_RESPONSIVE_ROWS: only the rows whose name holds that text (to measure one).
  const char* only = Env("QV_RESPONSIVE_ROWS");
  for (const Row& row : rows) {
    if (only != nullptr && std::string(row.name).find(only) == std::string::npos) continue;
    SCOPED_TRACE(row.name);
    ASSERT_EQ(sim.Call("fault none"), "ok");
    const std::map<std::string, std::string> env = row.env();
    GapFigure gap;
    ULONGLONG exitMs = 0, exitStill = 0;
    long code = -100;
    {
      Program p(std::string("responsive"), L"", env);
      ASSERT_TRUE(p.Started());
      ASSERT_TRUE(p.WaitFor("init done", kProgramStartMs)) << p.Text();
      const HWND main = MainWindowOf(p.Pid());
      ASSERT_NE(main, nullptr);
      if (row.prepare) {
        ASSERT_TRUE(row.prepare(p, main, sim)) << p.Text();
      }
      ASSERT_TRUE(Settle(p, main)) << p.Text();
      ControlWindow controlWindow;
      ASSERT_NE(controlWindow.Handle(), nullptr);
      Pinger controlPinger(controlWindow.Handle(), kControlPeriodMs, kControlPaint);
      std::vector<ULONGLONG> answers;
      {
        Pinger pinger(main, 100);
        const bool acted = row.act(p, main, sim);
        // Inside the waits the action started: the window is watched.
        Sleep(row.pingAfterActMs);
        answers = pinger.Stop();
        EXPECT_TRUE(acted) << p.Text();
        EXPECT_GT(pinger.Answers(), 0);
      }
      if (row.afterWatch) row.afterWatch();
      ULONGLONG confirmed = 0, ended = 0;
      if (row.logOff) {
        // Timed from the end's send to the process's end: Windows would end
        // it once the end returns; left alive, it ends by itself.
        bool agreed = false;
        EXPECT_TRUE(EndSession(main, &agreed, &confirmed)) << "the session's end was not answered";
        EXPECT_TRUE(agreed) << "the window refused the session's end";
        code = p.WaitExit(15000);
        ended = GetTickCount64();
      } else {
        // The exit is timed from the user's yes to the exit question: showing
        // the question is painting, which under Wine queues behind a share's
        // screen reads (over a second on a loaded machine).
        const ULONGLONG start = GetTickCount64();
        code = ExitThroughTray(p);
        ended = GetTickCount64();
        // The exit question's own line (mode 1, IDOK): a box of another kind
        // that closes during the exit does not move the start.
        confirmed = start;
        for (const LogLine& l : p.Lines()) {
          if (l.text.rfind("box closed 1 1", 0) == 0 && l.tick >= start) {
            confirmed = l.tick;
            break;
          }
        }
      }
      const std::vector<ULONGLONG>& controlAnswers = controlPinger.Stop();
      gap = LongestOwnGap(answers, controlAnswers);
      exitMs = ended - confirmed;
      exitStill = std::min(exitMs, StillWithin(controlAnswers, confirmed, ended));
      const StepFigure step = LongestExitStep(p, controlAnswers, row.logOff);
      std::printf(
          "MEASURE %s: longest_gap_ms=%llu own_gap_ms=%llu exit_ms=%llu exit_own_ms=%llu longest_step_ms=%llu (%s) "
          "exit_code=%ld\n",
          row.name, gap.longestRaw, gap.own, exitMs, exitMs - exitStill, step.own, step.step.c_str(), code);
      std::fflush(stdout);
      EXPECT_LT(gap.own, row.sharing ? kSharingGapMs : kLongestGapMs) << "the window did not answer for " << gap.raw << " ms until " << gap.endedAt
                                        << ", " << gap.raw - gap.own << " ms of it while Wine stood still\n"
                                        << p.Text();
      EXPECT_EQ(code, 0) << p.Text();
      EXPECT_LT(step.own, kExitStepMs) << "the exit's step after \"" << step.step << "\"\n" << p.Text();
      EXPECT_LT(exitMs - exitStill, kExitMs) << exitMs << " ms, " << exitStill << " ms of it while Wine stood still\n"
                                             << p.Text();
      if (row.logOff) ExpectLogOffUndoInOrder(p);
      if (row.afterExit) row.afterExit();
      EXPECT_EQ(p.Count("tray removed=1"), 1) << p.Text();
      EXPECT_EQ(p.Count("watchdog ends the process"), 0);
      if (row.undoneEvent != nullptr) {
        LogLine undone, done;
        EXPECT_TRUE(p.WaitFor(row.undoneEvent, 0, &undone)) << p.Text();
        EXPECT_TRUE(p.WaitFor("destroy done", 0, &done)) << p.Text();
      }
    }
    // The harness's variables of this row go with it.
    for (const auto& kv : env) SetEnvironmentVariableA(kv.first.c_str(), nullptr);
  }
}

}  // namespace
