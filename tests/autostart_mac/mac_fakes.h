// Fakes for the macOS watcher's seams: a clock that jumps to its next event,
// a USB bus whose devices attach at set times, the cancel notification, HID
// kinds, volume mounts, the launcher and the code signature.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "autostart/mac/platform.h"

namespace quorvex::macwatch::test {

using std::chrono::milliseconds;

// Time moves only while someone waits: a wait runs the events due before its
// deadline in order, then stops at the deadline.
class FakeClock : public IClock {
 public:
  milliseconds now{0};
  std::multimap<milliseconds, std::function<void()>> events;

  void At(milliseconds when, std::function<void()> fn) { events.emplace(when, std::move(fn)); }

  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable&, milliseconds timeout,
               const std::function<bool()>& done) override {
    const milliseconds deadline = now + timeout;
    while (!done()) {
      if (events.empty() || events.begin()->first > deadline) {
        now = deadline;
        return done();
      }
      auto fn = std::move(events.begin()->second);
      now = std::max(now, events.begin()->first);
      events.erase(events.begin());
      lock.unlock();  // the event takes the waiter's lock to signal it
      fn();
      lock.lock();
    }
    return true;
  }
};

class FakeUsbBus : public IUsbQuery, public IUsbArrivals {
 public:
  std::vector<UsbDeviceEntry> attached;
  std::map<std::uint32_t, std::vector<std::uint8_t>> descriptors;  // by location
  bool failStart = false;
  int starts = 0, stops = 0;
  std::vector<std::string> calls;  // "start", "stop", in order

  static std::vector<std::uint8_t> Descriptor(const std::string& serial) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * serial.size()), 3};
    for (char c : serial) {
      d.push_back(static_cast<std::uint8_t>(c));
      d.push_back(0);
    }
    return d;
  }
  void Attach(UsbDeviceEntry dev, const std::string& serial) {
    attached.push_back(dev);
    if (!serial.empty()) descriptors[dev.locationId] = Descriptor(serial);
    if (onDevice_) onDevice_(dev);
  }
  void AttachAt(FakeClock& clock, milliseconds when, UsbDeviceEntry dev, const std::string& serial) {
    clock.At(when, [this, dev, serial] { Attach(dev, serial); });
  }

  std::vector<UsbDeviceEntry> AttachedDevices() override { return attached; }
  std::vector<std::uint8_t> SerialStringDescriptor(std::uint32_t location) override {
    auto it = descriptors.find(location);
    return it == descriptors.end() ? std::vector<std::uint8_t>{} : it->second;
  }
  bool Start(std::function<void(const UsbDeviceEntry&)> onDevice) override {
    calls.push_back("start");
    if (failStart) return false;
    ++starts;
    onDevice_ = std::move(onDevice);
    for (const auto& dev : std::vector<UsbDeviceEntry>(attached)) onDevice_(dev);
    return true;
  }
  void Stop() override {
    calls.push_back("stop");
    ++stops;
    onDevice_ = nullptr;
  }

 private:
  std::function<void(const UsbDeviceEntry&)> onDevice_;
};

class FakeCancel : public ICancelSignal {
 public:
  int observes = 0, unobserves = 0;
  void Observe(std::function<void()> onCancel) override {
    ++observes;
    fn_ = std::move(onCancel);
  }
  void Unobserve() override {
    ++unobserves;
    fn_ = nullptr;
  }
  void Post() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

// Deliver on the main loop, as the system's sources do.
class FakeVolumes : public IVolumeEvents {
 public:
  explicit FakeVolumes(IMainLoop& loop) : loop_(loop) {}
  void Observe(Handler onMount) override { handler_ = std::move(onMount); }
  void Mount(const std::string& path, const std::string& name) {
    loop_.Post([this, path, name] {
      if (handler_) handler_(path, name);
    });
  }

 private:
  IMainLoop& loop_;
  Handler handler_;
};

class FakeHid : public IHidWatch {
 public:
  explicit FakeHid(IMainLoop& loop) : loop_(loop) {}
  std::set<std::uint16_t> present;           // product ids attached before the watch starts
  std::vector<std::uint16_t> watchedVendors;  // per Watch call
  std::vector<std::uint16_t> watchedProducts;

  bool Watch(std::uint16_t vid, std::uint16_t pid, std::function<void()> onArrival,
             std::function<void()> onRemoval) override {
    watchedVendors.push_back(vid);
    watchedProducts.push_back(pid);
    kinds_[pid] = {onArrival, onRemoval};
    if (present.count(pid)) loop_.Post(onArrival);
    return true;
  }
  void Arrive(std::uint16_t pid) {
    if (kinds_.count(pid)) loop_.Post(kinds_[pid].first);
  }
  void Remove(std::uint16_t pid) {
    if (kinds_.count(pid)) loop_.Post(kinds_[pid].second);
  }

 private:
  IMainLoop& loop_;
  std::map<std::uint16_t, std::pair<std::function<void()>, std::function<void()>>> kinds_;
};

class FakeLauncher : public ILauncher {
 public:
  std::vector<std::string> launched;
  bool Launch(const std::string& path) override {
    launched.push_back(path);
    return true;
  }
};

// A bundle is "signed" by a team when its Contents/team file names that team,
// so the signature travels with a copy.
class FakeSignature : public ICodeSignature {
 public:
  std::vector<std::string> checked;
  std::set<std::string> refused;  // paths whose check fails whatever they hold
  std::function<void(const std::string&)> afterCheck;  // e.g. the volume changing after a check
  bool IsSignedByTeam(const std::string& path, const std::string& teamId) override {
    checked.push_back(path);
    bool ok = false;
    if (!refused.count(path)) {
      std::ifstream in(path + "/Contents/team");
      std::string team;
      ok = in && std::getline(in, team) && team == teamId;
    }
    if (afterCheck) afterCheck(path);
    return ok;
  }
};

}  // namespace quorvex::macwatch::test
