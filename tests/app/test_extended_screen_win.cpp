// Under Wine: the Win+P hook posts on its own thread, the virtual-display
// driver is missing for real, and carried files are written exactly or not
// at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/app_messages.h"
#include "app/logic/extended_screen_logic.h"
#include "app/panes/extended_screen.h"
#include "app/panes/message_box_dlg.h"
#include "link/device_manager/device_manage.h"

namespace quorvex::app {

// This program keeps no event log.
bool MainTestEventsOn() { return false; }
void MainTestEvent(const char*, ...) {}

namespace {

// ---- The keyboard hook ----

constexpr UINT kSeen = WM_APP + 7;  // one per key event, after our hook had it

HWND g_target = nullptr;
// The witness drops the Windows keys after our hook saw them (as another
// program's hook may), so the system never has them down.
bool g_dropWindowsKeys = false;

// Installed before ours, so called after it for the same event.
LRESULT CALLBACK WitnessHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    PostMessageW(g_target, kSeen, 0, 0);
    const DWORD vk = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam)->vkCode;
    if (g_dropWindowsKeys && (vk == VK_LWIN || vk == VK_RWIN)) return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

INPUT Key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  if (vk == VK_LWIN || vk == VK_RWIN) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  return in;
}

// Sends the keys and counts the hub posts until the witness saw them all.
int PostsFor(std::vector<INPUT> keys) {
  EXPECT_EQ(SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)), keys.size());
  size_t seen = 0;
  int posts = 0;
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (seen < keys.size() && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == g_target && msg.message == kSeen) ++seen;
      if (msg.hwnd == g_target && msg.message == WM_MAIN_EVENT) {
        EXPECT_EQ(msg.lParam, EVT_TOGGLE_EXTEND);
        EXPECT_EQ(msg.wParam, 0u);
        ++posts;
      }
      DispatchMessageW(&msg);
    }
  }
  EXPECT_EQ(seen, keys.size()) << "the witness hook did not see every key";
  return posts;
}

TEST(ExtendKeyboardHook, WinPPostsTwiceOtherKeysNever) {
  g_target = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(g_target, nullptr);
  HHOOK witness = SetWindowsHookExW(WH_KEYBOARD_LL, WitnessHook, GetModuleHandleW(nullptr), 0);
  ASSERT_NE(witness, nullptr);
  ASSERT_TRUE(InstallExtendKeyboardHook(g_target));

  struct Case {
    const char* name;
    std::vector<INPUT> keys;
    int posts;
    bool dropWindowsKeys = false;
  } const cases[] = {
      {"left Win+P", {Key(VK_LWIN, false), Key('P', false), Key('P', true), Key(VK_LWIN, true)}, 2},
      {"right Win+P", {Key(VK_RWIN, false), Key('P', false), Key('P', true), Key(VK_RWIN, true)}, 2},
      {"P alone", {Key('P', false), Key('P', true)}, 0},
      {"Win+O", {Key(VK_LWIN, false), Key('O', false), Key('O', true), Key(VK_LWIN, true)}, 0},
      {"P after Win was let go", {Key(VK_LWIN, false), Key(VK_LWIN, true), Key('P', false), Key('P', true)}, 0},
      // What the system holds counts, not what the hook last saw: a key-up
      // it never sees (the lock screen's desktop) must not leave Win "down".
      {"Win the system never had", {Key(VK_LWIN, false), Key('P', false), Key('P', true)}, 0, true},
      {"P alone afterwards", {Key('P', false), Key('P', true)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_dropWindowsKeys = c.dropWindowsKeys;
    EXPECT_EQ(PostsFor(c.keys), c.posts);
  }
  g_dropWindowsKeys = false;

  // Removed: no more posts.
  RemoveExtendKeyboardHook();
  EXPECT_EQ(PostsFor({Key(VK_LWIN, false), Key('P', false), Key('P', true), Key(VK_LWIN, true)}), 0);
  UnhookWindowsHookEx(witness);
  DestroyWindow(g_target);
}

// The thread that installed the hook (the GUI thread) is stuck in a long
// wait without pumping: Win+P still reaches the main window.
TEST(ExtendKeyboardHook, PostsWhileTheInstallingThreadIsBlocked) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE twoPosts = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(twoPosts, nullptr);
  std::atomic<HWND> target{nullptr};
  // The main window lives on a thread of its own and counts the posts.
  std::thread mainWindow([&] {
    HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    target.store(w);
    SetEvent(ready);
    if (w == nullptr) return;
    int posts = 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == w && msg.message == WM_MAIN_EVENT && msg.lParam == EVT_TOGGLE_EXTEND && ++posts == 2) {
        SetEvent(twoPosts);
      }
      DispatchMessageW(&msg);
    }
    DestroyWindow(w);
  });
  EXPECT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  HWND w = target.load();
  EXPECT_NE(w, nullptr);
  if (w != nullptr && InstallExtendKeyboardHook(w)) {
    std::thread keyboard([] {
      INPUT keys[] = {Key(VK_LWIN, false), Key('P', false), Key('P', true), Key(VK_LWIN, true)};
      SendInput(4, keys, sizeof(INPUT));
    });
    // This thread neither pumps nor returns until both posts came.
    EXPECT_EQ(WaitForSingleObject(twoPosts, 10000), WAIT_OBJECT_0) << "Win+P did not reach the main window";
    keyboard.join();
    RemoveExtendKeyboardHook();
  } else {
    ADD_FAILURE() << "the hook was not installed";
  }
  if (w != nullptr) PostMessageW(w, WM_QUIT, 0, 0);
  mainWindow.join();
  CloseHandle(ready);
  CloseHandle(twoPosts);
}

// ---- The driver is not there ----

class OneScreen final : public IDisplayTopology {
 public:
  int ScreenCount() override { return 1; }
  bool QueryTopology(int* t, int* p) override {
    *t = kTopoClone;
    *p = 1;
    return true;
  }
  bool SetTopology(int) override { return true; }
};

class Windows10Host final : public IExtendedScreenHost {
 public:
  int needDriver = 0;
  int OsVersionClass() override { return 1; }
  bool DongleMode() override { return false; }
  int MainDeviceStatus() override { return 6; }
  int ManagerDeviceStatus() override { return 6; }
  void PostNeedDisplayDriver() override { ++needDriver; }
  void Wait(unsigned) override {}
  std::uint64_t MicrosecondsNow() override { return 0; }
  void RestartTopologyPoll() override {}
  void ArmRepaintTimer() override {}
  void RepaintPane() override {}
  bool SendTouchEnable(int) override { return true; }
  int StreamValue(int) override { return 0; }
  void SetStreamValue(int, int) override {}
  bool ManagerExtended() override { return false; }
  void SetManagerExtended(bool) override {}
  void ResendDisplaySize() override {}
  int ReselectScreen() override { return 0; }
  bool ExtendCheck() override { return check; }
  void SetExtendCheck(bool on) override { check = on; }
  void SetRemoteLockCheck(bool) override {}
  void SetRemoteLockEnabled(bool) override {}
  bool check = true;
};

TEST(VirtualDisplayDevice, MissingDriverAsksForItOnce) {
  CVirtualDisplayDevice device;
  OneScreen topology;
  Windows10Host host;
  ExtendedScreenLogic logic(host, topology, device);
  logic.OnSettingChanged(kExtendCodeUser, true);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_TRUE(logic.DriverMissing());
  EXPECT_FALSE(host.check);
  EXPECT_EQ(host.needDriver, 1);
  EXPECT_EQ(logic.SetupExtendedScreen(1, 1), 0);
  EXPECT_EQ(host.needDriver, 1);
  logic.ClearDriverMissing();
  EXPECT_EQ(logic.SetupExtendedScreen(1, 1), 0);
  EXPECT_EQ(host.needDriver, 2);
}

// ---- Carried files ----

constexpr int kCarriedTestId = 4242;  // ext_screen_test.rc
constexpr int kMissingId = 4243;

std::wstring TempPath(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + name;
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CarriedFiles, WrittenExactlyOrNotAtAll) {
  const std::wstring path = TempPath(L"qv_carried_test.bin");
  DeleteFileW(path.c_str());
  ASSERT_EQ(WriteResourceToFile(kCarriedTestId, path), 1);
  const std::string written = ReadAll(path);
  ASSERT_EQ(written.size(), 300u);
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(written[i]), i % 251) << i;

  // A read-only file is overwritten in place.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(WriteResourceToFile(kCarriedTestId, path), 1);
  EXPECT_EQ(ReadAll(path), written);

  // Still open elsewhere (a running installer): refused, left as it was.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteResourceToFile(kCarriedTestId, path), 0);
  CloseHandle(other);

  // A missing resource writes nothing.
  const std::wstring none = TempPath(L"qv_carried_none.bin");
  DeleteFileW(none.c_str());
  EXPECT_EQ(WriteResourceToFile(kMissingId, none), 0);
  EXPECT_EQ(GetFileAttributesW(none.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(WriteResourceToFile(kMissingId, path), 0);
  EXPECT_EQ(ReadAll(path), written);
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace quorvex::app
