// The launcher's run: the start shortcut, replacing and registering the
// watcher, starting the main program. The system is reached through
// ILauncherSystem so that the decisions run natively against a fake.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex::autostart {

class ILauncherSystem {
 public:
  virtual ~ILauncherSystem() = default;
  virtual std::u16string LocalAppDataFolder() = 0;
  virtual void CreateFolder(const std::u16string& path) = 0;  // an existing one is fine
  virtual bool FileExists(const std::u16string& path) = 0;
  virtual bool RemoveFile(const std::u16string& path) = 0;
  virtual bool CopyFileOver(const std::u16string& from, const std::u16string& to) = 0;  // overwriting
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Full path of the running launcher.
  virtual std::u16string OwnPath() = 0;
  virtual bool IsUsbVolume(char16_t driveLetter) = 0;
  // Writes a shell link to `target` (no arguments, folder or icon); false when
  // the shell link object is not available.
  virtual bool SaveShortcut(const std::u16string& linkPath, const std::u16string& target) = 0;
  // Writes one of this program's RCDATA resources to a file; false when it
  // cannot (the file is in use, the resource is missing).
  virtual bool WriteResource(int resourceId, const std::u16string& path) = 0;

  // The running watcher of this session: found and opened to wait for it.
  virtual bool OpenWatcherProcess() = 0;
  // Posts the stop message to the watcher's window, when there is one.
  virtual void PostStopToWatcherWindow() = 0;
  virtual bool WaitWatcherExit(std::uint32_t ms) = 0;
  virtual void CloseWatcherProcess() = 0;

  // The per-user Run key.
  virtual bool OpenRunKey() = 0;
  // The Run value's text; empty when missing or not a text.
  virtual std::u16string ReadRunValue() = 0;
  virtual bool WriteRunValue(const std::u16string& text) = 0;
  virtual void CloseRunKey() = 0;

  // Opens the file with the shell, hidden, without waiting or keeping a handle.
  virtual void ShellOpen(const std::u16string& path) = 0;
};

class CLauncher {
 public:
  explicit CLauncher(ILauncherSystem& system) : system_(system) {}

  // Shortcut, watcher, main program, each whatever the one before gave; then
  // the watcher again when the running one was only too busy to stop in time.
  void Run();

  void CreateStartLink();
  int LaunchAutoService();
  int ExtractAutoService();
  int StopAutoService();
  int SetAutoRunKey();
  int LaunchMainApp();
  // After a stop that timed out: a watcher busy with a start handles the
  // queued stop late and ends. Once it has ended (within kLateStopWaitMs) its
  // file is replaced and the new watcher started, so that the user is never
  // left without one; a watcher still running then keeps its file and Run
  // value. 1 when the new watcher was started.
  int ReplaceLateWatcher();

  const std::u16string& AutoServicePath() const { return autoServicePath_; }

  static constexpr std::uint32_t kStopWaitMs = 1500, kStopWaitMoreMs = 1000, kCopyDelayMs = 50;
  // The watcher's longest spell without reading its messages: a start's
  // pauses (1.5 s and 0.8 s), its search for the CD-ROM volume (up to 3 s),
  // a copy of a program from the dongle and its signature checks.
  static constexpr std::uint32_t kLateStopWaitMs = 15000;

 private:
  std::u16string ProductFolder();

  ILauncherSystem& system_;
  std::u16string autoServicePath_;
  bool stopTimedOut_ = false;
};

}  // namespace quorvex::autostart
