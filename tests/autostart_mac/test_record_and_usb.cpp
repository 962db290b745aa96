/*
 * Tests how the macOS side decodes the encrypted dongle record, clamps its serial and path fields
 * and reads a serial from a raw USB string descriptor. It also tests how UsbDevice decides whether
 * a device with the record's ids and serial is attached. The record tests build a default record
 * with RecordBytes, change it, seal it and encrypt it to a chosen file size, then compare the
 * Windows and macOS decoders on the same bytes. The device tests run UsbDevice and
 * WaitForUsbDeviceMatch over a fake bus, cancel signal and clock, so arrival times and the point
 * where a wait ends are exact milliseconds. The last test uses real threads and the steady clock
 * instead, to check how arrivals and cancels from other threads are handed over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "autostart/mac/dongle_record.h"
#include "autostart/mac/usb_device.h"
#include "mac_fakes.h"
#include "support/dongle_fixture.h"

namespace quorvex::macwatch {
namespace {

using quorvex::test::RecordBytes;
using std::chrono::milliseconds;
using test::FakeCancel;
using test::FakeClock;
using test::FakeUsbBus;
namespace f = conn_config;

// The default RecordBytes decodes to these vendor and product ids, as SharedRecordTable checks.
// kLoc is the location where the device cases attach the dongle.
constexpr std::uint16_t kVid = 0x1209, kPid = 0x0051;
constexpr std::uint32_t kLoc = 0x14100000;

// The same files the Windows reader is tested with; the macOS reader asks only
// for the version and the checksum, so the identity and Wi-Fi names may be empty.
TEST(MacDongleRecord, SharedRecordTable) {
  // Each case edits a default record and seals it or not. The bad-checksum case shows that an
  // unsealed record fails. The record is then encrypted to fileSize bytes, and windowsOk and macOk
  // give the verdict each decoder must return.
  struct Case {
    const char* what;
    std::function<void(RecordBytes&)> change;
    std::size_t fileSize;
    bool seal;
    bool windowsOk, macOk;
  } cases[] = {
      {"good record", [](RecordBytes&) {}, 576, true, true, true},
      {"bad checksum", [](RecordBytes&) {}, 576, false, false, false},
      {"format version 2", [](RecordBytes& r) { r.U16(f::kFormatVersion, 2); }, 576, true, false, false},
      {"empty receiver name", [](RecordBytes& r) { r.Text(f::kReceiverName, f::kReceiverNameLen, "", 2); }, 576, true,
       false, true},
      {"empty Wi-Fi name", [](RecordBytes& r) { r.Text(f::kWifiSsid, f::kWifiSsidLen, "", 2); }, 576, true, false,
       true},
      {"file of 568 bytes: not whole blocks", [](RecordBytes&) {}, 568, true, false, false},
      {"file shorter than the record", [](RecordBytes&) {}, 560, true, false, false},
      {"file longer than 4096 bytes", [](RecordBytes&) {}, 4112, true, false, false},
      {"largest file", [](RecordBytes&) {}, 4096, true, true, true},
  };
  // The empty-name cases split the readers: the Windows decoder refuses them, while the macOS
  // decoder still accepts because it checks only the version and the checksum.
  for (auto& c : cases) {
    RecordBytes rec;
    c.change(rec);
    if (c.seal) rec.Seal();
    const auto file = rec.Encrypt(c.fileSize);
    EXPECT_EQ(DecodeConnConfigFile(file).has_value(), c.windowsOk) << c.what;
    const auto mac = DecodeMacDongleFile(file);
    ASSERT_EQ(mac.has_value(), c.macOk) << c.what;
    if (mac) {
      EXPECT_EQ(mac->vendorId, kVid) << c.what;
      EXPECT_EQ(mac->productId, kPid) << c.what;
      EXPECT_EQ(mac->serialNumber, "SN0042") << c.what;
    }
  }
  // The record is sealed correctly but encrypted with a key other than the default, so only the
  // key differs and the macOS decoder must refuse it.
  RecordBytes wrongKey;
  EXPECT_FALSE(DecodeMacDongleFile(wrongKey.Seal().Encrypt(576, "0123456789abcdef0123456789abcdef")));
}

// Writes one field, optionally overrides its length byte and checks what ParseMacDongleRecord
// keeps. For the path, length 0 and length 255 both mean no path. For the serial, only 0 means
// none: 255 and 200 are clamped to the field's 64 bytes, so the 'y' fill in the next slot never
// shows.
TEST(MacDongleRecord, MacRulesForSerialAndPath) {
  struct Case {
    const char* what;
    std::size_t slot, lenAt;
    std::string text;
    int lengthByte;
    std::string expected;
    // Pointer to the member each case checks, so one loop covers both the path and the serial
    // fields.
    std::string MacDongleRecord::*field;
  } cases[] = {
      {"path named", f::kMacOSExePath, f::kMacOSExePathLen, "Mac/Quorvex.app", -1, "Mac/Quorvex.app",
       &MacDongleRecord::macOSExePath},
      {"path length 255: none", f::kMacOSExePath, f::kMacOSExePathLen, "Mac/Quorvex.app", 255, "",
       &MacDongleRecord::macOSExePath},
      {"path length 0: none", f::kMacOSExePath, f::kMacOSExePathLen, "Mac/Quorvex.app", 0, "",
       &MacDongleRecord::macOSExePath},
      {"path length beyond its slot", f::kMacOSExePath, f::kMacOSExePathLen, std::string(64, 'p'), 200,
       std::string(64, 'p'), &MacDongleRecord::macOSExePath},
      {"serial length 0: none", f::kSerialNumber, f::kSerialNumberLen, "SN0042", 0, "",
       &MacDongleRecord::serialNumber},
      {"serial length 255 is a length", f::kSerialNumber, f::kSerialNumberLen, std::string(64, 's'), 255,
       std::string(64, 's'), &MacDongleRecord::serialNumber},
      {"serial shorter than its length", f::kSerialNumber, f::kSerialNumberLen, "SN1", 40, "SN1",
       &MacDongleRecord::serialNumber},
  };
  for (const auto& c : cases) {
    RecordBytes rec;
    rec.Text(c.slot, c.lenAt, c.text, 1);
    // The next slot full of text, so an unclamped read would show it.
    if (c.slot + 64 < f::kVID) std::memset(&rec.b[c.slot + 64], 'y', 64);
    // -1 keeps the length byte that Text wrote. Any other value overwrites it before Seal, so the
    // checksum still covers the change and the parse only fails when the length rule refuses it.
    if (c.lengthByte >= 0) rec.b[c.lenAt] = static_cast<std::uint8_t>(c.lengthByte);
    // Exactly the record's bytes, so ASan sees a read past them.
    rec.Seal();
    const auto r = ParseMacDongleRecord(rec.b.data(), rec.b.size());
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ((*r).*c.field, c.expected) << c.what;
  }
  RecordBytes shortRecord;
  shortRecord.Seal();
  // A buffer one byte shorter than kConnConfigRecordSize is refused even though every byte it has
  // belongs to a sealed record.
  EXPECT_FALSE(ParseMacDongleRecord(shortRecord.b.data(), kConnConfigRecordSize - 1));
}

// The serial is taken from the low byte of each two-byte unit after the two-byte head. It stops at
// a zero unit and at the smaller of the head's length and the bytes received. For example,
// {5,3,'A',0,'B'} gives one whole unit, "A", and drops the odd 'B'. A type byte other than 3, or
// fewer than 4 bytes, gives an empty string.
TEST(UsbStringDescriptor, SerialIsBoundedByWhatArrived) {
  // An identity lambda, so that braced byte lists in the table become vectors.
  auto bytes = [](std::vector<std::uint8_t> v) { return v; };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> descriptor;
    std::string expected;
  } cases[] = {
      {"plain", FakeUsbBus::Descriptor("SN0042"), "SN0042"},
      {"low byte of each unit", bytes({8, 3, 'A', 0x04, 'B', 0x01, 'C', 0}), "ABC"},
      {"head claims more than arrived", bytes({64, 3, 'A', 0, 'B', 0}), "AB"},
      {"head claims less than arrived", bytes({4, 3, 'A', 0, 'B', 0}), "A"},
      {"odd byte at the end dropped", bytes({5, 3, 'A', 0, 'B'}), "A"},
      {"zero unit ends it", bytes({8, 3, 'A', 0, 0, 0, 'B', 0}), "A"},
      {"not a string descriptor", bytes({6, 1, 'A', 0, 'B', 0}), ""},
      {"head only", bytes({2, 3}), ""},
      {"one byte", bytes({2}), ""},
      {"nothing", bytes({}), ""},
  };
  for (const auto& c : cases) {
    // Exactly the bytes received, on the heap, so ASan sees an overread.
    const std::vector<std::uint8_t> exact(c.descriptor);
    EXPECT_EQ(SerialFromStringDescriptor(exact), c.expected) << c.what;
  }
  // The longest descriptor holds 126 units; more bytes received change nothing.
  std::vector<std::uint8_t> huge{255, 3};
  // The head claims 255 bytes, which leaves 253 after the head, or 126 whole units. The remaining
  // 598 'z' bytes therefore add nothing beyond 126 characters.
  huge.resize(600, 'z');
  EXPECT_EQ(SerialFromStringDescriptor(huge), std::string(126, 'z'));
}

// The dongle check of UsbDevice over a fake bus and clock.
struct MatchCase {
  const char* what;
  // The serial written into the record. An empty serial matches a device with the right ids
  // whatever serial that device has.
  std::string recordSerial;
  std::vector<std::pair<UsbDeviceEntry, std::string>> present;                 // at the check
  std::vector<std::tuple<int, UsbDeviceEntry, std::string>> attachLater;     // ms, device, serial
  int cancelAtMs;  // -1: never
  // The expected result of FindConfigFile on /Volumes/DONGLE.
  bool matches;
  int clockAfterMs;  // where the fake clock stands when the check returned
};

// Parameterised over the MatchCase table instantiated below.
class CheckMatchTable : public ::testing::TestWithParam<MatchCase> {};

// Serves the same in-memory bytes for every path. Read refuses an empty file or one larger than
// max, and every other call succeeds, so only the record bytes vary between cases.
class RecordFiles : public IFiles {
 public:
  std::vector<std::uint8_t> file;
  bool Exists(const std::string&) override { return true; }
  std::optional<std::vector<std::uint8_t>> Read(const std::string&, std::size_t max) override {
    if (file.empty() || file.size() > max) return std::nullopt;
    return file;
  }
  std::optional<std::string> RealPath(const std::string& p) override { return p; }
  bool CreateDirectories(const std::string&) override { return true; }
  bool RemoveAll(const std::string&) override { return true; }
  bool CopyAll(const std::string&, const std::string&) override { return true; }
};

// Seeds the fake bus with the devices present at the start and the timed arrivals, and schedules
// the cancel. It then checks the verdict, the derived config path, the time where the fake clock
// stopped, and that the watch and the cancel observer were each set up and torn down exactly once.
TEST_P(CheckMatchTable, Rule) {
  const MatchCase& c = GetParam();
  RecordBytes rec;
  rec.Text(f::kSerialNumber, f::kSerialNumberLen, c.recordSerial, 1);
  RecordFiles files;
  files.file = rec.Seal().Encrypt();
  FakeUsbBus bus;
  FakeCancel cancel;
  FakeClock clock;
  for (const auto& [dev, serial] : c.present) bus.Attach(dev, serial);
  for (const auto& [ms, dev, serial] : c.attachLater) bus.AttachAt(clock, milliseconds(ms), dev, serial);
  // The cancel fires from the fake clock when it reaches cancelAtMs, so the time at which the wait
  // ends is exact.
  if (c.cancelAtMs >= 0) clock.At(milliseconds(c.cancelAtMs), [&] { cancel.Post(); });

  UsbDevice usb(files, bus, bus, cancel, clock);
  EXPECT_EQ(usb.FindConfigFile("/Volumes/DONGLE"), c.matches);
  EXPECT_EQ(usb.strConfigPath(), "/Volumes/DONGLE/.ConnConfig");
  // Cases with no device that has the ids stop at 2000 ms, the wait limit. A device with the ids,
  // or a cancel, stops the clock at its own time, even when the serial compared afterwards does
  // not match (the OTHER case at 300 ms).
  EXPECT_EQ(clock.now.count(), c.clockAfterMs);
  // Every wait hands over cleanly: watch started and stopped once, the cancel
  // observer removed before the watch stops.
  EXPECT_EQ(bus.starts, 1);
  EXPECT_EQ(bus.stops, 1);
  EXPECT_EQ(cancel.observes, 1);
  EXPECT_EQ(cancel.unobserves, 1);
}

// A location with bit 31 set must be reported like any other location; the table expects it to
// match.
const UsbDeviceEntry kDongle{kLoc, kVid, kPid};
const UsbDeviceEntry kTopBit{0x80000001u, kVid, kPid};
// Each of these differs from the dongle in only one id, so a match needs both the vendor and the
// product id.
const UsbDeviceEntry kOtherPid{0x14200000, kVid, 0x0052};
const UsbDeviceEntry kOtherVid{0x14300000, 0x05AC, kPid};

// Present devices decide at time 0. A dongle attached at 1900 ms is found, one at 2100 ms falls
// after the limit, and other ids arriving first do not end the wait. Cases are named by index
// because gtest parameter names may not contain the spaces in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    MacDongle, CheckMatchTable,
    ::testing::Values(
        MatchCase{"present with the record's serial", "SN0042", {{kDongle, "SN0042"}}, {}, -1, true, 0},
        MatchCase{"present with another serial", "SN0042", {{kDongle, "SN9999"}}, {}, -1, false, 0},
        MatchCase{"serial compared exactly", "SN0042", {{kDongle, "sn0042"}}, {}, -1, false, 0},
        MatchCase{"empty record serial matches any device with the ids", "", {{kDongle, "ANY"}}, {}, -1, true, 0},
        MatchCase{"unreadable device serial matches", "SN0042", {{kDongle, ""}}, {}, -1, true, 0},
        MatchCase{"location with its top bit set counts", "SN0042", {{kTopBit, "SN0042"}}, {}, -1, true, 0},
        MatchCase{"only other ids attached", "", {{kOtherPid, "SN0042"}, {kOtherVid, "SN0042"}}, {}, -1, false, 2000},
        MatchCase{"attached at 1900 ms", "SN0042", {}, {{1900, kDongle, "SN0042"}}, -1, true, 1900},
        MatchCase{"attached at 2100 ms", "SN0042", {}, {{2100, kDongle, "SN0042"}}, -1, false, 2000},
        MatchCase{"attached late with another serial", "SN0042", {}, {{300, kDongle, "OTHER"}}, -1, false, 300},
        MatchCase{"other ids attach, then the dongle", "", {}, {{100, kOtherPid, ""}, {700, kDongle, ""}}, -1, true,
                  700},
        MatchCase{"cancel ends the wait early", "", {}, {{1500, kDongle, ""}}, 400, false, 400}),
    [](const ::testing::TestParamInfo<MatchCase>& p) { return "case" + std::to_string(p.index); });

TEST(UsbDevice, SerialIsReadAtTheFoundLocation) {
  // Two devices with the dongle's ids: the serial compared is the one of the
  // device the wait found, not of whichever the query lists first.
  RecordBytes rec;
  RecordFiles files;
  files.file = rec.Seal().Encrypt();
  FakeUsbBus bus;
  FakeCancel cancel;
  FakeClock clock;
  const UsbDeviceEntry first{0x1000, kVid, kPid}, second{0x2000, kVid, kPid};
  bus.Attach(first, "SN0042");
  bus.Attach(second, "OTHER");
  // The serial is chosen by location as well as by ids. With the product id changed, no device
  // qualifies and the result is empty.
  EXPECT_EQ(GetUsbDeviceSerialNumber(bus, kVid, kPid, 0x2000), "OTHER");
  EXPECT_EQ(GetUsbDeviceSerialNumber(bus, kVid, kPid, 0x1000), "SN0042");
  EXPECT_EQ(GetUsbDeviceSerialNumber(bus, kVid, 0x52, 0x1000), "");
  UsbDevice usb(files, bus, bus, cancel, clock);
  // Succeeds with both devices attached, although only the device at 0x1000 has the default serial
  // SN0042.
  EXPECT_TRUE(usb.FindConfigFile("/Volumes/D"));
}

// After one good read, a file that fails its checksum or cannot be read still makes
// ReadConfigFileInfo return 1 here. The ids, serial and path from the good read stay in place.
TEST(UsbDevice, FailedReadKeepsTheLastGoodRecord) {
  RecordBytes rec;
  rec.Text(f::kMacOSExePath, f::kMacOSExePathLen, "Mac/Q.app", 1);
  // A product id other than kPid, so nPID shows that the value came from this record.
  rec.U16(f::kPID, 0x53);
  RecordFiles files;
  files.file = rec.Seal().Encrypt();
  FakeUsbBus bus;
  FakeCancel cancel;
  FakeClock clock;
  UsbDevice usb(files, bus, bus, cancel, clock);
  EXPECT_FALSE(usb.FindConfigFile("/Volumes/A"));  // read, but nothing attached
  EXPECT_EQ(usb.nPID(), 0x53);
  EXPECT_EQ(usb.strMacOSExePath(), "Mac/Q.app");

  files.file[20] ^= 1;  // no longer decrypts to a good checksum
  EXPECT_EQ(usb.ReadConfigFileInfo(), 1);
  files.file.clear();
  EXPECT_EQ(usb.ReadConfigFileInfo(), 1);
  EXPECT_EQ(usb.nVID(), kVid);
  EXPECT_EQ(usb.nPID(), 0x53);
  EXPECT_EQ(usb.strSerialNumber(), "SN0042");
  EXPECT_EQ(usb.strMacOSExePath(), "Mac/Q.app");
  EXPECT_EQ(bus.starts, 1) << "no device wait for a refused record";
}

// When the watch cannot start, the wait returns 0 at once. It neither looks at the attached
// device, nor advances the clock, nor observes the cancel.
TEST(WaitForUsbDeviceMatch, WatchThatCannotStartFindsNothingAtOnce) {
  FakeUsbBus bus;
  bus.failStart = true;
  bus.Attach(UsbDeviceEntry{kLoc, kVid, kPid}, "");
  FakeCancel cancel;
  FakeClock clock;
  EXPECT_EQ(WaitForUsbDeviceMatch(bus, cancel, clock, kVid, kPid, 0, milliseconds(2000)), 0u);
  EXPECT_EQ(clock.now.count(), 0);
  EXPECT_EQ(cancel.observes, 0);
}

// With a wanted location, the device with the right ids at 0x2000 (arriving at 100 ms) is ignored.
// The wait ends at 200 ms, when 0x1000 arrives.
TEST(WaitForUsbDeviceMatch, WantedLocationOnly) {
  FakeUsbBus bus;
  FakeCancel cancel;
  FakeClock clock;
  bus.AttachAt(clock, milliseconds(100), UsbDeviceEntry{0x2000, kVid, kPid}, "");
  bus.AttachAt(clock, milliseconds(200), UsbDeviceEntry{0x1000, kVid, kPid}, "");
  EXPECT_EQ(WaitForUsbDeviceMatch(bus, cancel, clock, kVid, kPid, 0x1000, milliseconds(2000)), 0x1000u);
  EXPECT_EQ(clock.now.count(), 200);
}

// A watch thread of its own, as the platform's: devices and the cancel come
// from other threads while the caller waits on the real clock.
class ThreadedArrivals : public IUsbArrivals {
 public:
  // Starts a worker that delivers pending devices, newest first, by calling onDevice while it
  // holds lock_. Stop must run before destruction, because a joinable std::thread that is
  // destroyed ends the program.
  bool Start(std::function<void(const UsbDeviceEntry&)> onDevice) override {
    std::lock_guard<std::mutex> g(lock_);
    onDevice_ = std::move(onDevice);
    stop_ = false;
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> l(lock_);
      for (;;) {
        // Sleeps until there is a device or a stop. stop_ is checked first, so devices still
        // pending at Stop are dropped.
        wake_.wait(l, [this] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        const UsbDeviceEntry dev = pending_.back();
        pending_.pop_back();
        // The callback runs under lock_, so Attach and Stop block until it returns.
        onDevice_(dev);
      }
    });
    running_ = true;
    return true;
  }
  // stop_ is set under the lock before the notify, so the worker cannot miss it between its check
  // and its wait. running_ turns false only after the join.
  void Stop() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    running_ = false;
  }
  void Attach(UsbDeviceEntry dev) {
    {
      std::lock_guard<std::mutex> g(lock_);
      pending_.push_back(dev);
    }
    wake_.notify_all();
  }
  // Atomic because the test reads it while other threads may be running.
  std::atomic<bool> running_{false};

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<UsbDeviceEntry> pending_;
  std::function<void(const UsbDeviceEntry&)> onDevice_;
  bool stop_ = false;
  std::thread thread_;
};

// Post calls the observer under the same lock that Unobserve takes. Once Unobserve returns, no
// callback is still running and none can start.
class ThreadedCancel : public ICancelSignal {
 public:
  void Observe(std::function<void()> fn) override {
    std::lock_guard<std::mutex> g(lock_);
    fn_ = std::move(fn);
    observing = true;
  }
  void Unobserve() override {
    std::lock_guard<std::mutex> g(lock_);
    fn_ = nullptr;
    observing = false;
  }
  void Post() {
    std::lock_guard<std::mutex> g(lock_);
    if (fn_) fn_();
  }
  // Polled by the helper threads so they act only once the wait has started listening.
  std::atomic<bool> observing{false};

 private:
  std::mutex lock_;
  std::function<void()> fn_;
};

// Spins with yield until pred holds. It returns false after limit, so a broken wait fails the test
// instead of hanging it.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// First, a device with another vendor and then the dongle arrive from another thread, and the wait
// must return kLoc with the watch stopped and the observer removed. Then a cancel alone must end a
// second wait with 0. Both must finish well inside the 20 s limit.
TEST(WaitForUsbDeviceMatch, ArrivalAndCancelFromOtherThreads) {
  SteadyClock clock;
  const auto longWait = milliseconds(20000);
  {
    ThreadedArrivals arrivals;
    ThreadedCancel cancel;
    std::thread plug([&] {
      // Observe happens only after a successful Start (see
      // WatchThatCannotStartFindsNothingAtOnce), so once observing is set the watch thread exists
      // and the attached devices reach it.
      ASSERT_TRUE(WaitUntil([&] { return cancel.observing.load(); }));
      arrivals.Attach(UsbDeviceEntry{kLoc, 0x05AC, kPid});
      arrivals.Attach(UsbDeviceEntry{kLoc, kVid, kPid});
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForUsbDeviceMatch(arrivals, cancel, clock, kVid, kPid, 0, longWait), kLoc);
    // Half the limit is the bound: it shows the wait ended on the event rather than the timeout,
    // and leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, longWait / 2);
    plug.join();
    EXPECT_FALSE(arrivals.running_);
    EXPECT_FALSE(cancel.observing);
  }
  {
    ThreadedArrivals arrivals;
    ThreadedCancel cancel;
    std::thread cancelling([&] {
      ASSERT_TRUE(WaitUntil([&] { return cancel.observing.load(); }));
      cancel.Post();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForUsbDeviceMatch(arrivals, cancel, clock, kVid, kPid, 0, longWait), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, longWait / 2);
    cancelling.join();
  }
}

}  // namespace
}  // namespace quorvex::macwatch
