// The Windows side of the watcher and the launcher: the system as their
// decisions see it. Kept in a library so tests under Wine reach the same code
// the two programs run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "autostart/logic/launcher_logic.h"
#include "autostart/logic/watcher_logic.h"

namespace quorvex::autostart {

// Whether a named mutex exists, asked with synchronise access only; a mutex
// that exists but may not be opened by us still counts. Never creates one.
bool NamedMutexExists(const std::u16string& name);

// The user's local application-data folder; empty when the shell has none.
std::u16string LocalAppDataFolder();

// Opens a file with the shell's "open" verb, hidden, no parameters, without
// waiting and without keeping a process handle.
void ShellOpenHidden(const std::u16string& path, ULONG mask);

// The HID vendor and product id of a raw-input device, as the system says;
// false when it cannot say (a removed device, or not a HID).
bool RawInputDeviceIds(HANDLE device, std::uint32_t* vendorId, std::uint32_t* productId);

class CWatcherSystemWin final : public IWatcherSystem {
 public:
  bool MutexExists(const std::u16string& name) override { return NamedMutexExists(name); }
  std::uint64_t NowMs() override { return GetTickCount64(); }
  void SleepMs(std::uint32_t ms) override { Sleep(ms); }
  bool FileExists(const std::u16string& path) override;
  bool RemoveFile(const std::u16string& path) override;
  bool CopyFileOver(const std::u16string& from, const std::u16string& to) override;
  bool ReplaceFile(const std::u16string& from, const std::u16string& to) override;
  void ShellOpen(const std::u16string& path) override;
  // The watcher keeps no log file: lines go to an attached debugger.
  void Log(const std::string& line) override;
};

class CLauncherSystemWin final : public ILauncherSystem {
 public:
  ~CLauncherSystemWin() override;
  std::u16string LocalAppDataFolder() override { return autostart::LocalAppDataFolder(); }
  void CreateFolder(const std::u16string& path) override;
  bool FileExists(const std::u16string& path) override;
  bool RemoveFile(const std::u16string& path) override;
  bool CopyFileOver(const std::u16string& from, const std::u16string& to) override;
  void SleepMs(std::uint32_t ms) override { Sleep(ms); }
  std::u16string OwnPath() override;
  bool IsUsbVolume(char16_t driveLetter) override;
  bool SaveShortcut(const std::u16string& linkPath, const std::u16string& target) override;
  bool WriteResource(int resourceId, const std::u16string& path) override;
  bool OpenWatcherProcess() override;
  void PostStopToWatcherWindow() override;
  bool WaitWatcherExit(std::uint32_t ms) override;
  void CloseWatcherProcess() override;
  bool OpenRunKey() override;
  std::u16string ReadRunValue() override;
  bool WriteRunValue(const std::u16string& text) override;
  void CloseRunKey() override;
  void ShellOpen(const std::u16string& path) override;

 private:
  HANDLE watcherProcess_ = nullptr;
  HKEY runKey_ = nullptr;
};

}  // namespace quorvex::autostart
