#include "autostart/logic/launcher_logic.h"

#include "autostart/logic/autostart_names.h"

namespace quorvex::autostart {

std::u16string CLauncher::ProductFolder() {
  std::u16string folder = system_.LocalAppDataFolder() + kProductFolderName;
  system_.CreateFolder(folder);
  return folder;
}

void CLauncher::Run() {
  CreateStartLink();
  const int watcherStarted = LaunchAutoService();
  // The main program does not wait for a busy watcher.
  LaunchMainApp();
  if (watcherStarted == 0 && stopTimedOut_) ReplaceLateWatcher();
}

void CLauncher::CreateStartLink() {
  const std::u16string folder = ProductFolder();
  const std::u16string linkPath = folder + kStartLinkFile;
  const std::u16string copyPath = folder + kLauncherFile;
  if (system_.FileExists(linkPath)) system_.RemoveFile(linkPath);

  const std::u16string own = system_.OwnPath();
  std::u16string target = own;
  if (!own.empty() && system_.IsUsbVolume(own[0])) {
    // Run from the dongle: leave a copy that the shortcut still reaches once
    // the dongle is unplugged.
    system_.RemoveFile(copyPath);
    system_.SleepMs(kCopyDelayMs);
    system_.CopyFileOver(own, copyPath);
    target = copyPath;
  } else {
    // A copy that is this very launcher is in use and stays.
    system_.RemoveFile(copyPath);
  }
  system_.SaveShortcut(linkPath, target);
}

int CLauncher::ExtractAutoService() {
  autoServicePath_ = ProductFolder() + kAutoServiceFile;
  stopTimedOut_ = false;
  if (system_.FileExists(autoServicePath_)) {
    stopTimedOut_ = StopAutoService() == 0;
    system_.RemoveFile(autoServicePath_);
  }
  return system_.WriteResource(kAutoServiceResourceId, autoServicePath_) ? 1 : 0;
}

int CLauncher::StopAutoService() {
  if (!system_.OpenWatcherProcess()) return 1;
  system_.PostStopToWatcherWindow();
  const bool ended = system_.WaitWatcherExit(kStopWaitMs) || system_.WaitWatcherExit(kStopWaitMoreMs);
  system_.CloseWatcherProcess();
  return ended ? 1 : 0;
}

int CLauncher::SetAutoRunKey() {
  if (!system_.OpenRunKey()) return 0;
  int result = 1;
  // Exact comparison: a path that differs only in letter case is rewritten.
  if (system_.ReadRunValue() != autoServicePath_ && !system_.WriteRunValue(autoServicePath_)) result = 0;
  system_.CloseRunKey();
  return result;
}

int CLauncher::LaunchAutoService() {
  // A watcher that would not stop keeps its file: leave its Run value and let it run.
  if (ExtractAutoService() == 0) return 0;
  // One still running from another file would make the new one end at once,
  // and then end itself at the stop it reads late.
  if (stopTimedOut_) return 0;
  SetAutoRunKey();
  system_.ShellOpen(autoServicePath_);
  return 1;
}

int CLauncher::ReplaceLateWatcher() {
  // The stop is queued already: a watcher that reads its messages again ends.
  if (system_.OpenWatcherProcess()) {
    const bool ended = system_.WaitWatcherExit(kLateStopWaitMs);
    system_.CloseWatcherProcess();
    if (!ended) return 0;
  }
  stopTimedOut_ = false;
  system_.RemoveFile(autoServicePath_);
  if (!system_.WriteResource(kAutoServiceResourceId, autoServicePath_)) return 0;
  SetAutoRunKey();
  system_.ShellOpen(autoServicePath_);
  return 1;
}

int CLauncher::LaunchMainApp() {
  const std::u16string path = ProductFolder() + kMainAppFile;
  system_.RemoveFile(path);
  system_.WriteResource(kMainAppResourceId, path);
  system_.ShellOpen(path);
  return 1;
}

}  // namespace quorvex::autostart
