// Installs the crash dump filter with the folder named on the command line,
// then raises an exception nobody handles.
#include <windows.h>

#include "core/crash_dump.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  quorvex::InstallCrashDumpFilter(argv[1]);
  RaiseException(0xE0DEAD01u, 0, 0, nullptr);
  return 3;  // not reached
}
