// Pictures of the main window as links end and in dongle mode (not a test):
// link_shots.exe OUTDIR, beside QuorvexMainTest.exe; link_shots.sh runs it per
// language and DPI. Each picture is a BMP named after what it shows:
//   entry-connecting, entry-linked, entry-after-disconnect, entry-given-up
//     (the list's entry; the link statuses are posted to the window, as the
//     device manager would post them)
//   dongle-linked-kind0, dongle-linked-kind1 (plugged at the start)
//   dongle-after-plug (plugged while the list was open)
#include <windows.h>

#include <cstdio>
#include <string>

#include "main_job_ui.h"
#include "main_program_driver.h"

namespace {

using namespace quorvex::test;

constexpr UINT kMainEvent = WM_USER + 230;
constexpr int kEvtDeviceStatus = 202;

std::wstring g_out;
int g_failures = 0;

void Shot(const Program& p, const wchar_t* name) {
  HWND main = MainWindowOf(p.Pid());
  if (main == nullptr) {
    std::fprintf(stderr, "no main window for %ls\n", name);
    ++g_failures;
    return;
  }
  SetForegroundWindow(main);
  RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Painted once the program has handled everything queued before this.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  const std::wstring path = g_out + L"\\" + name + L".bmp";
  if (!SaveWindowPicture(main, path)) {
    std::fprintf(stderr, "could not save %ls\n", path.c_str());
    ++g_failures;
    return;
  }
  std::printf("%ls\n", path.c_str());
}

bool Need(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "did not happen: %s\n", what);
    ++g_failures;
  }
  return ok;
}

void Status(const Program& p, int status) {
  PostMessageW(MainWindowOf(p.Pid()), kMainEvent, static_cast<WPARAM>(status), kEvtDeviceStatus);
}

// Clicks the entry's button the way its command arrives.
void ClickEntry(HWND button) {
  PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(kEntryConnect, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void EntryPictures() {
  Program p("link_shots_list", L"", {{"QV_TEST_UNITS", "Raum 1@127.0.0.61;Room 2@127.0.0.62"}});
  if (!Need(p.WaitFor("fonts search", 30000), "the list")) return;
  HWND button = FindConnectButton(MainWindowOf(p.Pid()), L"Raum 1", L"127.0.0.61");
  if (!Need(button != nullptr, "the entry")) return;
  const std::string key = "3d00007f";
  for (const bool givesUp : {false, true}) {
    const int connects = p.Count("ConnectToDevice " + key);
    ClickEntry(button);
    if (!Need(p.WaitFor("ConnectToDevice " + key, 10000, nullptr, connects + 1), "the connect")) return;
    Status(p, 4);
    Need(p.WaitFor("list status " + key + " 4", 5000, nullptr, connects + 1), "connecting");
    if (!givesUp) {
      Shot(p, L"entry-connecting");
      Status(p, 5);
      Need(p.WaitFor("list status " + key + " 5", 5000), "linked");
      Shot(p, L"entry-linked");
    }
    const int ends = p.Count("ConnectToDevice 00000000");
    ClickEntry(button);
    Need(p.WaitFor("ConnectToDevice 00000000", 10000, nullptr, ends + 1), "the disconnect");
    Status(p, 0);
    Need(p.WaitFor("list status " + key + " 0", 5000, nullptr, ends + 1), "the end of the link");
    Shot(p, givesUp ? L"entry-given-up" : L"entry-after-disconnect");
  }
  ExitThroughTray(p);
}

void DonglePictures() {
  struct Case {
    const char* world;
    const char* pid;
    const wchar_t* name;
  } const cases[] = {{"plugged", "51", L"dongle-linked-kind0"},
                     {"plugged", "50", L"dongle-linked-kind1"},
                     {"later", "51", L"dongle-after-plug"}};
  for (const Case& c : cases) {
    Program p("link_shots_dongle", L"",
              {{"QV_TEST_DONGLE_WORLD", c.world}, {"QV_TEST_DONGLE_PID", c.pid}, {"QV_TEST_UNITS", "Raum 1@127.0.0.61"}});
    if (std::string(c.world) == "later") {
      if (!Need(p.WaitFor("fonts search", 30000), "the list")) continue;
      PostMessageW(MainWindowOf(p.Pid()), RegisterWindowMessageW(L"QuorvexTest.DonglePlug"), 0, 0);
    }
    if (Need(p.WaitFor("OnDeviceStatusChange 5", 30000), "the dongle's link") && Need(p.WaitFor("background", 5000), "the background"))
      Shot(p, c.name);
    ExitThroughTray(p);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: link_shots OUTDIR\n", stderr);
    return 2;
  }
  g_out = argv[1];
  EntryPictures();
  DonglePictures();
  return g_failures == 0 ? 0 : 1;
}
