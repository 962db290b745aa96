/*
 * Implements the Windows system interfaces of the watcher and the launcher with Win32, shell, COM
 * and registry calls, plus a few free helpers they share. Strings arrive as UTF-16 and are
 * converted or reinterpreted for the wide API by the W helpers. The launcher keeps two handles,
 * the watcher process and the Run key; each Open call first closes the handle it replaces, the
 * matching Close call or the destructor releases it, and the Wait and Read/Write calls return
 * failure or nothing while their handle is null.
 */
#include <windows.h>
// windows.h first for the shell and tool-help headers.
#include <objbase.h>
#include <shlobj.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <vector>

#include "autostart/logic/autostart_names.h"
#include "autostart/win/autostart_win.h"
#include "core/res_file.h"
#include "core/text.h"
#include "core/usb_handles.h"
#include "core/win_util.h"

namespace quorvex::autostart {
namespace {

std::wstring W(const std::u16string& s) { return ToWString(s); }
// wchar_t is 16 bits on Windows, so the char16_t text is passed as-is without copying.
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

}  // namespace

bool NamedMutexExists(const std::u16string& name) {
  // SYNCHRONIZE is the least right that can be asked for, so an existing mutex is rarely refused.
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, W(name).c_str());
  if (h != nullptr) {
    CloseHandle(h);
    return true;
  }
  // It exists, but its owner does not let us open it.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

std::u16string LocalAppDataFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder))) return {};
  return FromWString(folder);
}

void ShellOpenHidden(const std::u16string& path, ULONG mask) {
  const std::wstring file = W(path);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = mask;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_HIDE;
  // The launch result is dropped, and without SEE_MASK_NOCLOSEPROCESS in `mask` no process handle
  // comes back.
  ShellExecuteExW(&info);
}

bool RawInputDeviceIds(HANDLE device, std::uint32_t* vendorId, std::uint32_t* productId) {
  RID_DEVICE_INFO info{};
  info.cbSize = sizeof info;
  UINT size = sizeof info;
  // `size` is in/out; the call returns (UINT)-1 on failure, and keyboards and mice pass the call
  // but are rejected by the type check.
  if (GetRawInputDeviceInfoW(device, RIDI_DEVICEINFO, &info, &size) == static_cast<UINT>(-1) ||
      info.dwType != RIM_TYPEHID) {
    return false;
  }
  *vendorId = info.hid.dwVendorId;
  *productId = info.hid.dwProductId;
  return true;
}

// --- watcher ---

bool CWatcherSystemWin::FileExists(const std::u16string& path) {
  // Attributes exist for folders too, so a folder at `path` also counts as existing.
  return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool CWatcherSystemWin::RemoveFile(const std::u16string& path) { return DeleteFileW(W(path).c_str()) != 0; }
bool CWatcherSystemWin::CopyFileOver(const std::u16string& from, const std::u16string& to) {
  return CopyFileW(W(from).c_str(), W(to).c_str(), FALSE) != 0;
}
bool CWatcherSystemWin::ReplaceFile(const std::u16string& from, const std::u16string& to) {
  // The move replaces an existing target and returns only once the change is written to disk.
  return MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
void CWatcherSystemWin::ShellOpen(const std::u16string& path) { ShellOpenHidden(path, SEE_MASK_FLAG_NO_UI); }
void CWatcherSystemWin::Log(const std::string& line) {
  OutputDebugStringW(W(u"QuorvexAutoService: " + Utf8ToWide(line) + u"\n").c_str());
}

// --- launcher ---

CLauncherSystemWin::~CLauncherSystemWin() {
  // Releases both handles, whichever of them the caller left open.
  CloseWatcherProcess();
  CloseRunKey();
}

// The result is ignored, so an already existing folder is not a failure.
void CLauncherSystemWin::CreateFolder(const std::u16string& path) { CreateDirectoryW(W(path).c_str(), nullptr); }
bool CLauncherSystemWin::FileExists(const std::u16string& path) {
  return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool CLauncherSystemWin::RemoveFile(const std::u16string& path) { return DeleteFileW(W(path).c_str()) != 0; }
bool CLauncherSystemWin::CopyFileOver(const std::u16string& from, const std::u16string& to) {
  return CopyFileW(W(from).c_str(), W(to).c_str(), FALSE) != 0;
}

std::u16string CLauncherSystemWin::OwnPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A return equal to the buffer size means the path was cut off: the buffer grows 260, 520,
    // 1040 and so on until the path fits.
    if (n < path.size()) return FromWString(std::wstring(path.data(), n));
    path.resize(path.size() * 2);
  }
}

bool CLauncherSystemWin::IsUsbVolume(char16_t driveLetter) { return quorvex::IsUsbVolume(driveLetter); }

bool CLauncherSystemWin::SaveShortcut(const std::u16string& linkPath, const std::u16string& target) {
  // S_FALSE (already initialised on this thread) still counts as success and must be balanced by
  // CoUninitialize; a thread in another apartment mode fails here and is left as it was.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool saved = false;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // The shortcut is saved only once its target was set; FALSE keeps the saved file from
      // becoming the object's current file.
      saved = SUCCEEDED(link->SetPath(W(target).c_str())) && SUCCEEDED(file->Save(W(linkPath).c_str(), FALSE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return saved;
}

bool CLauncherSystemWin::WriteResource(int resourceId, const std::u16string& path) {
  // Only a return of 1 from the resource writer counts as success.
  return WriteResourceToFile(resourceId, path) == 1;
}

bool CLauncherSystemWin::OpenWatcherProcess() {
  CloseWatcherProcess();
  DWORD ownSession = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession)) return false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // The loop stops at the first process it could open; one it could not open is skipped and the
  // search goes on.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && watcherProcess_ == nullptr;
       more = Process32NextW(snapshot, &entry)) {
    // The executable name is compared ordinally, ignoring case.
    if (CompareStringOrdinal(entry.szExeFile, -1, W(kAutoServiceProcessName), -1, TRUE) != CSTR_EQUAL) continue;
    // Another user's watcher in another session is none of our business.
    DWORD session = 0;
    if (!ProcessIdToSessionId(entry.th32ProcessID, &session) || session != ownSession) continue;
    // SYNCHRONIZE is all WaitWatcherExit needs.
    watcherProcess_ = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return watcherProcess_ != nullptr;
}

void CLauncherSystemWin::PostStopToWatcherWindow() {
  // WM_DESTROY goes to the first window found of that class, without waiting for it to be handled.
  if (HWND window = FindWindowW(W(kAutoServiceWndClass), nullptr)) PostMessageW(window, WM_DESTROY, 0, 0);
}

bool CLauncherSystemWin::WaitWatcherExit(std::uint32_t ms) {
  // False when no process is held, on timeout, and when the wait fails.
  return watcherProcess_ != nullptr && WaitForSingleObject(watcherProcess_, ms) == WAIT_OBJECT_0;
}

void CLauncherSystemWin::CloseWatcherProcess() {
  if (watcherProcess_ != nullptr) CloseHandle(watcherProcess_);
  watcherProcess_ = nullptr;
}

bool CLauncherSystemWin::OpenRunKey() {
  CloseRunKey();
  // The 64-bit registry view is opened even from a 32-bit build, so both builds use the same Run
  // key.
  return RegOpenKeyExW(HKEY_CURRENT_USER, W(kRunKeyPath), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                       &runKey_) == ERROR_SUCCESS;
}

std::u16string CLauncherSystemWin::ReadRunValue() {
  if (runKey_ == nullptr) return {};
  DWORD type = 0, bytes = 0;
  // The first query only learns the type and byte size of the value.
  if (RegQueryValueExW(runKey_, W(kAutoAgentRunValue), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  // Room for a terminator the stored value may lack.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 2, L'\0');
  DWORD size = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(runKey_, W(kAutoAgentRunValue), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  // The text ends at the first zero unit.
  return FromWString(std::wstring(text.data()));
}

bool CLauncherSystemWin::WriteRunValue(const std::u16string& text) {
  if (runKey_ == nullptr) return false;
  const std::wstring value = W(text);
  return RegSetValueExW(runKey_, W(kAutoAgentRunValue), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void CLauncherSystemWin::CloseRunKey() {
  if (runKey_ != nullptr) RegCloseKey(runKey_);
  runKey_ = nullptr;
}

// SEE_MASK_NOASYNC makes the shell finish starting the launch before the call returns.
void CLauncherSystemWin::ShellOpen(const std::u16string& path) { ShellOpenHidden(path, SEE_MASK_NOASYNC); }

}  // namespace quorvex::autostart
