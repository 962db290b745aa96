/*
 * Copies an RCDATA resource of the running module into a file and reports success only when every
 * byte was written.
 */
#include <windows.h>

#include "core/res_file.h"
#include "core/win_util.h"

namespace quorvex {

int WriteResourceToFile(int resourceId, const std::u16string& path) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (resource == nullptr) return 0;
  const DWORD size = SizeofResource(nullptr, resource);
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  // An empty resource passes even without a pointer and gives an empty file.
  if (bytes == nullptr && size != 0) return 0;

  const std::wstring file = ToWString(path);
  // Clears read-only or hidden attributes, which would make CREATE_ALWAYS fail on an existing
  // file.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  const bool whole = size == 0 || (WriteFile(h, bytes, size, &written, nullptr) && written == size);
  CloseHandle(h);
  // A cut program file would later be started: never leave one behind.
  if (!whole) {
    DeleteFileW(file.c_str());
    return 0;
  }
  return 1;
}

}  // namespace quorvex
