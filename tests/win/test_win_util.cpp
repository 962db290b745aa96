// Win32 helpers, run under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/system.h"
#include "core/text.h"
#include "core/win_util.h"
#include "test_strings.h"

namespace quorvex {
namespace {

TEST(LoadResString, LoadsIntoTheSharedBuffer) {
  const wchar_t* text = LoadResString(IDS_TEST_GREETING);
  EXPECT_EQ(text, ResStringBuffer());
  EXPECT_EQ(std::wstring(text), L"Gr\u00FC\u00DFe");
  // The next load overwrites what the previous one returned.
  LoadResString(IDS_TEST_SHORT);
  EXPECT_EQ(std::wstring(text), L"ok");
  // A text longer than the buffer is cut to 2047 characters.
  EXPECT_EQ(std::wstring(LoadResString(IDS_TEST_LONG)).size(), 2047u);
  EXPECT_EQ(std::wstring(LoadResString(9999)), L"");
}

TEST(CMutexHolder, ReplacesItsMutexAndDoesNotLeakItToChildren) {
  CMutexHolder holder;
  EXPECT_EQ(holder.CreateOpenMutex(), 0);
  HANDLE first = holder.Handle();
  ASSERT_NE(first, nullptr);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(first, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);  // not owned at creation
  ReleaseMutex(first);

  // The first handle is closed when the second mutex replaces it: no handle leaks.
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(holder.CreateOpenMutex(), 0);
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_NE(holder.Handle(), nullptr);
  EXPECT_EQ(after, before);
}

TEST(GetModuleDirectory, IsTheFolderOfThisProgram) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring full(path, n);
  const std::u16string dir = GetModuleDirectory();
  EXPECT_EQ(ToWString(dir), full.substr(0, full.rfind(L'\\')));
  EXPECT_NE(dir.back(), u'\\');
  EXPECT_TRUE(FileExists(dir + u"\\" + FromWString(full.substr(full.rfind(L'\\') + 1))));
}

TEST(SetThreadName, HarmlessWithoutADebugger) {
  SetThreadName("worker thread with a long name");
  SUCCEED();
}

}  // namespace
}  // namespace quorvex
