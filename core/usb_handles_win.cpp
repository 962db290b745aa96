#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "core/usb_handles.h"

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
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectTypeInformation = 2;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr std::size_t kMaxListBytes = 256u * 1024 * 1024;

struct CountedString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};

using QuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using QueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

class SystemOwnHandles final : public IOwnHandles {
 public:
  SystemOwnHandles() {
    m_ntdll = LoadLibraryW(L"ntdll.dll");
    if (m_ntdll) {
      m_querySystem = reinterpret_cast<QuerySystemInformationFn>(
          reinterpret_cast<void*>(GetProcAddress(m_ntdll, "ZwQuerySystemInformation")));
      m_queryObject =
          reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_ntdll, "NtQueryObject")));
    }
  }
  ~SystemOwnHandles() override {
    if (m_ntdll) FreeLibrary(m_ntdll);
  }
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
      if (status == kStatusInfoLengthMismatch) buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 65536));
    }
    if (status < 0) return own;
    const auto* info = reinterpret_cast<const HandleInformationEx*>(buffer.data());
    const std::size_t capacity = (buffer.size() - offsetof(HandleInformationEx, Handles)) / sizeof(HandleEntryEx);
    const std::size_t n = std::min<std::size_t>(info->NumberOfHandles, capacity);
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
    const auto* name = reinterpret_cast<const CountedString*>(block);
    if (!name->Buffer || name->Length == 0) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(name->Buffer), name->Length / sizeof(wchar_t));
  }

  int FileType(HandleValue handle) override { return static_cast<int>(GetFileType(reinterpret_cast<HANDLE>(handle))); }

  std::u16string FinalPath(HandleValue handle) override {
    std::vector<wchar_t> path(2048, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(handle), path.data(), 2047, 0);
    if (n == 0 || n >= 2047) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(path.data()), n);
  }

  bool IsUsbVolume(char16_t driveLetter) override { return quorvex::IsUsbVolume(driveLetter); }

  void Close(HandleValue handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

 private:
  HMODULE m_ntdll = nullptr;
  QuerySystemInformationFn m_querySystem = nullptr;
  QueryObjectFn m_queryObject = nullptr;
};

}  // namespace

std::unique_ptr<IOwnHandles> CreateSystemOwnHandles() { return std::make_unique<SystemOwnHandles>(); }

int CloseFilesOnUsbDisk() {
  SystemOwnHandles handles;
  return CloseFilesOnUsbDisk(handles);
}

bool IsUsbVolume(char16_t driveLetter) {
  wchar_t volume[8];
  std::swprintf(volume, 8, L"\\\\?\\%c:", static_cast<wchar_t>(driveLetter));
  HANDLE h = CreateFileW(volume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                                  sizeof descriptor, &returned, nullptr);
  CloseHandle(h);
  return ok && returned >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof descriptor.BusType &&
         descriptor.BusType == BusTypeUsb;
}

}  // namespace quorvex
