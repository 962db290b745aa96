// The About pane over a scripted link, and the program version read from the
// version resource.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>

#include "app/dialogs/about_dlg.h"
#include "app/dialogs/dialog_text_win.h"
#include "app/logic/reply_text.h"
#include "dialog_test_util.h"
#include "resource.h"

namespace quorvex {
namespace {

class ScriptedLink : public IAboutSource {
 public:
  bool IsConnected() override { return connected; }
  std::optional<std::string> BaseUnitVersion() override {
    std::optional<std::string> reply;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++baseQueries;
      lastQueryThread = GetCurrentThreadId();
      reply = baseReply;  // as it was when asked
      if (holdQueries > 0) {
        --holdQueries;
        // Bounded, so that a query wrongly asked on the window's thread
        // fails the test instead of hanging it.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return !holding; });
      }
    }
    if (!reply) return std::nullopt;
    // As the reply arrives: a 40-byte record whose 32-byte text field may
    // lack a terminator, followed by other memory.
    std::array<std::uint8_t, 64> record{};
    record.fill('#');
    std::memset(record.data() + 8, 0, 32);
    std::memcpy(record.data() + 8, reply->data(), std::min<size_t>(reply->size(), 32));
    return ReplyText(record.data() + 8, 32);
  }
  void SetBaseReply(std::optional<std::string> reply) {
    std::lock_guard<std::mutex> lock(mutex);
    baseReply = std::move(reply);
  }
  int BaseQueries() {
    std::lock_guard<std::mutex> lock(mutex);
    return baseQueries;
  }
  DWORD LastQueryThread() {
    std::lock_guard<std::mutex> lock(mutex);
    return lastQueryThread;
  }
  void HoldNextQuery() {
    std::lock_guard<std::mutex> lock(mutex);
    holding = true;
    ++holdQueries;
  }
  void ReleaseHeld() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      holding = false;
    }
    released.notify_all();
  }
  std::optional<std::string> TransmitterVersion() override { return tx; }
  bool ProgramMismatch() override { return programMismatch; }

  bool connected = false;
  std::optional<std::string> baseReply;
  std::optional<std::string> tx;
  bool programMismatch = false;
  // The queries run on the pane's worker.
  std::mutex mutex;
  int baseQueries = 0;
  DWORD lastQueryThread = 0;
  // The next ones answer only once released.
  int holdQueries = 0;
  bool holding = false;
  std::condition_variable released;
};

std::wstring Labelled(UINT caption, const std::wstring& value) { return LoadText(caption) + L": " + value; }

TEST(ExeVersion, FromTheVersionResource) {
  std::wstring version;
  EXPECT_TRUE(GetExeVersion(&version));
  EXPECT_EQ(version, L"3.3.2.241");

  // A program built without a version resource.
  wchar_t self[1024];
  GetModuleFileNameW(nullptr, self, 1024);
  std::wstring other = self;
  other = other.substr(0, other.find_last_of(L"\\/")) + L"\\..\\app_logic_test.exe";
  ASSERT_NE(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES);
  version = L"stale";
  EXPECT_FALSE(GetExeVersion(&version, other.c_str()));
  EXPECT_EQ(version, L"");
  EXPECT_FALSE(GetExeVersion(&version, L"Z:\\no\\such\\program.exe"));
}

class AboutPaneTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    link_.ReleaseHeld();
    pane_.DestroyWindow();
    CoUninitialize();
  }
  HWND Open(int kind, bool dongle) {
    pane_.SetDevice(kind, dongle);
    EXPECT_TRUE(pane_.CreateModeless(IDD_ABOUT, nullptr));
    pane_.Show(SW_SHOW);
    Settle();
    return pane_.Hwnd();
  }
  // The link is asked on a worker: pump until its answer is in the pane (a
  // deadline, generous for a loaded machine, not a pace).
  static constexpr DWORD kComesMs = 30000;
  void Settle() {
    const DWORD start = GetTickCount();
    MSG msg;
    while (pane_.Querying() && GetTickCount() - start < kComesMs) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(5);
    }
    EXPECT_FALSE(pane_.Querying());
  }
  ScriptedLink link_;
  CAboutDlg pane_{link_};
};

TEST_F(AboutPaneTest, NotConnectedReadsNotAvailable) {
  HWND dlg = Open(0, true);
  std::wstring version;
  GetExeVersion(&version);
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_PROGRAM_VERSION), Labelled(IDS_STARTER_APP_VER, version));
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), Labelled(IDS_BASE_UNIT_VER, LoadText(IDS_NOT_AVAILABLE)));
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_TX_VERSION), Labelled(IDS_TX_VER, LoadText(IDS_NOT_AVAILABLE)));
  EXPECT_FALSE(test::IsShown(dlg, IDC_ABOUT_PROGRAM_NOTE));
  EXPECT_FALSE(test::IsShown(dlg, IDC_ABOUT_TX_NOTE));
  EXPECT_EQ(link_.BaseQueries(), 0) << "no query without a link";
}

TEST_F(AboutPaneTest, ConnectedShowsVersionsAndNotes) {
  struct Case {
    int kind;
    bool dongle;
    bool programMismatch;  // network link only
    UINT programNote, txNote;
  };
  link_.connected = true;
  link_.tx = "TX-1.0.7";
  // A full 32-byte text without a terminator stays exactly 32 characters.
  link_.SetBaseReply(std::string(32, '9'));
  const std::wstring base = Labelled(IDS_BASE_UNIT_VER, std::wstring(32, L'9'));
  for (const Case& c : {Case{1, true, false, IDS_VERSION_MISMATCH, IDS_VERSION_MATCH},
                        Case{2, true, false, IDS_VERSION_MATCH, IDS_VERSION_MISMATCH},
                        Case{3, true, false, IDS_VERSION_MISMATCH, IDS_VERSION_MISMATCH},
                        Case{0, false, true, IDS_VERSION_MISMATCH, 0},
                        Case{0, false, false, IDS_VERSION_MATCH, 0}}) {
    SCOPED_TRACE(c.kind);
    link_.programMismatch = c.programMismatch;
    HWND dlg = Open(c.kind, c.dongle);
    EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), base);
    EXPECT_TRUE(test::IsShown(dlg, IDC_ABOUT_PROGRAM_NOTE));
    EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_PROGRAM_NOTE), LoadText(c.programNote));
    EXPECT_EQ(test::IsShown(dlg, IDC_ABOUT_TX_VERSION), c.dongle);
    if (c.dongle) {
      EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_TX_VERSION), Labelled(IDS_TX_VER, L"TX-1.0.7"));
      EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_TX_NOTE), LoadText(c.txNote));
      if (c.kind == 3) {
        if (const std::wstring path = test::ShotPath("about_pane"); !path.empty()) {
          EXPECT_TRUE(test::SaveWindowPng(dlg, path));
        }
      }
    }
    // The notice line stays below the base-unit line after the moves.
    RECT baseRect{}, noticeRect{};
    GetWindowRect(GetDlgItem(dlg, IDC_ABOUT_BASE_VERSION), &baseRect);
    GetWindowRect(GetDlgItem(dlg, IDC_ABOUT_NOTICE), &noticeRect);
    EXPECT_GE(noticeRect.top, baseRect.bottom);
    RECT okRect{};
    GetWindowRect(GetDlgItem(dlg, IDOK), &okRect);
    EXPECT_GE(okRect.top, noticeRect.bottom);
    pane_.DestroyWindow();
  }
}

TEST_F(AboutPaneTest, OkHidesAndRefreshFollowsTheLink) {
  HWND dlg = Open(0, false);
  SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(IsWindow(dlg));
  EXPECT_FALSE(IsWindowVisible(dlg));
  link_.connected = true;
  link_.SetBaseReply("2.1.0");
  pane_.RefreshDeviceInfo();
  Settle();
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), Labelled(IDS_BASE_UNIT_VER, L"2.1.0"));
  link_.SetBaseReply(std::nullopt);
  pane_.RefreshDeviceInfo();
  Settle();
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), Labelled(IDS_BASE_UNIT_VER, LoadText(IDS_NOT_AVAILABLE)));
}

// A unit slow to answer does not hold the window: the refresh returns at
// once with the wait cursor over the pane, and the answer fills it later; a
// newer refresh outdates an older answer.
TEST_F(AboutPaneTest, SlowUnitIsAskedOffTheWindowsThread) {
  link_.connected = true;
  link_.SetBaseReply("1.0.0");
  HWND dlg = Open(0, false);
  link_.SetBaseReply("2.0.0");
  link_.HoldNextQuery();
  pane_.RefreshDeviceInfo();
  EXPECT_TRUE(pane_.Querying());
  // Meanwhile the pane shows what it had.
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), Labelled(IDS_BASE_UNIT_VER, L"1.0.0"));
  const DWORD asked = GetTickCount() + kComesMs;
  while (link_.BaseQueries() < 2 && GetTickCount() < asked) Sleep(5);
  ASSERT_EQ(link_.BaseQueries(), 2);
  EXPECT_NE(link_.LastQueryThread(), GetCurrentThreadId()) << "the unit was asked on the window's thread";
  link_.SetBaseReply("3.0.0");
  pane_.RefreshDeviceInfo();
  Settle();
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), Labelled(IDS_BASE_UNIT_VER, L"3.0.0"));
  // The slow answer comes last and changes nothing.
  link_.ReleaseHeld();
  MSG msg;
  const DWORD deadline = GetTickCount() + kComesMs;
  while (!PeekMessageW(&msg, dlg, CAboutDlg::kMsgVersionsAnswer, CAboutDlg::kMsgVersionsAnswer, PM_NOREMOVE) &&
         GetTickCount() < deadline) {
    Sleep(5);
  }
  EXPECT_EQ(msg.message, CAboutDlg::kMsgVersionsAnswer);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(test::ItemText(dlg, IDC_ABOUT_BASE_VERSION), Labelled(IDS_BASE_UNIT_VER, L"3.0.0"));
}

}  // namespace
}  // namespace quorvex
