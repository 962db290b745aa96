// The macOS dongle watcher: on a volume mount, checks the volume's record
// against the attached transmitter and copies the application it names into
// the user's product folder and launches it; on the arrival of a transmitter
// of the second kind launches the start link; on the removal of any
// transmitter deletes the main application's lock file. Nothing starts while
// the main application runs. Every handler runs on the main loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "autostart/mac/platform.h"
#include "autostart/mac/usb_device.h"

namespace quorvex::macwatch {

inline constexpr std::uint16_t PID_TRANSMITTER_A = 0x50;
inline constexpr std::uint16_t PID_TRANSMITTER_C = 0x51;
inline constexpr std::uint16_t PID_TRANSMITTER_CA = 0x53;
// Volumes of the maker's dongles carry this name prefix.
inline constexpr char kDongleVolumePrefix[] = "TandemCast";

struct WatcherPaths {
  std::string productFolder;  // ~/Library/Quorvex
  std::string lockFile;       // its ".AppRunning"
  std::string startLink;      // its "StartLinkQ8.lnk"
  std::string installedApp;   // its "Quorvex.app"
};
WatcherPaths PathsForHome(const std::string& homeFolder);

struct WatcherSystem {
  IVolumeEvents& volumes;
  IHidWatch& hid;
  ILauncher& launcher;
  ILockProbe& lockProbe;
  IFiles& files;
  ICodeSignature& signature;
};

class DongleWatcher {
 public:
  DongleWatcher(WatcherSystem system, UsbDevice& usbDevice, WatcherPaths paths, std::string teamId);

  // Observes mounts, then watches the three transmitter kinds.
  void Start();

  bool MainAppIsRunning();
  void LaunchStartLink();
  void NewDeviceMount(const std::string& mountPath, const std::string& volumeName);
  void OnHidDeviceArrivalC();
  void OnHidDeviceRemoval();

 private:
  // The resolved path of `source` when it may be copied and started: it lies
  // inside the volume, is an application bundle and carries our team's signature.
  std::optional<std::string> MayStart(const std::string& mountPath, const std::string& source);
  bool IsSigned(const std::string& path);

  WatcherSystem sys_;
  UsbDevice& usb_;
  WatcherPaths paths_;
  std::string teamId_;
};

}  // namespace quorvex::macwatch
