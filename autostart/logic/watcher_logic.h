// The dongle watcher's decisions: the dongle state machine with its counters,
// the drive scan and record reading, what a start runs, and the clean-up while
// the dongle is away. Everything the system does goes through IWatcherSystem,
// the drives through IUsbStorage and signature checks through ICodeTrust, so
// the whole machine runs natively against fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/code_trust.h"
#include "core/usb_storage.h"

namespace quorvex::autostart {

class IWatcherSystem {
 public:
  virtual ~IWatcherSystem() = default;
  // Whether a named mutex exists; never creates one.
  virtual bool MutexExists(const std::u16string& name) = 0;
  virtual std::uint64_t NowMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  virtual bool FileExists(const std::u16string& path) = 0;
  virtual bool RemoveFile(const std::u16string& path) = 0;
  // Copies, overwriting the target; false unless the whole file was copied.
  virtual bool CopyFileOver(const std::u16string& from, const std::u16string& to) = 0;
  // Renames `from` over `to` in one step, replacing it.
  virtual bool ReplaceFile(const std::u16string& from, const std::u16string& to) = 0;
  // Opens the file with the shell, hidden, without waiting and without
  // keeping a handle.
  virtual void ShellOpen(const std::u16string& path) = 0;
  virtual void Log(const std::string& line) = 0;
};

enum class DongleEvent { kPoll = 0, kArrival = 1, kRemoval = 2 };

// What the watcher keeps of the last record it read.
struct WatcherRecord {
  std::string serialNumber;    // UTF-8, empty: not compared
  std::string windowsExePath;  // UTF-8, relative to the volume root; empty: none
  std::string macOSExePath;
  std::uint16_t vid = 0, pid = 0;
};

// The watcher's acceptance of a record file: 568 to 4096 bytes in whole AES
// blocks, format version 1 and a good checksum. Unlike the main program it
// takes a record whose receiver or network name is empty.
std::optional<WatcherRecord> DecodeWatcherRecord(const std::vector<std::uint8_t>& file);

// Whether a raw-input device is the transmitter dongle.
bool IsTransmitterDevice(std::uint32_t vendorId, std::uint32_t productId);

class CDongleWatcher {
 public:
  CDongleWatcher(IWatcherSystem& system, IUsbStorage& storage, ICodeTrust& trust, std::u16string productFolder);

  // 1 handled, 0 when a start was abandoned (no launcher found on a CD-ROM).
  int HandleDongleEvent(DongleEvent mode, std::uint16_t productId);

  // Letter of the dongle's storage volume, or 0.
  char FindUDiskDevice();
  // 0 when the record was read and kept, -1 otherwise.
  int ReadConfigFileInfo(const std::string& path);
  // First CD-ROM drive from C to Z whose root holds the launcher, or 0.
  char FindCdRomLauncherDrive();
  bool IsLauncherRunning();

  int PreDeviceStatus() const { return preDeviceStatus_; }
  int CallCounter() const { return callCounter_; }
  int RemoveCounter() const { return removeCounter_; }
  const WatcherRecord& Record() const { return record_; }
  const std::u16string& VolumeExecutablePath() const { return volumeExecutablePath_; }
  const std::u16string& LauncherTargetPath() const { return launcherTargetPath_; }
  // Where a copy is made before it is checked and put in place: the target's
  // name with ".new" before its extension.
  static std::u16string StagedCopyPath(const std::u16string& target);

  static constexpr int kMaxStarts = 3;
  static constexpr int kMaxAbsentPasses = 10;
  static constexpr int kDeleteMainAfterPasses = 5;
  static constexpr std::uint32_t kStartDelayMs = 1500, kLaunchDelayMs = 800, kAbsentDelayMs = 500,
                                 kDeleteRetryMs = 300, kCdRomSearchMs = 3000;

 private:
  // false when the start was abandoned.
  bool MakeStart(DongleEvent mode, std::uint16_t productId, char drive);
  void AbsentPass(DongleEvent mode);
  // Starts a program carried by a volume only when it is a signed program of
  // our publisher; says in the log why not.
  bool IsTrustedProgram(const std::u16string& path);
  // Copies a program from the dongle's media, which an outsider may change at
  // any time, to `target`: under another name first, checked there, then
  // renamed over `target`. A copy that did not complete or is refused leaves
  // `target` as it was. True when `target` is now the checked copy.
  bool InstallCheckedCopy(const std::u16string& source, const std::u16string& target);

  IWatcherSystem& system_;
  IUsbStorage& storage_;
  ICodeTrust& trust_;
  std::u16string productFolder_, launcherTargetPath_, mainAppPath_, startLinkPath_, cursorImagePath_,
      dongleProgramCopyPath_;
  std::u16string volumeExecutablePath_;
  WatcherRecord record_;
  int preDeviceStatus_ = 0;  // 0 absent, 1 present, -1 blocked by a running program
  int callCounter_ = 0;
  int removeCounter_ = 0;
};

}  // namespace quorvex::autostart
