// A stand-in for the viewer program of the base unit's bundle: the stub viewer
// library starts it by its bare name. It records that it ran, where it was
// found and the folder it was started in, in "stub-program.txt" beside itself.
#include <windows.h>

#include <string>

#include "stub_record.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH] = {}, current[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  GetCurrentDirectoryW(MAX_PATH, current);
  using quorvex::test::Utf8;
  const std::string record = Utf8(self) + "\n" + Utf8(current) + "\n";
  return quorvex::test::WriteRecordBeside(nullptr, L"stub-program.txt", record) ? 0 : 1;
}
