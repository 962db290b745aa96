// The main job's driver: starts the main program, finds the simulated unit's
// entry in its device list by the entry's control ids and clicks its Connect
// button as a user would (or, when the program has no such entry, starts the
// test build linked to the unit at start instead), then plays the room's share
// button through the simulator's control channel, lets the share run, stops it
// and ends the program. With --tone, a program of the user's plays a tone
// through the default playback device from before the share to after it.
// Prints "job KEY=VALUE" lines for the summary and saves a picture of the
// main window (BMP).
//
// Usage: main_job_driver.exe --unit ADDR --control PORT --room NAME --out DIR
//          [--share-seconds N] [--entry-wait SECONDS] [--path click|auto|stand-in|watch|watch-auto]
//          [--main PATH-OF-QuorvexMain.exe] [--tone PATH-OF-tone_player.exe]
// watch: as click, but once the entry shows a person watching has 30 s to click
// first; watch-auto: the same with auto's fallback.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "main_job_ui.h"
#include "main_window_wait.h"
#include "support/sim_control.h"
#include "support/tone_player_process.h"

namespace {

using quorvex::test::ClickAsUser;
using quorvex::test::FindConnectButton;
using quorvex::test::ListSearching;
using quorvex::test::MainWindowOf;
using quorvex::test::SaveWindowPicture;
using quorvex::test::SimControlChannel;
using quorvex::test::WaitUntil;

constexpr int kTrayExit = 453;        // the tray menu's exit command
constexpr int kMessageText = 1054;    // the message box's text
constexpr char kShareButton[] = "query-bytes 12 0000";
constexpr char kStopShare[] = "request 3";
constexpr int kToneHz = 440;

long long NowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<long long>(t / 10000ULL) - 11644473600000LL;  // since 1970
}

std::wstring Beside(const wchar_t* file) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  dir.resize(dir.rfind(L'\\') + 1);
  return dir + file;
}

std::wstring Wide(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
  w.resize(n > 0 ? n - 1 : 0);
  return w;
}

long long Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// Asks the script for a picture of the whole display (the window as the X
// server shows it, owner-drawn children included) and waits until it is kept.
// Without the script's answer (a watched display) it goes on after a while.
void RootPicture(const std::wstring& out, const char* name) {
  std::printf("job root-picture %s\n", name);
  std::fflush(stdout);
  const std::wstring done = out + L"\\" + std::wstring(name, name + std::strlen(name)) + L".done";
  WaitUntil([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 15000);
}

struct Running {
  PROCESS_INFORMATION pi{};
  bool ok = false;
  long long startMs = 0;
};

Running Start(const std::wstring& exe, const std::map<std::string, std::string>& env) {
  for (const auto& kv : env) SetEnvironmentVariableA(kv.first.c_str(), kv.second.c_str());
  Running r;
  std::wstring command = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  r.startMs = NowMs();
  r.ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &r.pi) != 0;
  for (const auto& kv : env) SetEnvironmentVariableA(kv.first.c_str(), nullptr);
  return r;
}

// The OK button of the program's exit question (a box of its own process that
// holds the message text and OK), or null while none shows.
struct ExitQuestionSearch {
  DWORD pid;
  HWND ok;
};
BOOL CALLBACK FindExitQuestion(HWND w, LPARAM param) {
  auto* found = reinterpret_cast<ExitQuestionSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  HWND ok = GetDlgItem(w, IDOK);
  if (owner != found->pid || !IsWindowVisible(w) || !GetDlgItem(w, kMessageText) || !ok || !IsWindowVisible(ok))
    return TRUE;
  found->ok = ok;
  return FALSE;
}
HWND ExitQuestionOk(DWORD pid) {
  ExitQuestionSearch s{pid, nullptr};
  EnumWindows(FindExitQuestion, reinterpret_cast<LPARAM>(&s));
  return s.ok;
}

// The tray menu's Exit, then OK on the question that it asks, as a user would.
long EndProgram(const Running& r) {
  if (HWND main = MainWindowOf(r.pi.dwProcessId)) PostMessageW(main, WM_COMMAND, MAKEWPARAM(kTrayExit, BN_CLICKED), 0);
  HWND ok = nullptr;
  WaitUntil([&] { return WaitForSingleObject(r.pi.hProcess, 0) == WAIT_OBJECT_0 || (ok = ExitQuestionOk(r.pi.dwProcessId)); },
            10000);
  if (ok) ClickAsUser(ok);
  DWORD code = 0;
  if (WaitForSingleObject(r.pi.hProcess, 20000) != WAIT_OBJECT_0) {
    TerminateProcess(r.pi.hProcess, 99);
    WaitForSingleObject(r.pi.hProcess, 5000);
    return -1;
  }
  GetExitCodeProcess(r.pi.hProcess, &code);
  return static_cast<long>(code);
}

int Fail(const char* what, SimControlChannel* sim = nullptr) {
  std::printf("job error=\"%s\"\n", what);
  if (sim) std::printf("job sim-stats=\"%s\"\n", sim->Call("stats").c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> a = {{"--share-seconds", "5"}, {"--entry-wait", "15"}, {"--path", "click"}};
  for (int i = 1; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
  const std::string unit = a["--unit"], room = a["--room"], path = a["--path"];
  const std::wstring out = Wide(a["--out"]);
  if (unit.empty() || a["--control"].empty() || out.empty()) {
    std::fprintf(stderr, "usage: main_job_driver --unit ADDR --control PORT --room NAME --out DIR [...]\n");
    return 2;
  }
  const DWORD shareMs = static_cast<DWORD>(std::atoi(a["--share-seconds"].c_str())) * 1000;
  const DWORD entryWaitMs = static_cast<DWORD>(std::atoi(a["--entry-wait"].c_str())) * 1000;

  SimControlChannel sim;
  if (!sim.Open(unit, static_cast<std::uint16_t>(std::atoi(a["--control"].c_str())))) return Fail("no simulator");

  // The release program with its own device list; the entry is clicked when it shows.
  Running program;
  std::string taken;
  if (path != "stand-in") {
    program = Start(a.count("--main") ? Wide(a["--main"]) : Beside(L"QuorvexMain.exe"), {});
    if (!program.ok) return Fail("QuorvexMain.exe did not start");
    HWND button = nullptr;
    std::fflush(stdout);
    // As a user clicks: once the search has ended and the entry stands still
    // (the list lays its rows out while it fills them).
    RECT last{};
    const bool settled = WaitUntil(
        [&] {
          HWND main = MainWindowOf(program.pi.dwProcessId);
          HWND found = main && !ListSearching(main) ? FindConnectButton(main, Wide(room), Wide(unit)) : nullptr;
          RECT now{};
          if (found) GetWindowRect(found, &now);
          const bool still = found && found == button && EqualRect(&now, &last);
          button = found;
          last = now;
          return still;
        },
        entryWaitMs);
    if (!settled) button = nullptr;
    const bool watch = path.rfind("watch", 0) == 0;
    if (button && watch) {
      // A person at the display may click first; the driver clicks if they do not.
      std::printf("job waiting up to 30 s for a click on Connect of \"%s\"\n", room.c_str());
      std::fflush(stdout);
      if (WaitUntil([&] { return Field(sim.Call("stats"), "connected=") == 1; }, 30000)) {
        taken = "person";
        button = nullptr;
      }
    }
    if (button) {
      const std::wstring before = quorvex::test::TextOf(button);
      ClickAsUser(button);
      taken = "click";
      // The entry answers the click on its button ("Connecting", then "Disconnect").
      WaitUntil([&] { return !IsWindow(button) || quorvex::test::TextOf(button) != before; }, 5000);
      std::printf("job click-answer=\"%ls\"\n", IsWindow(button) ? quorvex::test::TextOf(button).c_str() : L"(entry gone)");
    } else if (taken.empty()) {
      HWND main = MainWindowOf(program.pi.dwProcessId);
      std::printf("job list=\"%ls\"\n", main ? quorvex::test::DescribeEntries(main).c_str() : L"no main window");
    }
    if (taken.empty() && path != "auto" && path != "watch-auto") {
      EndProgram(program);
      return Fail("no device list entry for the unit");
    } else if (taken.empty()) {
      std::printf("job note=\"no device list entry after %lu s: the test build connects instead\"\n",
                  static_cast<unsigned long>(entryWaitMs / 1000));
      EndProgram(program);
      CloseHandle(program.pi.hProcess);
      CloseHandle(program.pi.hThread);
    }
  }
  if (taken.empty()) {
    // Stand-in for the click: the test build connects to the unit at start the
    // way the entry's Connect does.
    program = Start(Beside(L"QuorvexMainTest.exe"), {{"QV_TEST_LINK_UNIT", unit}});
    if (!program.ok) return Fail("QuorvexMainTest.exe did not start");
    taken = "stand-in";
  }
  std::printf("job path=%s program-start-ms=%lld\n", taken.c_str(), program.startMs);
  std::fflush(stdout);

  if (!WaitUntil([&] { return Field(sim.Call("stats"), "connected=") == 1 && Field(sim.Call("stats"), "hellos=") > 0; },
                 60000))
    return Fail("the program did not connect", &sim);
  const long long linkedMs = NowMs();

  quorvex::test::TonePlayerProcess tone;
  if (!a["--tone"].empty()) {
    const bool playing = tone.Start(a["--tone"], kToneHz);
    std::printf("job tone-hz=%d tone-playing=%d\n", kToneHz, playing ? 1 : 0);
    std::fflush(stdout);
  }

  // The room's share button; the program answers once its link is fully up.
  long long shareEventMs = 0;
  if (!WaitUntil(
          [&] {
            shareEventMs = NowMs();
            if (sim.Call(kShareButton).rfind("answer ", 0) == 0) return true;
            Sleep(500);
            return false;
          },
          30000))
    return Fail("the share event went unanswered", &sim);
  if (!WaitUntil([&] { return sim.Summary("video", "frames") > 0; }, 60000))
    return Fail("no video frame arrived", &sim);
  const long long firstFrameMs = sim.Summary("video", "firstFrameMs");

  // Let the share run, taking the window's picture and the memory figure in the middle of it.
  Sleep(shareMs / 2);
  HWND main = MainWindowOf(program.pi.dwProcessId);
  const bool pictured = main && SaveWindowPicture(main, out + L"\\main-window.bmp");
  RootPicture(out, "screen-sharing");
  Sleep(shareMs - shareMs / 2);
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  const bool measured = GetProcessMemoryInfo(program.pi.hProcess, &memory, sizeof memory) != 0;

  const long long stopMs = NowMs();
  const bool stopped = sim.Call(kStopShare).rfind("ack ", 0) == 0;
  // Stopped: neither stream grows for longer than the longest pause either
  // had while the share ran (a loaded machine stalls a running share for
  // seconds; a share that goes on outgrows such a pause), and at least 2 s.
  const long long quietMs = std::max(
      2000LL, std::max(sim.Summary("video", "largestGapMs"), sim.Summary("audio", "largestGapMs")) + 1000);
  long long frames = sim.Summary("video", "frames"), audioFrames = sim.Summary("audio", "frames");
  long long quietSince = NowMs();
  bool framesStopped = WaitUntil(
      [&] {
        Sleep(200);
        const long long video = sim.Summary("video", "frames"), audio = sim.Summary("audio", "frames");
        if (video != frames || audio != audioFrames) {
          frames = video;
          audioFrames = audio;
          quietSince = NowMs();
        }
        return NowMs() - quietSince >= quietMs;
      },
      static_cast<DWORD>(30000 + quietMs));
  if (!a["--tone"].empty()) std::printf("job tone-player-exit=%ld\n", tone.Stop());
  RootPicture(out, "screen-connected");
  if (!measured || memory.PeakWorkingSetSize == 0) {
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(program.pi.hProcess, &memory, sizeof memory);
  }
  // Still nothing new once the tone and the picture are done.
  framesStopped =
      framesStopped && sim.Summary("video", "frames") == frames && sim.Summary("audio", "frames") == audioFrames;
  const long exitCode = EndProgram(program);
  std::printf("job linked-ms=%lld share-event-ms=%lld first-frame-ms=%lld last-frame-ms=%lld stop-ms=%lld\n", linkedMs,
              shareEventMs, firstFrameMs, sim.Summary("video", "lastFrameMs"), stopMs);
  std::printf("job video-frames=%lld audio-frames=%lld stop-acknowledged=%d frames-stopped=%d window-picture=%d\n",
              frames, audioFrames, stopped ? 1 : 0, framesStopped ? 1 : 0, pictured ? 1 : 0);
  if (!framesStopped) std::printf("job error=\"the streams still grew after the share's stop\"\n");
  std::printf("job peak-working-set=%llu peak-pagefile=%llu exit-code=%ld\n",
              static_cast<unsigned long long>(memory.PeakWorkingSetSize),
              static_cast<unsigned long long>(memory.PeakPagefileUsage), exitCode);
  std::printf("job simulator-summary=%s\n", sim.Call("summary").c_str());
  std::fflush(stdout);
  return stopped && framesStopped && exitCode == 0 && frames > 0 ? 0 : 1;
}
