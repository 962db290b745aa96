/*
 * Writes a minidump when an exception goes unhandled. The filter builds the dump path from the
 * program's own path, the configured subfolder and the local time, creates the file and calls
 * MiniDumpWriteDump. Every path returns EXCEPTION_EXECUTE_HANDLER, so the process ends after the
 * filter whether or not a dump was written.
 */
#include <windows.h>
// windows.h first: dbghelp.h needs its types.
#include <dbghelp.h>

#include <ctime>
#include <iterator>

#include "core/crash_dump.h"
#include "core/log.h"

namespace quorvex {
namespace {

// This subfolder is used until InstallCrashDumpFilter replaces it. The pointer is kept, not the
// text, which is why the caller's string must live on.
const wchar_t* g_dumpSubfolder = L"dump";

// Runs on the faulting thread with the heap possibly broken: static buffers
// only, no allocation.
LONG WINAPI UnhandledExceptionDumpFilter(EXCEPTION_POINTERS* exception) {
  static wchar_t program[MAX_PATH * 4];
  static wchar_t dumpPath[MAX_PATH * 4 + 128];
  const DWORD n = GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
  // A count equal to the buffer size means the path was cut short, so no dump is attempted.
  if (n == 0 || n >= std::size(program)) return EXCEPTION_EXECUTE_HANDLER;
  char stamp[15];
  FormatTimestamp(static_cast<std::int64_t>(std::time(nullptr)), stamp);
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
  if (!FormatDumpPath(reinterpret_cast<const char16_t*>(program), reinterpret_cast<const char16_t*>(g_dumpSubfolder),
                      stamp, reinterpret_cast<char16_t*>(dumpPath), std::size(dumpPath))) {
    return EXCEPTION_EXECUTE_HANDLER;
  }
  // CREATE_ALWAYS means that a second crash of the same program within the same second replaces
  // the earlier dump, since the stamp has one-second resolution.
  HANDLE file = CreateFileW(dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LogPrint(LOG_GENERAL, "create dump file failed (no folder \"%ls\" beside the program?)", g_dumpSubfolder);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = TRUE;
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashDumpFilter(const wchar_t* subfolder) {
  g_dumpSubfolder = subfolder;
  SetUnhandledExceptionFilter(UnhandledExceptionDumpFilter);
}

}  // namespace quorvex
