#include "app/viewer/viewer_library_win.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

using OpenWebSiteFn = int(__cdecl*)(HINSTANCE, const wchar_t*, const wchar_t*, int, int);
using IsOpenFn = int(__cdecl*)();

// The library stays loaded until the process ends. The mutex makes one thread
// check and load it; the handle is read without it.
std::mutex g_libraryMutex;
std::atomic<HMODULE> g_library{nullptr};

bool IsProgramFile(const std::filesystem::path& path) {
  std::wstring ext = path.extension().wstring();
  for (wchar_t& c : ext) c = static_cast<wchar_t>(towlower(c));
  return ext == L".dll" || ext == L".exe";
}

HMODULE LoadFromFolder(const std::wstring& path) {
  // Its dependencies come from its own folder and the system folder, never from
  // the current folder or PATH; the process's search path is left alone.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems without the search flags: the altered search path also starts at
    // the library's own folder.
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

}  // namespace

bool ViewerCodeTrusted(const std::wstring& folder, ICodeTrust& trust) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(std::filesystem::path(folder), ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!it->is_regular_file(ec) || !IsProgramFile(it->path())) continue;
    const TrustVerdict verdict = trust.Check(FromWString(it->path().wstring()));
    if (verdict != TrustVerdict::kTrusted) {
      LogPrint(LOG_GENERAL, "viewer: program file refused (%s)", TrustVerdictName(verdict));
      return false;
    }
  }
  return true;
}

ViewerOpenOutcome CallOpenWebSite(HINSTANCE instance, const std::wstring& folder, ICodeTrust& trust,
                                  const std::wstring& url, const std::wstring& title) {
  // Checked before every open, not only before the first load: the library
  // starts the bundle's programs, which a later download may have replaced.
  if (!ViewerCodeTrusted(folder, trust)) return ViewerOpenOutcome::kUntrusted;
  OpenWebSiteFn open = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_library == nullptr) {
      HMODULE module = LoadFromFolder(folder + L"\\" + std::wstring(kViewerLibraryName, kViewerLibraryName + std::strlen(kViewerLibraryName)));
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
