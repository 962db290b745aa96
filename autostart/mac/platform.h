// What the macOS dongle watcher needs from the system, as small interfaces.
// The watcher's logic is portable; the Apple adapter implements these with
// Foundation, AppKit and IOKit, Linux implements the natural ones (main loop,
// files, lock probe) and tests fake the rest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::macwatch {

// The thread that runs every handler of the watcher.
class IMainLoop {
 public:
  virtual ~IMainLoop() = default;
  // Any thread: run `task` on the loop's thread, in posting order.
  virtual void Post(std::function<void()> task) = 0;
  // Any thread: run `task` on the loop's thread once `delay` has passed.
  virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void Run() = 0;
  // Any thread: Run returns after the task in progress.
  virtual void Quit() = 0;
};

// Volume mounts, delivered on the main loop with the volume's mount path and name.
class IVolumeEvents {
 public:
  virtual ~IVolumeEvents() = default;
  using Handler = std::function<void(const std::string& mountPath, const std::string& volumeName)>;
  virtual void Observe(Handler onMount) = 0;
};

// Arrival and removal of the HID interface of one USB device kind, delivered
// on the main loop. Devices attached when the watch starts count as arrivals.
class IHidWatch {
 public:
  virtual ~IHidWatch() = default;
  virtual bool Watch(std::uint16_t vendorId, std::uint16_t productId, std::function<void()> onArrival,
                     std::function<void()> onRemoval) = 0;
};

// Starts an application or document by path, without waiting for it.
class ILauncher {
 public:
  virtual ~ILauncher() = default;
  virtual bool Launch(const std::string& path) = 0;
};

// Whether another process holds a lock on a file.
class ILockProbe {
 public:
  virtual ~ILockProbe() = default;
  virtual bool IsLocked(const std::string& path) = 0;
};

class IFiles {
 public:
  virtual ~IFiles() = default;
  virtual bool Exists(const std::string& path) = 0;
  // The whole file; nothing when it is missing, unreadable, larger than
  // maxBytes or not a regular file (a link to one is followed).
  virtual std::optional<std::vector<std::uint8_t>> Read(const std::string& path, std::size_t maxBytes) = 0;
  // The absolute path with ".", ".." and symbolic links resolved; nothing when it does not exist.
  virtual std::optional<std::string> RealPath(const std::string& path) = 0;
  virtual bool CreateDirectories(const std::string& path) = 0;
  // A file, or a folder with everything in it.
  virtual bool RemoveAll(const std::string& path) = 0;
  // A file, or a folder with everything in it (links stay links).
  virtual bool CopyAll(const std::string& from, const std::string& to) = 0;
};

// Whether an application carries a valid code signature of the given team.
class ICodeSignature {
 public:
  virtual ~ICodeSignature() = default;
  virtual bool IsSignedByTeam(const std::string& path, const std::string& teamId) = 0;
};

// One USB device as the device query sees it.
struct UsbDeviceEntry {
  std::uint32_t locationId = 0;
  std::uint16_t vendorId = 0, productId = 0;
};

// The USB devices attached right now.
class IUsbQuery {
 public:
  virtual ~IUsbQuery() = default;
  virtual std::vector<UsbDeviceEntry> AttachedDevices() = 0;
  // The bytes received for the serial-number string descriptor of the device
  // at this location (language 0x0409); empty when it has none or it cannot be read.
  virtual std::vector<std::uint8_t> SerialStringDescriptor(std::uint32_t locationId) = 0;
};

// Matching notifications for every USB device, on a thread of the platform's.
class IUsbArrivals {
 public:
  virtual ~IUsbArrivals() = default;
  // Calls onDevice (on the watch thread) for each device attached now and each
  // one attached later. Returns once the watch runs; false when it cannot be set up.
  virtual bool Start(std::function<void(const UsbDeviceEntry&)> onDevice) = 0;
  // Returns once the watch thread has ended; no call to onDevice after that.
  virtual void Stop() = 0;
};

// The notification that ends a pending USB wait early.
class ICancelSignal {
 public:
  virtual ~ICancelSignal() = default;
  // Observing once this returns; onCancel may run on any thread.
  virtual void Observe(std::function<void()> onCancel) = 0;
  // No call to onCancel once this returns.
  virtual void Unobserve() = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  // Waits, with `lock` held on entry and exit, until `done` holds (checked
  // under the lock whenever `cv` is notified) or `timeout` has passed.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::chrono::milliseconds timeout, const std::function<bool()>& done) = 0;
};

// The steady clock of the machine.
class SteadyClock : public IClock {
 public:
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds timeout,
               const std::function<bool()>& done) override {
    return cv.wait_for(lock, timeout, done);
  }
};

}  // namespace quorvex::macwatch
