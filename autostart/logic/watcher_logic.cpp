/*
 * The Windows dongle watcher's state machine. HandleDongleEvent takes a poll, arrival or removal
 * and decides whether the dongle is present; for a poll it scans drives C to Z for a record that
 * decodes and matches the hardware, keeping it in record_. It then runs either a start or an
 * absent pass and stores presence in preDeviceStatus_, so a start happens only when the dongle
 * goes from absent to present. A start raises callCounter_ toward kMaxStarts and clears
 * removeCounter_, and an absent pass does the reverse. A program from a volume is run only after
 * IsTrustedProgram and, for copies, after InstallCheckedCopy checks the staged copy again.
 */
#include "autostart/logic/watcher_logic.h"

#include <cctype>
#include <utility>

#include "autostart/logic/autostart_names.h"
#include "core/conn_config.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "quorvex/build_settings.h"

namespace quorvex::autostart {
namespace {

// Gives "X:" without a backslash; callers append "\\" or a file constant that starts with one.
std::u16string DriveRoot(char letter) { return std::u16string{static_cast<char16_t>(letter), u':'}; }

// Compares the last four characters with ".exe", folding only ASCII capitals, so "A.EXE" passes
// and "exe" fails on length.
bool HasExeExtension(const std::u16string& path) {
  static const char16_t kExe[] = u".exe";
  if (path.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char16_t c = path[path.size() - 4 + i];
    const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    if (lower != kExe[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<WatcherRecord> DecodeWatcherRecord(const std::vector<std::uint8_t>& file) {
  auto plain = DecryptConnConfigFile(file);
  if (!plain) return std::nullopt;
  // The record also carries the Wi-Fi key and the administrator password,
  // which the watcher never uses: read every 200 ms, they leave no trace.
  const auto fields = ParseConnConfigFields(plain->data(), plain->size());
  // The plain bytes are wiped before the parse result is checked, so they are wiped on a failed
  // parse too.
  SecureWipe(*plain);
  if (!fields) return std::nullopt;
  WatcherRecord r;
  r.serialNumber = fields->szSerialNumber;
  r.windowsExePath = fields->szWindowsExePath;
  r.macOSExePath = fields->szMacOSExePath;
  r.vid = fields->wVID;
  r.pid = fields->wPID;
  return r;
}

bool IsTransmitterDevice(std::uint32_t vendorId, std::uint32_t productId) {
  return vendorId == settings::TRANSMITTER_VID &&
         (productId == kPidTransmitterA || productId == kPidTransmitterC || productId == kPidTransmitterCA);
}

// Each file constant starts with a backslash, so productFolder_ is expected without a trailing
// one.
CDongleWatcher::CDongleWatcher(IWatcherSystem& system, IUsbStorage& storage, ICodeTrust& trust,
                               std::u16string productFolder)
    : system_(system), storage_(storage), trust_(trust), productFolder_(std::move(productFolder)) {
  launcherTargetPath_ = productFolder_ + kLauncherFile;
  mainAppPath_ = productFolder_ + kMainAppFile;
  startLinkPath_ = productFolder_ + kStartLinkFile;
  cursorImagePath_ = productFolder_ + kCursorImageFile;
  dongleProgramCopyPath_ = productFolder_ + kDongleProgramCopyFile;
}

// Puts ".new" before the last dot of the final component: "C:\\F\\Q.exe" gives "C:\\F\\Q.new.exe".
// In "C:\\a.b\\Q" the dot lies before the last slash, giving "C:\\a.b\\Q.new".
std::u16string CDongleWatcher::StagedCopyPath(const std::u16string& target) {
  const std::size_t dot = target.rfind(u'.');
  const std::size_t slash = target.rfind(u'\\');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return target + u".new";
  return target.substr(0, dot) + u".new" + target.substr(dot);
}

bool CDongleWatcher::InstallCheckedCopy(const std::u16string& source, const std::u16string& target) {
  const std::u16string staged = StagedCopyPath(target);
  if (!system_.CopyFileOver(source, staged)) {
    // The volume went away during the copy, or the copy cannot be written.
    system_.RemoveFile(staged);
    system_.Log("the copy did not complete: " + WideToUtf8(source));
    return false;
  }
  // The copy is what runs: it is what is checked.
  if (!IsTrustedProgram(staged)) {
    system_.RemoveFile(staged);
    return false;
  }
  // The rename is a single step, so `target` holds either its old contents or the checked copy.
  if (!system_.ReplaceFile(staged, target)) {
    system_.RemoveFile(staged);
    system_.Log("the copy cannot replace " + WideToUtf8(target));
    return false;
  }
  return true;
}

// The launcher counts as running only while its named mutex exists.
bool CDongleWatcher::IsLauncherRunning() { return system_.MutexExists(kLauncherMutex); }

// The tool program blocks every event, and the main program blocks all but removals. Setting -1
// means a dongle still present afterwards starts nothing until it has been seen absent once.
int CDongleWatcher::HandleDongleEvent(DongleEvent mode, std::uint16_t productId) {
  if (system_.MutexExists(kToolAppMutex)) {
    preDeviceStatus_ = -1;
    return 1;
  }
  if (mode != DongleEvent::kRemoval && system_.MutexExists(kMainAppMutex)) {
    preDeviceStatus_ = -1;
    return 1;
  }
  char drive = 0;
  // Arrival and removal leave drive at 0; only the poll branch of MakeStart reads it.
  bool present = mode == DongleEvent::kArrival;
  if (mode == DongleEvent::kPoll) {
    drive = FindUDiskDevice();
    present = drive != 0;
  }
  if (present) {
    // A start needs the absent-to-present edge, no running launcher and fewer than 3 starts since
    // the last absent pass. An abandoned start returns before preDeviceStatus_ is updated, so it
    // stays 0 and the next event tries again.
    if (preDeviceStatus_ == 0 && !IsLauncherRunning() && callCounter_ < kMaxStarts) {
      if (!MakeStart(mode, productId, drive)) return 0;
    }
  } else if ((preDeviceStatus_ == 1 || !IsLauncherRunning()) && removeCounter_ < kMaxAbsentPasses) {
    AbsentPass(mode);
  }
  preDeviceStatus_ = present ? 1 : 0;
  return 1;
}

bool CDongleWatcher::IsTrustedProgram(const std::u16string& path) {
  // The extension is checked first, so a file that is not a program never reaches trust_.Check.
  if (!HasExeExtension(path)) {
    system_.Log("not started, not a program file: " + WideToUtf8(path));
    return false;
  }
  const TrustVerdict verdict = trust_.Check(path);
  if (verdict != TrustVerdict::kTrusted) {
    system_.Log(std::string("not started, ") + TrustVerdictName(verdict) + ": " + WideToUtf8(path));
    return false;
  }
  return true;
}

bool CDongleWatcher::MakeStart(DongleEvent mode, std::uint16_t productId, char drive) {
  // The counters change before any wait or check, so an abandoned start still counts toward
  // kMaxStarts.
  removeCounter_ = 0;
  ++callCounter_;
  system_.SleepMs(kStartDelayMs);

  if (mode == DongleEvent::kPoll) {
    // The record's path is joined to the volume root as given.
    const std::u16string program =
        record_.windowsExePath.empty() ? u"Quorvex-windows.exe" : Utf8ToWide(record_.windowsExePath);
    volumeExecutablePath_ = DriveRoot(drive) + u"\\" + program;
    system_.SleepMs(kLaunchDelayMs);
    // The file on the volume can change between any check and the start:
    // what is started is a checked copy of it, as from the CD-ROM.
    if (IsTrustedProgram(volumeExecutablePath_) && InstallCheckedCopy(volumeExecutablePath_, dongleProgramCopyPath_)) {
      system_.ShellOpen(dongleProgramCopyPath_);
    }
    return true;
  }
  // Product ids A and CA carry the launcher on a CD-ROM volume.
  if (productId == kPidTransmitterA || productId == kPidTransmitterCA) {
    const std::uint64_t first = system_.NowMs();
    char cdrom = 0;
    // The CD-ROM volume of the dongle may take a moment to appear after its
    // HID interface.
    while ((cdrom = FindCdRomLauncherDrive()) == 0) {
      // Returning false here leaves preDeviceStatus_ at its old value, so the start is retried.
      if (system_.NowMs() - first > kCdRomSearchMs) return false;
    }
    const std::u16string source = DriveRoot(cdrom) + kLauncherFile;
    // An untrusted launcher on the CD ends the start as handled and leaves the installed copy
    // untouched.
    if (!IsTrustedProgram(source)) return true;
    // The old copy stays until a complete, checked one replaces it: the start
    // shortcut points at it.
    const bool installed = InstallCheckedCopy(source, launcherTargetPath_);
    system_.SleepMs(kLaunchDelayMs);
    // The start is tried in any case: a copy that failed leaves the one from
    // before, which is started when it still checks.
    if (installed || (system_.FileExists(launcherTargetPath_) && IsTrustedProgram(launcherTargetPath_))) {
      system_.ShellOpen(launcherTargetPath_);
    }
    return true;
  }
  // Every other arrival opens the start shortcut that the launcher writes.
  system_.ShellOpen(startLinkPath_);
  return true;
}

void CDongleWatcher::AbsentPass(DongleEvent mode) {
  // Clearing callCounter_ lets the next presence start again.
  callCounter_ = 0;
  system_.SleepMs(kAbsentDelayMs);
  // The main program is removed only on polls once removeCounter_ exceeds 5, i.e. from the seventh
  // pass on. The loop tries three removals with a 300 ms pause before the second and third.
  if (mode == DongleEvent::kPoll && removeCounter_ > kDeleteMainAfterPasses && system_.FileExists(mainAppPath_)) {
    for (int attempt = 0; attempt < 3 && !system_.RemoveFile(mainAppPath_); ++attempt) {
      if (attempt < 2) system_.SleepMs(kDeleteRetryMs);
    }
  }
  // The cursor image is removed on every pass.
  if (system_.FileExists(cursorImagePath_)) system_.RemoveFile(cursorImagePath_);
  ++removeCounter_;
}

char CDongleWatcher::FindUDiskDevice() {
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const DriveKind kind = storage_.KindOf(letter);
    if (kind != DriveKind::kRemovable && kind != DriveKind::kCdRom) continue;
    const std::string path = std::string(1, letter) + ":\\" + kConnConfigFileName;
    if (!storage_.FileExists(path)) continue;
    // A record that cannot be read hides the drives after it.
    if (ReadConfigFileInfo(path) != 0) return 0;
    // 0 is taken as a match of the ids and the serial number against the drive's device.
    if (CheckMatchHardwareInfo(storage_, letter, kind == DriveKind::kCdRom, record_.vid, record_.pid,
                               record_.serialNumber) == 0) {
      return letter;
    }
  }
  return 0;
}

int CDongleWatcher::ReadConfigFileInfo(const std::string& path) {
  // The read is limited to kConnConfigMaxFileSize.
  const auto file = storage_.ReadFile(path, kConnConfigMaxFileSize);
  if (!file) return -1;
  auto record = DecodeWatcherRecord(*file);
  if (!record) return -1;
  // record_ is replaced only on a good decode, so a bad file keeps the earlier record.
  record_ = std::move(*record);
  return 0;
}

char CDongleWatcher::FindCdRomLauncherDrive() {
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // The drive kind comes from storage_, but the launcher's existence is checked through system_.
    if (storage_.KindOf(letter) != DriveKind::kCdRom) continue;
    if (system_.FileExists(DriveRoot(letter) + kLauncherFile)) return letter;
  }
  return 0;
}

}  // namespace quorvex::autostart
