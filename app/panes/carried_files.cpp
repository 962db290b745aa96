// The carried installers: written out of the program's resources into the
// user's local application-data folder and started from there.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/main_test_event.h"
#include "app/panes/message_box_dlg.h"
#include "core/log.h"

namespace quorvex::app {
namespace {

// Start and length of a resource's bytes as mapped from the module; they stay null and 0 until
// FindCarried fills them.
struct ResourceBytes {
  const std::uint8_t* data = nullptr;
  DWORD size = 0;
};

// Looks up the RCDATA resource by numeric id, with a null module meaning the running executable,
// and locks it. Returns false when the resource is missing, cannot be loaded, is empty or cannot
// be locked.
bool FindCarried(HMODULE module, int resourceId, ResourceBytes* out) {
  HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (info == nullptr) return false;
  HGLOBAL loaded = ::LoadResource(module, info);
  const DWORD size = ::SizeofResource(module, info);
  if (loaded == nullptr || size == 0) return false;
  out->data = static_cast<const std::uint8_t*>(::LockResource(loaded));
  out->size = size;
  return out->data != nullptr;
}

// Writes the resource and returns the file opened again for reading only,
// refusing other writers, after checking that it holds exactly the
// resource's bytes; INVALID_HANDLE_VALUE on any failure.
HANDLE WriteAndHold(HMODULE module, int resourceId, const std::wstring& path) {
  ResourceBytes bytes;
  if (!FindCarried(module, resourceId, &bytes)) return INVALID_HANDLE_VALUE;
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  DWORD written = 0;
  // A short write counts as a failure, just like a failed call.
  const bool ok = ::WriteFile(file, bytes.data, bytes.size, &written, nullptr) && written == bytes.size;
  ::CloseHandle(file);
  if (!ok) return INVALID_HANDLE_VALUE;
  // The installer must be started without a writer of ours on it, so the
  // file is opened again; whatever got in between is caught by the check.
  HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (held == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  std::vector<std::uint8_t> back(bytes.size);
  DWORD got = 0;
  std::uint8_t extra = 0;
  DWORD more = 0;
  // Reads exactly size bytes, then asks for one more, which must come back empty. For a 1000-byte
  // resource, got must be 1000 and more must be 0, so a file that grew after the write is refused
  // as well as one that changed.
  const bool same = ::ReadFile(held, back.data(), bytes.size, &got, nullptr) && got == bytes.size &&
                    ::ReadFile(held, &extra, 1, &more, nullptr) && more == 0 &&
                    std::equal(back.begin(), back.end(), bytes.data);
  if (!same) {
    ::CloseHandle(held);
    return INVALID_HANDLE_VALUE;
  }
  // The caller owns this handle and must close it. While it is open, FILE_SHARE_READ denies any
  // other opener write access.
  return held;
}

}  // namespace

// Returns 1 when the file is written and verified, otherwise 0. The verifying handle is closed at
// once, so nothing stays held.
int WriteResourceToFile(HMODULE module, int resourceId, const std::wstring& path) {
  HANDLE held = WriteAndHold(module, resourceId, path);
  if (held == INVALID_HANDLE_VALUE) return 0;
  ::CloseHandle(held);
  return 1;
}

int WriteResourceToFile(int resourceId, const std::wstring& path) {
  return WriteResourceToFile(nullptr, resourceId, path);
}

// Returns the subfolder of the local application-data folder, creating it when missing. Returns an
// empty string when the shell folder cannot be resolved or the subfolder cannot be made;
// CSIDL_FLAG_CREATE also creates the base folder.
std::wstring CarriedFileFolder() {
  wchar_t base[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base))) {
    return {};
  }
  std::wstring folder = std::wstring(base) + L"\\Quorvex";
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return folder;
}

bool WriteAndStartCarriedFile(int resourceId, const wchar_t* fileName, bool deleteOldFirst) {
  const std::wstring folder = CarriedFileFolder();
  if (folder.empty()) return false;
  // Inserts a separator only when fileName lacks a leading one, so "a.exe" and "\a.exe" give the
  // same path. fileName must not be null.
  const std::wstring path = folder + (fileName[0] == L'\\' ? L"" : L"\\") + fileName;
  // Errors here, such as the file not existing, are ignored, since WriteAndHold truncates any copy
  // anyway.
  if (deleteOldFirst) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
  }
  HANDLE held = WriteAndHold(nullptr, resourceId, path);
  if (held == INVALID_HANDLE_VALUE) {
    LogPrint(LOG_GENERAL, "carried file %d could not be written", resourceId);
    QV_TEST_EVENT("carried file failed %d", resourceId);
    return false;
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_NOASYNC makes ShellExecuteExW finish before it returns, so the read-only hold covers
  // the whole launch call.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL started = ::ShellExecuteExW(&info);
  ::CloseHandle(held);
  QV_TEST_EVENT("carried file started %d %d", resourceId, started ? 1 : 0);
  (void)started;
  // The result reports only the write; started goes only to the test event.
  return true;
}

}  // namespace quorvex::app
