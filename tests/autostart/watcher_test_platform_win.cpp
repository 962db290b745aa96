// The watcher's test build: the program itself with the system's drives,
// files, shell and signature check, and the dongle's USB device simulated,
// chosen by environment variables the test sets:
//   QV_TEST_WATCHER_LOG  a file that gets the watcher's log lines and each start
//   QV_TEST_USB_VOLUME   "<drive letter>:<device number>": that drive's volume
//                        is USB storage device <device number>
//   QV_TEST_USB_DEVICE   "USB\VID_xxxx&PID_yyyy\<serial>": the USB device that
//                        storage device (and any CD-ROM drive) belongs to
//   QV_TEST_HID_DEVICE   "<handle>:<vendor id>:<product id>" (hex): the ids of
//                        the raw-input device handle the test posts
// Wine has no USB storage interfaces and sends no raw-input arrivals, so these
// stand in for the dongle; everything else is the program's own.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "autostart/win/autostart_win.h"
#include "autostart/win/watcher_platform.h"
#include "core/text.h"

namespace quorvex::autostart {
namespace {

std::string Env(const char* name) {
  char value[512] = {};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

class LoggingSystem final : public IWatcherSystem {
 public:
  bool MutexExists(const std::u16string& name) override { return m_system.MutexExists(name); }
  std::uint64_t NowMs() override { return m_system.NowMs(); }
  void SleepMs(std::uint32_t ms) override { m_system.SleepMs(ms); }
  bool FileExists(const std::u16string& path) override { return m_system.FileExists(path); }
  bool RemoveFile(const std::u16string& path) override { return m_system.RemoveFile(path); }
  bool CopyFileOver(const std::u16string& from, const std::u16string& to) override {
    return m_system.CopyFileOver(from, to);
  }
  bool ReplaceFile(const std::u16string& from, const std::u16string& to) override {
    return m_system.ReplaceFile(from, to);
  }
  void ShellOpen(const std::u16string& path) override {
    Write("open " + WideToUtf8(path));
    m_system.ShellOpen(path);
  }
  void Log(const std::string& line) override {
    Write(line);
    m_system.Log(line);
  }

 private:
  void Write(const std::string& line) {
    const std::string file = Env("QV_TEST_WATCHER_LOG");
    if (file.empty()) return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  CWatcherSystemWin m_system;
  std::mutex m_lock;
};

// The system's drives and files; the USB identity of the simulated dongle.
class SimulatedDongleStorage final : public IUsbStorage {
 public:
  SimulatedDongleStorage() : m_system(SystemUsbStorage()) {
    const std::string volume = Env("QV_TEST_USB_VOLUME");
    if (volume.size() > 2 && volume[1] == ':') {
      m_letter = volume[0];
      m_number = static_cast<std::uint32_t>(std::strtoul(volume.c_str() + 2, nullptr, 10));
    }
    m_device = Env("QV_TEST_USB_DEVICE");
  }
  DriveKind KindOf(char letter) override { return m_system.KindOf(letter); }
  bool FileExists(const std::string& path) override { return m_system.FileExists(path); }
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t maxBytes) override {
    return m_system.ReadFile(path, maxBytes);
  }
  std::optional<std::uint32_t> VolumeDeviceNumber(char letter) override {
    if (m_letter != 0 && letter == m_letter) return m_number;
    return m_system.VolumeDeviceNumber(letter);
  }
  std::vector<std::string> EnumUsbStorageInterfaces(bool cdrom) override {
    if (m_device.empty()) return m_system.EnumUsbStorageInterfaces(cdrom);
    return {std::to_string(cdrom ? 0 : m_number) + m_device};
  }

 private:
  IUsbStorage& m_system;
  char m_letter = 0;
  std::uint32_t m_number = 0;
  std::string m_device;
};

bool SimulatedDeviceIds(HANDLE device, std::uint32_t* vendorId, std::uint32_t* productId) {
  unsigned long long handle = 0;
  unsigned vid = 0, pid = 0;
  const std::string simulated = Env("QV_TEST_HID_DEVICE");
  if (std::sscanf(simulated.c_str(), "%llx:%x:%x", &handle, &vid, &pid) == 3 &&
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)) == device) {
    *vendorId = vid;
    *productId = pid;
    return true;
  }
  return RawInputDeviceIds(device, vendorId, productId);
}

}  // namespace

WatcherPlatform& GetWatcherPlatform() {
  static LoggingSystem system;
  static SimulatedDongleStorage storage;
  static WatcherPlatform platform{&system, &storage, SimulatedDeviceIds};
  return platform;
}

}  // namespace quorvex::autostart
