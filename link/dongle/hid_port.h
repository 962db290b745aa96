// The operating system's side of the dongle's HID link: listing HID
// interfaces, the two overlapped handles and their transfers. The Windows
// implementation sits in hid_port_win.cpp; elsewhere no dongle is ever found.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

struct HidInterfaceInfo {
  std::u16string path;
  bool attributesRead = false;  // false when the interface could not be opened or asked
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

enum class HidIo { kDone, kTimeout, kFailed, kClosed };

class HidPort {
 public:
  // Slots 0..7 carry a data package's reports; this one a command report.
  static constexpr int kCommandSlot = 8;
  static constexpr int kSlotCount = 9;

  virtual ~HidPort() = default;

  // The present HID interfaces, in the system's order, with their attributes.
  virtual std::vector<HidInterfaceInfo> Enumerate() = 0;

  // Opens the path for overlapped reading and for overlapped writing. False
  // leaves both closed: a half-done open closes what it opened.
  virtual bool Open(const std::u16string& path) = 0;
  virtual bool ReadOpen() const = 0;
  virtual bool WriteOpen() const = 0;
  // Safe from another thread while a transfer runs: the transfer ends failed
  // or closed, and the handle is released once, after its last use.
  virtual void CloseRead() = 0;
  virtual void CloseWrite() = 0;

  // Starts an overlapped write of one output report from `report`, which must
  // stay valid until FinishWrite of the same slot returns. A slot may carry
  // one write at a time. False when the write could not be started.
  virtual bool StartWrite(int slot, const std::uint8_t* report, std::size_t size) = 0;
  // Waits up to `timeoutMs` for the slot's write. On a time-out or failure the
  // write is cancelled and waited for before returning, so the slot and the
  // buffer are free again whatever the outcome.
  virtual HidIo FinishWrite(int slot, std::uint32_t timeoutMs, std::size_t* written) = 0;
  // One overlapped read of an input report, with the same cancel-and-wait on
  // a time-out.
  virtual HidIo Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) = 0;
};

// The platform's port (a new object each call).
std::unique_ptr<HidPort> CreateSystemHidPort();

// The ports of the program's own HID objects, the link's and the start-up
// probe's (a new object each call): the platform's, unless the program chose
// another source before their first use, as a test build does to put a
// simulated dongle there.
std::unique_ptr<HidPort> CreateProcessHidPort();
void SetProcessHidPortSource(std::function<std::unique_ptr<HidPort>()> source);

// Time for the link and the dongle thread, so that tests can run them on a
// fake clock.
class HidClock {
 public:
  virtual ~HidClock() = default;
  virtual std::uint32_t NowMs() = 0;  // wraps at 32 bits; take differences unsigned
  virtual void SleepMs(std::uint32_t ms) = 0;
  // A sleep that a stop cuts short: it ends early once `stop` is set and
  // WakeSleepers is called, so that a stopping thread is not waited for
  // through its pause. A clock that does not wait keeps the plain sleep.
  virtual void SleepUnless(std::uint32_t ms, const std::atomic<bool>& stop) {
    (void)stop;
    SleepMs(ms);
  }
  virtual void WakeSleepers() {}
};
HidClock& SystemHidClock();

}  // namespace quorvex
