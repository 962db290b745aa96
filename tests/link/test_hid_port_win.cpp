// The Windows HID port for real: the system's HID interfaces (which hold no
// transmitter here), and the overlapped transfers, cancels and closes over a
// named pipe that stands in for the device.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/win_util.h"
#include "link/dongle/hid_device.h"
#include "link/dongle/hid_manage.h"
#include "link/dongle/hid_port.h"
#include "link/net/device_cmd.h"

namespace quorvex {
namespace {

TEST(HidPortWin, EnumerationFindsNoTransmitter) {
  std::unique_ptr<HidPort> port = CreateSystemHidPort();
  const std::vector<HidInterfaceInfo> found = port->Enumerate();
  for (const HidInterfaceInfo& info : found) {
    EXPECT_FALSE(info.path.empty());
    EXPECT_FALSE(CHidDevice::MatchVidPid(info));
  }
  std::printf("HID interfaces listed: %zu\n", found.size());
  CHidDevice device(*port, SystemHidClock());
  EXPECT_FALSE(device.Open());
  EXPECT_EQ(device.GetDeviceStatus(), -1);
  EXPECT_FALSE(device.SendCmdToHIDDevice(HID_DATA_TYPE_STATUS));
  EXPECT_EQ(device.ErrorByte(), HID_ERROR_HANDLE_CLOSED);
  EXPECT_FALSE(port->Open(u"\\\\?\\hid#no_such_device#col01"));
  EXPECT_FALSE(port->ReadOpen());
  EXPECT_FALSE(port->WriteOpen());
}

// The dongle thread on the real port: no transmitter, so it only retries the
// open, queues nothing and stops cleanly.
class CountingPort final : public HidPort {
 public:
  std::unique_ptr<HidPort> real = CreateSystemHidPort();
  std::atomic<int> enumerations{0};
  std::vector<HidInterfaceInfo> Enumerate() override {
    ++enumerations;
    return real->Enumerate();
  }
  bool Open(const std::u16string& path) override { return real->Open(path); }
  bool ReadOpen() const override { return real->ReadOpen(); }
  bool WriteOpen() const override { return real->WriteOpen(); }
  void CloseRead() override { real->CloseRead(); }
  void CloseWrite() override { real->CloseWrite(); }
  bool StartWrite(int slot, const std::uint8_t* report, std::size_t size) override {
    return real->StartWrite(slot, report, size);
  }
  HidIo FinishWrite(int slot, std::uint32_t timeoutMs, std::size_t* written) override {
    return real->FinishWrite(slot, timeoutMs, written);
  }
  HidIo Read(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs, std::size_t* received) override {
    return real->Read(buffer, size, timeoutMs, received);
  }
};

TEST(HidPortWin, DongleThreadKeepsRetryingWithoutATransmitter) {
  CountingPort port;
  CHidDevice device(port, SystemHidClock());
  std::atomic<int> notices{0};
  CDeviceCmd cmd;
  cmd.SetNotifyCallback(
      [](std::uint32_t, const std::uint8_t*, std::size_t, void* user) {
        ++*static_cast<std::atomic<int>*>(user);
        return 0;
      },
      &notices);
  CHidManage manage(device, cmd, SystemHidClock());
  cmd.SetDongleLink(&manage);
  const auto started = std::chrono::steady_clock::now();
  cmd.Start();
  // It keeps looking, however slowly a loaded machine runs it...
  const auto deadline = started + std::chrono::seconds(20);
  while (port.enumerations.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto third = std::chrono::steady_clock::now() - started;
  ASSERT_GE(port.enumerations.load(), 3);
  // ...and no faster than one look every 200 ms: two pauses before the third.
  EXPECT_GE(third, std::chrono::milliseconds(350));
  EXPECT_EQ(cmd.m_bConnected.load(), 0);
  EXPECT_EQ(cmd.GetLocalIpString(), "");
  std::printf("third open attempt after %d ms\n",
              static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(third).count()));
  cmd.Stop();
  EXPECT_EQ(notices.load(), 0);
  EXPECT_EQ(cmd.PendingNotifications(), 0u);
}

// Two pipe instances: the port's read handle connects to one and its write
// handle to the other.
class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    name = L"\\\\.\\pipe\\quorvex-hid-" + std::to_wstring(::GetCurrentProcessId());
    for (HANDLE& h : server) {
      h = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 2,
                             4096, 4096, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    port = CreateSystemHidPort();
    ASSERT_TRUE(port->Open(FromWString(name)));
    ASSERT_TRUE(port->ReadOpen());
    ASSERT_TRUE(port->WriteOpen());
  }
  void TearDown() override {
    port.reset();
    for (HANDLE h : server) ::CloseHandle(h);
  }
  static DWORD Sync(HANDLE h, bool write, void* data, DWORD size) {
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    const BOOL ok = write ? ::WriteFile(h, data, size, nullptr, &ov) : ::ReadFile(h, data, size, nullptr, &ov);
    if (ok || ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0) ::CancelIoEx(h, &ov);
      ::GetOverlappedResult(h, &ov, &done, TRUE);
    }
    ::CloseHandle(ov.hEvent);
    return done;
  }
  // Sends a result report towards the port's read handle (both instances get
  // it; only the read side ever reads).
  void Answer(std::uint8_t tag) {
    std::vector<std::uint8_t> report(kHidResultReportSize, tag);
    for (HANDLE h : server) EXPECT_EQ(Sync(h, true, report.data(), static_cast<DWORD>(report.size())), 64u);
  }
  // The bytes the port wrote, from whichever instance holds them.
  std::vector<std::uint8_t> Written() {
    std::vector<std::uint8_t> all;
    for (HANDLE h : server) {
      DWORD avail = 0;
      if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) continue;
      std::vector<std::uint8_t> got(avail);
      got.resize(Sync(h, false, got.data(), avail));
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  }

  std::wstring name;
  HANDLE server[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::unique_ptr<HidPort> port;
};

TEST_F(PipeDevice, OverlappedWritesAndReads) {
  std::vector<std::uint8_t> reports(8 * kHidOutputReportSize);
  for (std::size_t i = 0; i < reports.size(); ++i) reports[i] = static_cast<std::uint8_t>(i / 2048 + i);
  std::vector<std::uint8_t> got;
  // Two reports at a time, so that the pipe's buffer never fills.
  for (int i = 0; i < 8; i += 2) {
    for (int k : {i, i + 1}) ASSERT_TRUE(port->StartWrite(k, &reports[static_cast<std::size_t>(k) * 2048], 2048));
    EXPECT_FALSE(port->StartWrite(i, &reports[0], 2048));  // one write per slot at a time
    for (int k : {i, i + 1}) {
      std::size_t written = 0;
      EXPECT_EQ(port->FinishWrite(k, 1500, &written), HidIo::kDone);
      EXPECT_EQ(written, 2048u);
    }
    const auto part = Written();
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, reports);

  Answer(0x01);
  std::uint8_t report[kHidResultReportSize] = {};
  std::size_t received = 0;
  ASSERT_EQ(port->Read(report, sizeof report, 3000, &received), HidIo::kDone);
  EXPECT_EQ(received, 64u);
  EXPECT_EQ(report[63], 0x01);
}

TEST_F(PipeDevice, TimedOutReadIsCancelledAndTheNextOneWorks) {
  std::uint8_t report[kHidResultReportSize] = {};
  std::size_t received = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->Read(report, sizeof report, 150, &received), HidIo::kTimeout);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(received, 0u);
  EXPECT_GE(took, std::chrono::milliseconds(140));
  // The cancelled read took nothing: the next answer arrives whole.
  Answer(0x5A);
  ASSERT_EQ(port->Read(report, sizeof report, 3000, &received), HidIo::kDone);
  EXPECT_EQ(received, 64u);
  EXPECT_EQ(report[0], 0x5A);
}

TEST_F(PipeDevice, StuckWritesTimeOutAndAreCancelled) {
  // Nobody reads the pipe: once its buffer is full, writes stay pending.
  std::vector<std::uint8_t> reports(8 * kHidOutputReportSize, 0x33);
  int timedOut = 0;
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(port->StartWrite(k, &reports[static_cast<std::size_t>(k) * 2048], 2048));
  for (int k = 0; k < 8; ++k) {
    std::size_t written = 99;
    const HidIo io = port->FinishWrite(k, 100, &written);
    if (io == HidIo::kTimeout) {
      ++timedOut;
      EXPECT_EQ(written, 0u);
    } else {
      EXPECT_EQ(io, HidIo::kDone);
    }
  }
  std::printf("writes timed out with a full pipe: %d of 8\n", timedOut);
  EXPECT_GT(timedOut, 0);
  // Every slot is free again.
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(port->StartWrite(k, &reports[0], 2048));
    std::size_t written = 0;
    port->FinishWrite(k, 0, &written);
  }
}

// A close from another thread ends a read wherever the read stands: before it
// took the handle, between taking it and starting the transfer (the close then
// has nothing to cancel yet), or while the transfer waits. Each round closes
// once the reader is about to read, each round a little later than the last,
// so that over the rounds the close lands in each of those places.
TEST_F(PipeDevice, CloseFromAnotherThreadEndsAReadWhereverItStands) {
  constexpr int kRounds = 24;
  // A read that the close did not end runs to its time-out: most of it is
  // left after the close, far more than any stall of a loaded machine.
  constexpr std::uint32_t kReadTimeoutMs = 20000;
  int closedBeforeRead = 0, cancelledInFlight = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      TearDown();
      SetUp();
      if (HasFatalFailure()) return;
    }
    std::mutex lock;
    std::condition_variable changed;
    bool reading = false;
    std::atomic<int> outcome{-1};
    std::thread reader([&] {
      std::uint8_t report[kHidResultReportSize];
      std::size_t received = 0;
      {
        std::lock_guard<std::mutex> g(lock);
        reading = true;
      }
      changed.notify_all();
      outcome = static_cast<int>(port->Read(report, sizeof report, kReadTimeoutMs, &received));
    });
    {
      std::unique_lock<std::mutex> g(lock);
      ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return reading; }));
    }
    // The sweep: round * 250 us after the reader set off (a spin, to stay finer
    // than the scheduler's sleeps).
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(250 * round)) {
    }
    const auto closing = std::chrono::steady_clock::now();
    port->CloseRead();
    EXPECT_FALSE(port->ReadOpen());
    reader.join();
    ASSERT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(kReadTimeoutMs / 2))
        << "round " << round;
    EXPECT_NE(outcome.load(), static_cast<int>(HidIo::kDone)) << "round " << round;
    if (outcome.load() == static_cast<int>(HidIo::kClosed)) {
      ++closedBeforeRead;
    } else {
      ++cancelledInFlight;
    }
    std::uint8_t report[kHidResultReportSize];
    std::size_t received = 0;
    EXPECT_EQ(port->Read(report, sizeof report, 100, &received), HidIo::kClosed);
    port->CloseRead();  // a second close does nothing
    port->CloseWrite();
    EXPECT_FALSE(port->StartWrite(0, report, sizeof report));
  }
  std::printf("closes before the read: %d, reads cancelled in flight: %d\n", closedBeforeRead, cancelledInFlight);
  EXPECT_GT(cancelledInFlight, 0);
}

}  // namespace
}  // namespace quorvex
