/*
 * Backs IOwnHandles with the system. ntdll entry points are looked up once at construction and
 * used to list every handle in the system, keeping this process's own, and to read each handle's
 * object type name. The file type and final path come from ordinary Win32 calls. The
 * current-directory handle is read from the process parameters. The USB test opens the volume and
 * asks for its storage bus type. Each member that needs an ntdll entry point answers empty or
 * false when it is missing.
 */
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/usb_handles.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

// Not in mingw's headers: the extended handle list (information class 64),
// whose entries carry full-width process ids and handle values.
struct HandleEntryEx {
  PVOID Object;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR HandleValue;
  ULONG GrantedAccess;
  USHORT CreatorBackTraceIndex;
  USHORT ObjectTypeIndex;
  ULONG HandleAttributes;
  ULONG Reserved;
};
struct HandleInformationEx {
  ULONG_PTR NumberOfHandles;
  ULONG_PTR Reserved;
  HandleEntryEx Handles[1];
};
// The length-mismatch status has its top bit set, so as a LONG it is negative and the later status
// < 0 test also catches it.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectTypeInformation = 2;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
// Upper bound on the handle-list buffer: once a resize passes it, the loop ends still mismatched
// and List returns nothing.
constexpr std::size_t kMaxListBytes = 256u * 1024 * 1024;

struct CountedString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};

using QuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using QueryProcessFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

class SystemOwnHandles final : public IOwnHandles {
 public:
  SystemOwnHandles() {
    m_ntdll = LoadSystemLibrary(L"ntdll.dll");
    if (m_ntdll) {
      m_querySystem = reinterpret_cast<QuerySystemInformationFn>(
          reinterpret_cast<void*>(GetProcAddress(m_ntdll, "ZwQuerySystemInformation")));
      m_queryObject =
          reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_ntdll, "NtQueryObject")));
      m_queryProcess = reinterpret_cast<QueryProcessFn>(
          reinterpret_cast<void*>(GetProcAddress(m_ntdll, "NtQueryInformationProcess")));
    }
  }
  ~SystemOwnHandles() override {
    if (m_ntdll) FreeLibrary(m_ntdll);
  }
  // Copying is deleted because the destructor frees the library; a copy would free it twice.
  SystemOwnHandles(const SystemOwnHandles&) = delete;
  SystemOwnHandles& operator=(const SystemOwnHandles&) = delete;

  std::vector<HandleValue> List() override {
    std::vector<HandleValue> own;
    if (!m_querySystem || !m_queryObject) return own;
    // The list grows between calls: retry with the size the system asks for.
    std::vector<unsigned char> buffer(1024 * 1024);
    LONG status = kStatusInfoLengthMismatch;
    while (status == kStatusInfoLengthMismatch && buffer.size() <= kMaxListBytes) {
      ULONG needed = 0;
      status = m_querySystem(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                             &needed);
      // The next size is the larger of double the buffer and the reported need plus 64 KiB: 1 MiB
      // with 3 MiB needed becomes 3 MiB + 64 KiB.
      if (status == kStatusInfoLengthMismatch) buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 65536));
    }
    if (status < 0) return own;
    const auto* info = reinterpret_cast<const HandleInformationEx*>(buffer.data());
    // The count is clamped to the entries the buffer can hold, so a count larger than the returned
    // data never reads past its end.
    const std::size_t capacity = (buffer.size() - offsetof(HandleInformationEx, Handles)) / sizeof(HandleEntryEx);
    const std::size_t n = std::min<std::size_t>(info->NumberOfHandles, capacity);
    // The list holds entries of every process; only those with this process id are kept, in list
    // order.
    const ULONG_PTR self = GetCurrentProcessId();
    for (std::size_t i = 0; i < n; ++i) {
      if (info->Handles[i].UniqueProcessId == self) own.push_back(info->Handles[i].HandleValue);
    }
    return own;
  }

  std::u16string TypeName(HandleValue handle) override {
    if (!m_queryObject) return {};
    alignas(8) unsigned char block[1024] = {};
    ULONG returned = 0;
    if (m_queryObject(reinterpret_cast<HANDLE>(handle), kObjectTypeInformation, block, sizeof block, &returned) < 0)
      return {};
    // The type information begins with a counted string whose Length is in bytes, so a Length of 8
    // gives four UTF-16 characters.
    const auto* name = reinterpret_cast<const CountedString*>(block);
    if (!name->Buffer || name->Length == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(name->Buffer), name->Length / sizeof(wchar_t));
  }

  int FileType(HandleValue handle) override { return static_cast<int>(GetFileType(reinterpret_cast<HANDLE>(handle))); }

  std::u16string FinalPath(HandleValue handle) override {
    std::vector<wchar_t> path(2048, L'\0');
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size it needs, so 2047 or more is treated as no path. Flags 0 give the
    // "\\?\X:\..." form that DriveLetterOf reads.
    const DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(handle), path.data(), 2047, 0);
    if (n == 0 || n >= 2047) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(path.data()), n);
  }

  bool IsUsbVolume(char16_t driveLetter) override { return quorvex::IsUsbVolume(driveLetter); }

  void Close(HandleValue handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

  bool IsCurrentDirectory(HandleValue handle) override {
    // The process parameters keep the current directory's path and handle
    // after the standard handles; the public declaration names that part
    // only as reserved pointers, of which the handle is the eighth. Read
    // without the loader's lock: this runs once, before other threads change
    // directories.
    if (!m_queryProcess) return false;
    PROCESS_BASIC_INFORMATION basic{};
    if (m_queryProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) return false;
    const PEB* peb = basic.PebBaseAddress;
    if (!peb || !peb->ProcessParameters) return false;
    const HANDLE current = static_cast<HANDLE>(peb->ProcessParameters->Reserved2[7]);
    return current != nullptr && reinterpret_cast<HandleValue>(current) == handle;
  }

  bool MoveCurrentDirectoryOff(char16_t driveLetter) override {
    auto onOtherVolume = [driveLetter](const std::wstring& dir) {
      // Only paths that begin with a drive letter qualify. Setting bit 0x20 compares the letters
      // without case: 'E' and 'e' both become 'e', so a candidate on E: is skipped when moving off
      // E:.
      return dir.size() >= 3 && dir[1] == L':' && (dir[0] | 0x20) != (static_cast<wchar_t>(driveLetter) | 0x20);
    };
    std::vector<std::wstring> candidates;
    // Candidates are the system folder, the Windows folder, the temp folder, then the program's
    // own folder with its trailing backslash. Each is kept only when its length is below MAX_PATH,
    // since these calls report a larger size when the path does not fit.
    wchar_t buffer[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) candidates.emplace_back(buffer, n);
    n = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) candidates.emplace_back(buffer, n);
    DWORD m = GetTempPathW(MAX_PATH, buffer);
    if (m > 0 && m < MAX_PATH) candidates.emplace_back(buffer, m);
    m = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (m > 0 && m < MAX_PATH) {
      std::wstring program(buffer, m);
      const auto slash = program.rfind(L'\\');
      if (slash != std::wstring::npos) candidates.push_back(program.substr(0, slash + 1));
    }
    for (const std::wstring& dir : candidates)
      if (onOtherVolume(dir) && SetCurrentDirectoryW(dir.c_str())) return true;
    return false;
  }

 private:
  // Loaded at construction and freed by the destructor; the three function pointers stay null when
  // it or an entry point is missing.
  HMODULE m_ntdll = nullptr;
  QuerySystemInformationFn m_querySystem = nullptr;
  QueryObjectFn m_queryObject = nullptr;
  QueryProcessFn m_queryProcess = nullptr;
};

}  // namespace

std::unique_ptr<IOwnHandles> CreateSystemOwnHandles() { return std::make_unique<SystemOwnHandles>(); }

int CloseFilesOnUsbDisk(const std::atomic<bool>* givenUp) {
  // A fresh object per call, so ntdll is loaded for this walk and freed when it returns.
  SystemOwnHandles handles;
  return CloseFilesOnUsbDisk(handles, givenUp);
}

bool IsUsbVolume(char16_t driveLetter) {
  wchar_t volume[8];
  // "\\?\X:" is six characters plus the terminator, within the eight-character buffer. The volume
  // is opened only to send the property query.
  std::swprintf(volume, 8, L"\\\\?\\%c:", static_cast<wchar_t>(driveLetter));
  HANDLE h = CreateFileW(volume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // Only the fixed part of the descriptor has room, so the bus type counts only when the returned
  // byte count reaches past the BusType field.
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                                  sizeof descriptor, &returned, nullptr);
  CloseHandle(h);
  return ok && returned >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof descriptor.BusType &&
         descriptor.BusType == BusTypeUsb;
}

}  // namespace quorvex
