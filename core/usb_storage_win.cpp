/*
 * Answers the IUsbStorage questions with Win32: drive types from the root path, whole files within
 * a size limit, and device numbers from the storage device-number query. One query gives the
 * number of a volume and also of each present USB disk or CD-ROM interface. That shared number is
 * what lets CheckMatchHardwareInfo tie a drive letter to a USB device.
 */
#include <windows.h>
// windows.h first; initguid.h makes winioctl.h define the interface class GUIDs here.
#include <initguid.h>
#include <winioctl.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstdio>

#include "core/text.h"
#include "core/usb_storage.h"
#include "core/win_util.h"

namespace quorvex {
namespace {

std::optional<std::uint32_t> DeviceNumberOf(HANDLE h) {
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned, nullptr))
    return std::nullopt;
  return static_cast<std::uint32_t>(number.DeviceNumber);
}

class SystemStorage final : public IUsbStorage {
 public:
  DriveKind KindOf(char letter) override {
    // GetDriveTypeW needs the root with its trailing backslash; a letter with no volume comes back
    // as kNone.
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    switch (GetDriveTypeW(root)) {
      case DRIVE_REMOVABLE: return DriveKind::kRemovable;
      case DRIVE_FIXED: return DriveKind::kFixed;
      case DRIVE_CDROM: return DriveKind::kCdRom;
      case DRIVE_NO_ROOT_DIR:
      case DRIVE_UNKNOWN: return DriveKind::kNone;
      default: return DriveKind::kOther;
    }
  }

  bool FileExists(const std::string& path) override {
    // Any attributes count, so a folder of that name also exists here.
    return GetFileAttributesW(ToWString(AnsiToWide(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t maxBytes) override {
    HANDLE h = CreateFileW(ToWString(AnsiToWide(path)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    LARGE_INTEGER size{};
    // Files larger than maxBytes, or of negative size, give nothing and are not read. An empty
    // file gives an empty vector, and a short read gives nothing.
    if (GetFileSizeEx(h, &size) && size.QuadPart >= 0 && static_cast<unsigned long long>(size.QuadPart) <= maxBytes) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
      DWORD read = 0;
      if (bytes.empty() || (::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                            read == bytes.size())) {
        result = std::move(bytes);
      }
    }
    CloseHandle(h);
    return result;
  }

  std::optional<std::uint32_t> VolumeDeviceNumber(char letter) override {
    wchar_t volume[8];
    std::swprintf(volume, 8, L"\\\\?\\%c:", static_cast<wchar_t>(letter));
    HANDLE h = CreateFileW(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto number = DeviceNumberOf(h);
    CloseHandle(h);
    // A failed open gives nothing but a failed query gives 0, so callers can tell the two apart.
    return number.value_or(0);
  }

  std::vector<std::string> EnumUsbStorageInterfaces(bool cdrom) override {
    std::vector<std::string> entries;
    const GUID& cls = cdrom ? GUID_DEVINTERFACE_CDROM : GUID_DEVINTERFACE_DISK;
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return entries;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &iface); ++i) {
      DWORD needed = 0;
      // The first call only learns the detail size. cbSize is then set to the fixed structure
      // size, not the buffer size, as SetupAPI requires.
      SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &needed, nullptr);
      if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<unsigned char> buffer(needed);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, nullptr, &device)) continue;

      // The interface belongs to a disk or CD-ROM device, and its parent's id names the USB
      // vendor, product and serial; parents that are not USB are skipped.
      DEVINST parent = 0;
      wchar_t parentId[1040] = {};
      if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS ||
          CM_Get_Device_IDW(parent, parentId, 1040, 0) != CR_SUCCESS) {
        continue;
      }
      const std::string id = WideToAnsi(FromWString(parentId));
      if (!IsUsbDeviceId(id)) continue;

      // Opened with no read or write access, only to ask for its device number.
      HANDLE h = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      const auto number = DeviceNumberOf(h);
      CloseHandle(h);
      if (!number) continue;
      // The number sits directly before the id: device 2 under "USB\VID_1234&PID_ABCD\X9" gives
      // "2USB\VID_1234&PID_ABCD\X9".
      entries.push_back(std::to_string(*number) + id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return entries;
  }
};

}  // namespace

IUsbStorage& SystemUsbStorage() {
  // Never destroyed: a dongle-volume scan that the exit left behind, waiting
  // on a drive, may still be inside it while the statics go.
  static SystemStorage* const storage = new SystemStorage;
  return *storage;
}

}  // namespace quorvex
