/*
 * The macOS dongle watcher. Start registers a mount observer and HID watches for three transmitter
 * product ids. Only an arrival of C opens the start link, while a removal of any of the three
 * deletes the lock file. A mounted volume whose record matches, or whose name has the dongle
 * prefix, has its app bundle checked by MayStart, copied into the product folder and launched
 * after its signature is checked again.
 */
#include "autostart/mac/dongle_watcher.h"

#include <utility>

#include "quorvex/build_settings.h"

namespace quorvex::macwatch {
namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  // An empty tail always matches.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

WatcherPaths PathsForHome(const std::string& homeFolder) {
  WatcherPaths p;
  p.productFolder = homeFolder + "/Library/Quorvex";
  p.lockFile = p.productFolder + "/.AppRunning";
  p.startLink = p.productFolder + "/StartLinkQ8.lnk";
  p.installedApp = p.productFolder + "/Quorvex.app";
  return p;
}

DongleWatcher::DongleWatcher(WatcherSystem system, UsbDevice& usbDevice, WatcherPaths paths, std::string teamId)
    : sys_(system), usb_(usbDevice), paths_(std::move(paths)), teamId_(std::move(teamId)) {}

void DongleWatcher::Start() {
  sys_.volumes.Observe([this](const std::string& mountPath, const std::string& volumeName) {
    NewDeviceMount(mountPath, volumeName);
  });
  const auto vid = settings::TRANSMITTER_VID;
  sys_.hid.Watch(vid, PID_TRANSMITTER_C, [this] { OnHidDeviceArrivalC(); }, [this] { OnHidDeviceRemoval(); });
  // Arrivals of CA and A do nothing here; only their removals act.
  sys_.hid.Watch(vid, PID_TRANSMITTER_CA, [] {}, [this] { OnHidDeviceRemoval(); });
  sys_.hid.Watch(vid, PID_TRANSMITTER_A, [] {}, [this] { OnHidDeviceRemoval(); });
}

// The main program counts as running while its lock file is held, not merely while the file
// exists.
bool DongleWatcher::MainAppIsRunning() { return sys_.lockProbe.IsLocked(paths_.lockFile); }

void DongleWatcher::LaunchStartLink() { sys_.launcher.Launch(paths_.startLink); }

void DongleWatcher::OnHidDeviceArrivalC() {
  if (!MainAppIsRunning()) LaunchStartLink();
}

void DongleWatcher::OnHidDeviceRemoval() {
  if (sys_.files.Exists(paths_.lockFile)) sys_.files.RemoveAll(paths_.lockFile);
}

bool DongleWatcher::IsSigned(const std::string& path) { return sys_.signature.IsSignedByTeam(path, teamId_); }

std::optional<std::string> DongleWatcher::MayStart(const std::string& mountPath, const std::string& source) {
  // Resolved, so neither ".." in the record's path nor a link on the volume
  // leads outside it.
  const auto volume = sys_.files.RealPath(mountPath);
  const auto app = sys_.files.RealPath(source);
  if (!volume || !app) return std::nullopt;
  // With the trailing slash, "/Volumes/Q8" cannot match "/Volumes/Q80/x". The path must also be
  // longer than the root, so the volume itself is refused.
  const std::string root = EndsWith(*volume, "/") ? *volume : *volume + "/";
  if (app->size() <= root.size() || app->compare(0, root.size(), root) != 0) return std::nullopt;
  if (!EndsWith(*app, ".app") || !IsSigned(*app)) return std::nullopt;
  return app;
}

void DongleWatcher::NewDeviceMount(const std::string& mountPath, const std::string& volumeName) {
  if (MainAppIsRunning()) return;
  if (mountPath.empty()) return;

  const bool recordMatches = usb_.FindConfigFile(mountPath);
  std::string name = "Quorvex.app";
  // Without a matching record the default "Quorvex.app" is used, and only on a volume whose name
  // has the dongle prefix.
  if (recordMatches) name = usb_.strMacOSExePath().empty() ? "Quorvex-macOS.app" : usb_.strMacOSExePath();
  // sizeof minus one leaves out the terminator; a shorter name compares unequal.
  const bool dongleVolume = volumeName.compare(0, sizeof kDongleVolumePrefix - 1, kDongleVolumePrefix) == 0;
  if (!recordMatches && !dongleVolume) return;

  const std::string named = mountPath + "/" + name;
  if (!sys_.files.Exists(named)) return;
  const auto source = MayStart(mountPath, named);
  if (!source) return;

  // Errors here are not reported: the next mount tries again.
  sys_.files.CreateDirectories(paths_.productFolder);
  // The installed copy is removed before copying, so a failed copy leaves none and the volume's
  // bundle is launched instead after a fresh signature check.
  sys_.files.RemoveAll(paths_.installedApp);
  if (sys_.files.CopyAll(*source, paths_.installedApp)) {
    // The copy is what starts, so it is checked too (the volume may have changed meanwhile).
    if (IsSigned(paths_.installedApp)) sys_.launcher.Launch(paths_.installedApp);
  } else if (IsSigned(*source)) {
    // Started from the volume, which may have changed since its first check.
    sys_.launcher.Launch(*source);
  }
}

}  // namespace quorvex::macwatch
