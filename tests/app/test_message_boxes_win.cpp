// The main program's boxes under Wine: the display-driver box writes the
// carried installer byte for byte and starts that very file; an installer
// held open elsewhere keeps the meeting box open; the exit question can be
// refused.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "main_program_driver.h"

namespace quorvex::test {
namespace {

constexpr UINT kMainEvent = WM_USER + 230;

std::wstring CarriedFolder() {
  wchar_t base[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base);
  return std::wstring(base) + L"\\Quorvex";
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The window a box reported as shown ("box shown <mode> <hwnd>").
HWND ShownBox(const Program& p, int mode) {
  LogLine shown;
  if (!p.WaitFor("box shown " + std::to_string(mode), 5000, &shown)) return nullptr;
  unsigned long long handle = 0;
  int m = 0;
  if (std::sscanf(shown.text.c_str(), "box shown %d %llu", &m, &handle) != 2) return nullptr;
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

// Waits for a file to appear, up to timeoutMs.
bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
  // The stand-in writes it in one call; wait until it let go of it.
  while (GetTickCount64() < deadline) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    Sleep(20);
  }
  return false;
}

TEST(MessageBoxes, DisplayDriverBoxWritesAndStartsTheCarriedInstaller) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring marker = std::wstring(temp) + L"qv_standin_marker_" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(marker.c_str());
  const std::wstring installer = CarriedFolder() + L"\\Broadpane.exe";
  // An older file is overwritten in place.
  {
    CreateDirectoryW(CarriedFolder().c_str(), nullptr);
    std::ofstream(installer.c_str(), std::ios::binary) << "an older installer";
  }
  std::string markerUtf8(marker.begin(), marker.end());
  Program p("display_driver_box", L"", {{"QV_TEST_BOX_ANSWER", "ok"}, {"QUORVEX_STANDIN_MARKER", markerUtf8}});
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, kMainEvent, 0, 210);
  ASSERT_TRUE(p.WaitFor("carried file started 152 1", 10000));
  ASSERT_TRUE(p.WaitFor("box closed 0 1", 5000));  // IDOK
  ASSERT_TRUE(p.WaitFor("SettingClearDriverNotice", 5000));

  const std::string expected = ReadAll(Widen(QV_DISPLAY_STANDIN));
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_TRUE(ReadAll(installer) == expected) << "the written installer differs from the carried one";
  // The stand-in ran from exactly that file.
  ASSERT_TRUE(WaitForFile(marker, 15000));
  const std::string ran = ReadAll(marker);
  const std::wstring ranPath(reinterpret_cast<const wchar_t*>(ran.data()), ran.size() / sizeof(wchar_t));
  EXPECT_EQ(lstrcmpiW(ranPath.c_str(), installer.c_str()), 0) << std::string(ranPath.begin(), ranPath.end());
  DeleteFileW(marker.c_str());
  EXPECT_EQ(ExitThroughTray(p), 0);
}

TEST(MessageBoxes, MeetingBoxStaysOpenWhileTheOldPackageIsInUse) {
  const std::wstring package = CarriedFolder() + L"\\TCGather.msi";
  CreateDirectoryW(CarriedFolder().c_str(), nullptr);
  // A running installer holds the old package.
  HANDLE held = CreateFileW(package.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(held, "old", 3, &written, nullptr);

  Program p("meeting_box", L"", {{"QV_TEST_BOX_ANSWER", "ok"}});
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, kMainEvent, 0, 225);
  HWND box = ShownBox(p, 2);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(p.WaitFor("carried file failed 155", 5000));
  // Still open: answered No, the settings pane keeps its control.
  EXPECT_EQ(p.Count("box closed"), 0);
  EXPECT_TRUE(IsWindow(box));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_TRUE(p.WaitFor("box closed 2 2", 5000));
  ASSERT_TRUE(p.WaitFor("hub done 225", 5000));
  EXPECT_EQ(p.Count("SettingHideMeetingDriverControl"), 0);
  CloseHandle(held);
  EXPECT_EQ(ReadAll(package), "old");
  DeleteFileW(package.c_str());
  EXPECT_EQ(ExitThroughTray(p), 0);
}

TEST(MessageBoxes, RefusedExitQuestionKeepsTheProgram) {
  Program p("exit_refused", L"", {{"QV_TEST_BOX_ANSWER", "cancel"}});
  ASSERT_TRUE(p.WaitFor("timer 2105", kProgramStartMs));
  HWND main = MainWindow();
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(453, BN_CLICKED), 0);
  ASSERT_TRUE(p.WaitFor("box closed 1 2", 5000));
  // Still handling events, no exit asked.
  PostMessageW(main, kMainEvent, 0, 217);
  ASSERT_TRUE(p.WaitFor("hub done 217", 5000));
  EXPECT_EQ(p.Count("exit event"), 0);
  PostMessageW(main, kMainEvent, 0, 229);
  EXPECT_EQ(p.WaitExit(15000), 0);
}

}  // namespace
}  // namespace quorvex::test
