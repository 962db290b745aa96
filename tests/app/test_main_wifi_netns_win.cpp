// The dongle's automatic connection from a PC on another Wi-Fi network. The
// test build runs with its Wi-Fi manager in a simulated world: the PC is on
// "Office Net" and the dongle's volume carries a record naming the base
// unit, its network, key and administrator password. main_wifi_netns.sh runs
// the simulated unit in a network namespace of its own, out of reach until
// the simulated Wi-Fi service reports the record's network joined, and takes
// it out of reach again when the PC goes back to its own network. The search
// first finds nothing; the join follows; the unit is found and connected with
// the record's administrator password (no prompt); at exit the PC is back on
// "Office Net".
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main_program_driver.h"
#include "support/sim_control.h"

namespace quorvex::test {
namespace {

constexpr int kPasswordEdit = 1016;  // the receiver password prompt
constexpr int kShareButton = 1007, kShareNotice = 1071;  // the share status pane
constexpr UINT kMainEvent = WM_USER + 230;
constexpr int kEvtNothing = 213;  // a hub code without action: marks the queue

std::string Utf8Env(const wchar_t* name) {
  wchar_t value[512] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 512);
  if (n == 0 || n >= 512) return std::string();
  char out[1024] = {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(n), out, sizeof out, nullptr, nullptr);
  return std::string(out, bytes > 0 ? bytes : 0);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int IndexOf(const std::vector<LogLine>& lines, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].text.rfind(prefix, 0) == 0) return i;
  }
  return -1;
}

long long Connected(SimControlChannel& sim) {
  const std::string stats = sim.Call("stats");
  const std::size_t at = stats.find(" connected=");
  return at == std::string::npos ? -1 : std::atoll(stats.c_str() + at + 11);
}

BOOL CALLBACK FindPrompt(HWND w, LPARAM param) {
  auto* found = reinterpret_cast<std::pair<DWORD, bool>*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  HWND edit = GetDlgItem(w, kPasswordEdit);
  if (owner == found->first && IsWindowVisible(w) && edit != nullptr && IsWindowVisible(edit)) found->second = true;
  return found->second ? FALSE : TRUE;
}

bool PromptShown(DWORD pid) {
  std::pair<DWORD, bool> found{pid, false};
  EnumWindows(FindPrompt, reinterpret_cast<LPARAM>(&found));
  return found.second;
}

BOOL CALLBACK MatchStatusPane(HWND w, LPARAM param) {
  if (GetDlgItem(w, kShareButton) == nullptr || GetDlgItem(w, kShareNotice) == nullptr) return TRUE;
  *reinterpret_cast<HWND*>(param) = w;
  return FALSE;
}

// Whether the status pane's share button shows: the dongle's present form
// hides it (and the link status may hide the notice in its place too); -1
// without the pane.
int ShareButtonShown() {
  HWND pane = nullptr;
  EnumChildWindows(MainWindow(), MatchStatusPane, reinterpret_cast<LPARAM>(&pane));
  if (pane == nullptr) return -1;
  return IsWindowVisible(GetDlgItem(pane, kShareButton)) != FALSE ? 1 : 0;
}

// Waits until the hub has handled everything posted before this call.
bool HubCaughtUp(const Program& p) {
  const int before = p.Count("hub done " + std::to_string(kEvtNothing));
  PostMessageW(MainWindow(), kMainEvent, 0, kEvtNothing);
  return p.WaitFor("hub done " + std::to_string(kEvtNothing), 10000, nullptr, before + 1);
}

// A clear answer's payload (bytes 8..) as hex, from the simulator's "answer HEX".
std::string AnswerPayload(const std::string& answer) {
  return answer.rfind("answer ", 0) == 0 && answer.size() > 7 + 16 ? answer.substr(7 + 16) : std::string();
}

// Shows the program's event log when the test failed.
struct LogOnFailure {
  const Program& p;
  ~LogOnFailure() {
    if (!::testing::Test::HasFailure() && !Env("QV_SHOW_LOG")) return;
    for (const LogLine& l : p.Lines()) std::printf("  %llu %s\n", l.tick, l.text.c_str());
  }
};

TEST(MainWifiJoin, JoinsTheRecordsNetworkThenFindsAndConnectsTheUnit) {
  const char* world = Env("QV_TEST_WIFI_WORLD");
  const char* unit = Env("QV_UNIT");
  const char* control = Env("QV_CONTROL");
  const std::string ssid = Utf8Env(L"QV_TEST_WORLD_SSID");
  ASSERT_TRUE(world && unit && control && !ssid.empty()) << "run by main_wifi_netns.sh";
  const std::string unitName = Utf8Env(L"QV_TEST_WORLD_UNIT");

  Program p("wifi_join", L"", {});
  ASSERT_TRUE(p.Started());
  const LogOnFailure showLog{p};
  // The dongle's volume is found: the automatic connection starts.
  ASSERT_TRUE(p.WaitFor("StartAutoConnect", kProgramStartMs));
  ASSERT_TRUE(p.WaitFor("wifi join 0 result 1 new search 1", 90000));
  {
    const std::vector<LogLine> lines = p.Lines();
    const int autoStart = IndexOf(lines, "StartAutoConnect");
    const int joined = IndexOf(lines, "wifi world joined ");
    const int result = IndexOf(lines, "wifi join 0 result 1");
    ASSERT_GE(joined, 0);
    // The search before the join found nothing: the unit was out of reach.
    EXPECT_GE(IndexOf(lines, "search thread", autoStart), 0);
    EXPECT_EQ(IndexOf(lines, "list add " + unitName), -1);
    // The join of the record's network, reported once the unit's network was in reach.
    EXPECT_EQ(lines[joined].text, "wifi world joined " + ssid + " reached");
    EXPECT_LT(joined, result);
  }

  // The searches after the join find the unit; its entry connects with the
  // record's administrator password, so no prompt opens.
  LogLine connect;
  ASSERT_TRUE(p.WaitFor("ConnectToDevice ", 60000, &connect));
  EXPECT_NE(connect.text.find(unit), std::string::npos) << connect.text;
  EXPECT_GE(p.Count("list add " + unitName + " " + unit), 1);
  SimControlChannel sim;
  ASSERT_TRUE(sim.Open(unit, static_cast<std::uint16_t>(std::atoi(control))));
  EXPECT_TRUE(WaitUntil([&] { return Connected(sim) == 1; }, 20000)) << sim.Call("stats");
  EXPECT_TRUE(p.WaitFor("OnDeviceStatusChange 5", 20000));  // connected
  // The unit offers the automatic share; as it starts, the unit checks the
  // record's administrator password over the link.
  LogLine verdict;
  ASSERT_TRUE(p.WaitFor("ShareStatusSetPasswordResult ", 20000, &verdict));
  EXPECT_EQ(verdict.text, "ShareStatusSetPasswordResult 1");
  EXPECT_TRUE(p.WaitFor("OnDeviceStatusChange 6", 20000));  // sharing
  EXPECT_FALSE(PromptShown(p.Pid()));
  EXPECT_EQ(p.Count("wifi join -1"), 0);  // the record's key was enough

  // With the dongle's volume in, the program is a transmitter to the unit
  // (its search requests said so too: main_wifi_netns.sh reads them), and
  // it answers the unit's question for the dongle's serial with the record's.
  EXPECT_EQ(AnswerPayload(sim.Call("query 15")).substr(0, 2), "08");  // the client kind
  EXPECT_EQ(AnswerPayload(sim.Call("query 24")).substr(0, 14), "534e3030343200");  // "SN0042"

  // The unit's word on the share button outlasts a share: after each stop
  // the status pane shows what the unit last asked for, and with no word
  // yet the dongle's present form comes back.
  struct Row {
    const char* word;  // the unit's share-button request, or null
    int shown;         // the share button after the stop (1) or the notice (0)
  } const rows[] = {{nullptr, 0}, {"request 12 0", 1}, {"request 12 1", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word ? r.word : "no word");
    if (r.word != nullptr) {
      ASSERT_EQ(sim.Call(r.word).rfind("ack ", 0), 0u);
      ASSERT_TRUE(HubCaughtUp(p));
      // The unit's share event starts the next share.
      const int shares = p.Count("OnDeviceStatusChange 6");
      sim.Call("query 12");
      ASSERT_TRUE(p.WaitFor("OnDeviceStatusChange 6", 20000, nullptr, shares + 1));
    }
    const int forms = p.Count("dongle form present");
    const int stopped = p.Count("share ended");
    ASSERT_EQ(sim.Call("request 3").rfind("ack ", 0), 0u);  // the unit stops the share
    ASSERT_TRUE(p.WaitFor("share ended", 20000, nullptr, stopped + 1));
    ASSERT_TRUE(HubCaughtUp(p));
    EXPECT_EQ(p.Count("dongle form present") > forms, r.shown == 0);
    EXPECT_EQ(ShareButtonShown(), r.shown);
  }

  // At exit the PC goes back to its own network, with its own profile.
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(453, BN_CLICKED), 0);  // the tray's Exit
  EXPECT_EQ(p.WaitExit(60000), 0);
  // The exit watchdog also ends the process with 0: a restore or a teardown
  // that hangs shows only here.
  EXPECT_EQ(p.Count("watchdog ends the process"), 0);
  EXPECT_GE(p.Count("wifi restored"), 1);
  // The Wi-Fi service outlives the program: the reconnect it asked for is
  // carried out after it has gone, so the harness's answer is waited for
  // here, not in the program's log.
  const std::string folder = std::string(world) + "\\";
  EXPECT_EQ(ReadAll(folder + "join-1"), ssid);
  EXPECT_EQ(ReadAll(folder + "join-2"), "Office Net");
  // done-N: the harness's answer, once it moved the PC's link.
  const std::string answer = folder + "done-2";
  EXPECT_TRUE(WaitUntil([&] { return GetFileAttributesA(answer.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000));
  EXPECT_EQ(GetFileAttributesA((folder + "join-3").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace quorvex::test
