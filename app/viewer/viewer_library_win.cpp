#include "app/viewer/viewer_library_win.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

using OpenWebSiteFn = int(__cdecl*)(HINSTANCE, const wchar_t*, const wchar_t*, int, int);
using IsOpenFn = int(__cdecl*)();

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

// The library stays loaded until the process ends. The mutex makes one thread
// check and load it; the handle is read without it.
std::mutex g_libraryMutex;
std::atomic<HMODULE> g_library{nullptr};

HMODULE LoadFromFolder(const std::wstring& folder) {
  // The viewer library loads its runtime by bare name and later on, so the
  // folder is the process's DLL folder from now on. This also takes the
  // current folder out of the DLL search.
  SetDllDirectoryW(folder.c_str());
  // The library itself by its full path: the file that was checked, not one
  // that the search order might find first (the program's own folder).
  const std::wstring path = folder + L"\\" + Widen(kViewerLibraryName);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems without the search flags: the altered search path also starts at
    // the library's own folder.
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

// A file kept open and shared for reading only: it can be read, loaded and
// started meanwhile, but not rewritten, replaced or deleted.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path)
      : m_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)),
        m_error(Held() ? 0 : GetLastError()) {}
  ~HeldFile() {
    if (Held()) CloseHandle(m_handle);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool Held() const { return m_handle != INVALID_HANDLE_VALUE; }
  DWORD Error() const { return m_error; }

 private:
  HANDLE m_handle;
  DWORD m_error;
};

using HeldFiles = std::vector<std::unique_ptr<HeldFile>>;

// Holds the viewer library and the viewer program in `folder` and checks them
// with `trust`. A download that unpacks while the viewer opens (another base
// unit's, on another thread) cannot swap either between its check and its
// load or start: `held` keeps them until the caller is done.
bool HoldTrustedViewerCode(const std::wstring& folder, ICodeTrust& trust, HeldFiles& held) {
  for (const char* name : kViewerCheckedPrograms) {
    const std::wstring path = folder + L"\\" + Widen(name);
    held.push_back(std::make_unique<HeldFile>(path));
    if (!held.back()->Held()) {
      LogPrint(LOG_GENERAL, "viewer: %s cannot be held (%lu), the viewer is not opened", name, held.back()->Error());
      return false;
    }
    const TrustVerdict verdict = trust.Check(FromWString(path));
    if (verdict != TrustVerdict::kTrusted) {
      LogPrint(LOG_GENERAL, "viewer: %s refused (%s), the viewer is not opened", name, TrustVerdictName(verdict));
      return false;
    }
  }
  return true;
}

}  // namespace

ViewerOpenOutcome CallOpenWebSite(HINSTANCE instance, const std::wstring& folder, ICodeTrust& trust,
                                  const std::wstring& url, const std::wstring& title) {
  // Checked before every open, not only before the first load: the library
  // starts the bundle's program, which a later download may have replaced.
  // Both stay held until the library has been loaded and called.
  HeldFiles held;
  if (!HoldTrustedViewerCode(folder, trust, held)) return ViewerOpenOutcome::kUntrusted;
  // The viewer starts its program by a relative name. An unpack leaves its
  // folder current, but a later run opens the bundle without one: the folder
  // is made current on every open, so that the held, checked program is the
  // one found rather than one in the folder this program was started in.
  if (!SetCurrentDirectoryW(folder.c_str())) {
    LogPrint(LOG_GENERAL, "viewer: its folder cannot be made current (%lu), the viewer is not opened", GetLastError());
    return ViewerOpenOutcome::kNoFolder;
  }
  OpenWebSiteFn open = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_library == nullptr) {
      HMODULE module = LoadFromFolder(folder);
      if (module == nullptr) {
        LogPrint(LOG_GENERAL, "viewer: library not loaded (%lu)", GetLastError());
        return ViewerOpenOutcome::kLoadFailed;
      }
      g_library.store(module);
    }
    open = reinterpret_cast<OpenWebSiteFn>(reinterpret_cast<void*>(GetProcAddress(g_library.load(), "OpenWebSite")));
  }
  if (open == nullptr) return ViewerOpenOutcome::kNoEntryPoint;
  open(instance, url.c_str(), title.c_str(), 1280, 720);
  return ViewerOpenOutcome::kOpened;
}

bool IsViewerOpen() {
  const HMODULE library = g_library.load();
  if (library == nullptr) return false;
  auto isOpen = reinterpret_cast<IsOpenFn>(reinterpret_cast<void*>(GetProcAddress(library, "IsOpen")));
  return isOpen != nullptr && isOpen() != 0;
}

}  // namespace quorvex
