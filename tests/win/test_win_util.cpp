// Win32 helpers, run under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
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

// A handler ahead of the one SetThreadName installs sees the naming
// exception as a debugger would; the program then goes on (it reached the
// checks below).
struct SeenNaming {
  int count = 0;
  DWORD flags = 0;
  DWORD parameters = 0;
  ULONG_PTR words[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};
SeenNaming g_seen;

LONG CALLBACK WatchNaming(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == 0x406D1388) {
    ++g_seen.count;
    g_seen.flags = info->ExceptionRecord->ExceptionFlags;
    g_seen.parameters = info->ExceptionRecord->NumberParameters;
    for (DWORD i = 0; i < g_seen.parameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
      g_seen.words[i] = info->ExceptionRecord->ExceptionInformation[i];
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(SetThreadName, RaisesTheNamingRecordAndGoesOn) {
#pragma pack(push, 8)
  struct NamingRecord {
    DWORD type;
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
  };
#pragma pack(pop)
  PVOID watcher = AddVectoredExceptionHandler(1, WatchNaming);
  ASSERT_NE(watcher, nullptr);
  const char* const name = "worker thread with a long name";
  SetThreadName(name);
  RemoveVectoredExceptionHandler(watcher);
  ASSERT_EQ(g_seen.count, 1);
  EXPECT_EQ(g_seen.flags, 0u);  // continuable
  ASSERT_EQ(g_seen.parameters, sizeof(NamingRecord) / sizeof(ULONG_PTR));
  NamingRecord record;
  std::memcpy(&record, g_seen.words, sizeof record);
  EXPECT_EQ(record.type, 0x1000u);
  EXPECT_EQ(record.name, name);
  EXPECT_EQ(record.threadId, static_cast<DWORD>(-1));  // the calling thread
  EXPECT_EQ(record.flags, 0u);
  // Each call raises again.
  watcher = AddVectoredExceptionHandler(1, WatchNaming);
  SetThreadName(name);
  RemoveVectoredExceptionHandler(watcher);
  EXPECT_EQ(g_seen.count, 2);
}

}  // namespace
}  // namespace quorvex
