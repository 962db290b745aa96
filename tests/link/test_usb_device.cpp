#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "support/dongle_fixture.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeStorage;
using test::RecordBytes;
namespace f = conn_config;

// A removable E: that belongs to the dongle of the record.
void PlugDongle(FakeStorage& s, const std::vector<std::uint8_t>& recordFile, bool withCdRom) {
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.kinds['E'] = DriveKind::kRemovable;
  if (withCdRom) s.kinds['D'] = DriveKind::kCdRom;
  s.files["E:\\.ConnConfig"] = recordFile;
  s.deviceNumbers['E'] = 2;
  s.disks = {"2USB\\VID_1209&PID_0051\\SN0042"};
}

void UnplugDongle(FakeStorage& s) {
  std::lock_guard<std::recursive_mutex> g(s.lock);
  s.kinds.clear();
  s.files.clear();
  s.disks.clear();
}

TEST(CWifiManagerRecord, TextsFollowTheRecordRules) {
  FakeStorage storage;
  CUsbDevice usb;
  CWifiManager wifi(storage, usb);

  RecordBytes first;
  first.Text(f::kSpare, f::kSpareLen, "spare-1", 1);
  PlugDongle(storage, first.Seal().Encrypt(), false);
  ASSERT_EQ(wifi.FindUDiskDevice(0, 0, false), 1);
  auto texts = wifi.RecordTexts();
  EXPECT_EQ(texts.receiverName, "Room-\xFC");  // UTF-8 in the record, ANSI here
  EXPECT_EQ(texts.adminPassword, "admin1");
  EXPECT_EQ(texts.wifiKey, "wifikey9");
  EXPECT_EQ(texts.spare, "spare-1");
  EXPECT_EQ(texts.serialNumber, "SN0042");
  EXPECT_EQ(texts.recordPath, "E:\\.ConnConfig");
  EXPECT_EQ(usb.FoundFlag(), 1);
  EXPECT_EQ(usb.VendorId(), 0x1209);
  EXPECT_EQ(usb.GetSerialNumber(), "SN0042");
  EXPECT_EQ(usb.WindowsExePath(), "bin\\Quorvex.exe");
  EXPECT_EQ(usb.MacOSExePath(), "");

  // A second dongle whose record has no administrator password, Wi-Fi key,
  // spare text or serial: nothing of the first record's secrets is left to be
  // sent to the second dongle's receiver.
  RecordBytes second;
  second.Text(f::kReceiverName, f::kReceiverNameLen, "Other room", 2);
  second.Text(f::kAdminPwd, f::kAdminPwdLen, "", 1);
  second.Text(f::kWifiKey, f::kWifiKeyLen, "", 1);
  second.Text(f::kSpare, f::kSpareLen, "", 1);
  second.Text(f::kSerialNumber, f::kSerialNumberLen, "", 1);
  {
    std::lock_guard<std::recursive_mutex> g(storage.lock);
    storage.files["E:\\.ConnConfig"] = second.Seal().Encrypt();
  }
  ASSERT_EQ(wifi.ReadConfigFileInfo(), 0);
  texts = wifi.RecordTexts();
  EXPECT_EQ(texts.recordPath, "E:\\.ConnConfig");  // kept for the next read
  ASSERT_EQ(wifi.ReadConfigFileInfo(), 0);
  texts = wifi.RecordTexts();
  EXPECT_EQ(texts.receiverName, "Other room");
  EXPECT_EQ(texts.adminPassword, "");
  EXPECT_EQ(texts.wifiKey, "");
  EXPECT_EQ(texts.spare, "");
  EXPECT_EQ(texts.serialNumber, "");

  // A refused record ends the scan with nothing found and no serial to give.
  {
    std::lock_guard<std::recursive_mutex> g(storage.lock);
    storage.files["E:\\.ConnConfig"] = RecordBytes().Encrypt();  // checksum not set
  }
  EXPECT_EQ(wifi.ReadConfigFileInfo(), -1);
  EXPECT_EQ(wifi.FindUDiskDevice(0, 0, false), 0);
  EXPECT_EQ(usb.FoundFlag(), 0);
  EXPECT_EQ(usb.GetSerialNumber(), "");
  EXPECT_EQ(wifi.RecordTexts().receiverName, "");  // emptied at the start of each scan
}

class RecordingEvents : public IDongleEvents {
 public:
  void OnDongleArrived() override { Add(-2); }
  void OnDonglePresence(int found) override { Add(found); }
  // Waits until `count` events arrived (or 5 s passed); returns them all.
  std::vector<int> Wait(std::size_t count) {
    std::unique_lock<std::mutex> g(lock);
    changed.wait_for(g, 5s, [&] { return log.size() >= count; });
    return log;
  }
  std::vector<int> Now() { return Wait(0); }

 private:
  void Add(int v) {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(v);
    changed.notify_all();
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> log;  // -2 arrival, else the presence argument
};

TEST(CUsbDevicePresence, ArrivalAndRemovalAreReportedOnce) {
  struct Case {
    bool withCdRom;
    std::vector<int> afterPlug, afterUnplug;
  } cases[] = {
      // Arrival queues the request; the presence event only when a CD-ROM was met.
      {false, {-2}, {-2, 0}},
      {true, {-2, 1}, {-2, 1, 0}},
  };
  for (const auto& c : cases) {
    FakeStorage storage;
    CUsbDevice usb(5ms);
    CWifiManager wifi(storage, usb);
    RecordingEvents events;
    usb.SetEvents(&events);
    usb.StartPresenceThread(wifi);
    // Two whole scans without a dongle report nothing.
    ASSERT_TRUE(storage.WaitScans(3));
    EXPECT_TRUE(events.Now().empty());

    RecordBytes rec;
    PlugDongle(storage, rec.Seal().Encrypt(), c.withCdRom);
    EXPECT_EQ(events.Wait(c.afterPlug.size()), c.afterPlug);
    // Three more whole scans with the dongle still there: nothing new.
    ASSERT_TRUE(storage.WaitScans(storage.Scans() + 4));
    EXPECT_EQ(events.Now(), c.afterPlug);

    UnplugDongle(storage);
    EXPECT_EQ(events.Wait(c.afterUnplug.size()), c.afterUnplug);
    ASSERT_TRUE(storage.WaitScans(storage.Scans() + 4));
    EXPECT_EQ(events.Now(), c.afterUnplug);
    usb.StopPresenceThread();
  }
}

// A drive that stalls: while closed, a read of a record waits until the test
// opens it again (a disk spinning up, a hung CD-ROM).
class SlowDrive : public FakeStorage {
 public:
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& p, std::size_t max) override {
    {
      std::unique_lock<std::mutex> g(m_gateLock);
      ++m_waiting;
      m_gateChanged.notify_all();
      m_gateChanged.wait(g, [&] { return m_open; });
      --m_waiting;
    }
    return FakeStorage::ReadFile(p, max);
  }
  void Close() { SetOpen(false); }
  void Open() { SetOpen(true); }
  // Waits until a read stands at the closed gate.
  bool WaitForStalledRead() {
    std::unique_lock<std::mutex> g(m_gateLock);
    return m_gateChanged.wait_for(g, 5s, [&] { return m_waiting > 0; });
  }

 private:
  void SetOpen(bool open) {
    std::lock_guard<std::mutex> g(m_gateLock);
    m_open = open;
    m_gateChanged.notify_all();
  }
  std::mutex m_gateLock;
  std::condition_variable m_gateChanged;
  bool m_open = true;
  int m_waiting = 0;
};

// What the GUI reads of the dongle, taken on a thread of its own so that a
// read that waits on the drive fails the test instead of hanging it.
struct GuiView {
  bool returned = false;
  std::string receiverName, adminPassword, serial;
  bool found = false, foundWithIds = false, foundWithOtherIds = false;
};

GuiView ReadAsTheGuiDoes(CUsbDevice& usb, CWifiManager& wifi, SlowDrive& drive) {
  GuiView view;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread reader([&] {
    const DongleRecordTexts texts = wifi.RecordTexts();
    view.receiverName = texts.receiverName;
    view.adminPassword = texts.adminPassword;
    view.serial = usb.GetSerialNumber();
    view.found = usb.LastScanFound(0, 0);
    view.foundWithIds = usb.LastScanFound(0x1209, 0x0051);
    view.foundWithOtherIds = usb.LastScanFound(0x1209, 0x0052);
    done.set_value();
  });
  // Reads that return at once take microseconds; 2 s is only the deadline.
  view.returned = finished.wait_for(2s) == std::future_status::ready;
  if (!view.returned) drive.Open();  // lets a reader that waits on the drive end
  reader.join();
  return view;
}

TEST(CUsbDevicePresence, TheGuiReadsTheLastResultWhileAScanWaitsOnTheDrive) {
  SlowDrive drive;
  CUsbDevice usb(5ms);
  CWifiManager wifi(drive, usb);
  RecordingEvents events;
  usb.SetEvents(&events);
  RecordBytes first;
  first.Text(f::kReceiverName, f::kReceiverNameLen, "Room A", 2);
  PlugDongle(drive, first.Seal().Encrypt(), false);
  usb.StartPresenceThread(wifi);
  ASSERT_EQ(events.Wait(1), std::vector<int>{-2});

  // The next scan stands at the drive; meanwhile the dongle gets another record.
  drive.Close();
  ASSERT_TRUE(drive.WaitForStalledRead());
  RecordBytes second;
  second.Text(f::kReceiverName, f::kReceiverNameLen, "Room B", 2);
  second.Text(f::kAdminPwd, f::kAdminPwdLen, "admin2", 1);
  second.Text(f::kSerialNumber, f::kSerialNumberLen, "SN0043", 1);
  {
    std::lock_guard<std::recursive_mutex> g(drive.lock);
    drive.files["E:\\.ConnConfig"] = second.Seal().Encrypt();
    drive.disks = {"2USB\\VID_1209&PID_0051\\SN0043"};
  }
  const GuiView during = ReadAsTheGuiDoes(usb, wifi, drive);
  ASSERT_TRUE(during.returned) << "a read of the GUI waited on the drive";
  EXPECT_EQ(during.receiverName, "Room A");  // the last whole result, not a scan's half
  EXPECT_EQ(during.adminPassword, "admin1");
  EXPECT_EQ(during.serial, "SN0042");
  EXPECT_TRUE(during.found);
  EXPECT_TRUE(during.foundWithIds);
  EXPECT_FALSE(during.foundWithOtherIds);

  // The scan's result replaces it once the drive answers.
  drive.Open();
  const int scans = drive.Scans();
  ASSERT_TRUE(drive.WaitScans(scans + 2));
  const GuiView after = ReadAsTheGuiDoes(usb, wifi, drive);
  ASSERT_TRUE(after.returned);
  EXPECT_EQ(after.receiverName, "Room B");
  EXPECT_EQ(after.adminPassword, "admin2");
  EXPECT_EQ(after.serial, "SN0043");
  EXPECT_TRUE(after.found);

  // Pulled out while a scan waits: still found until that scan ends, then not.
  drive.Close();
  ASSERT_TRUE(drive.WaitForStalledRead());
  UnplugDongle(drive);
  EXPECT_TRUE(ReadAsTheGuiDoes(usb, wifi, drive).found);
  drive.Open();
  EXPECT_EQ(events.Wait(2), (std::vector<int>{-2, 0}));
  const GuiView gone = ReadAsTheGuiDoes(usb, wifi, drive);
  ASSERT_TRUE(gone.returned);
  EXPECT_FALSE(gone.found);
  EXPECT_EQ(gone.serial, "");
  usb.StopPresenceThread();
}

// A drive read that never returns: the stop gives up on the scan within its
// wait, and the dongle object, the manager and the events go. When the drive
// answers at last, the scan drops what it read (here: the dongle gone, which
// would reach the manager and the events) and touches nothing of theirs
// (ASan reports a use after free otherwise); the drive goes with the scan.
TEST(CUsbDevicePresence, AStopLeavesAScanStuckOnTheDriveBehind) {
  struct LastDrive : SlowDrive {
    std::promise<void> gone;
    ~LastDrive() override { gone.set_value(); }
  };
  std::future<void> driveGone;
  std::weak_ptr<LastDrive> stuckDrive;
  {
    auto drive = std::make_shared<LastDrive>();
    driveGone = drive->gone.get_future();
    stuckDrive = drive;
    RecordBytes rec;
    PlugDongle(*drive, rec.Seal().Encrypt(), false);
    auto usb = std::make_unique<CUsbDevice>(5ms, 100ms);
    auto wifi = std::make_unique<CWifiManager>(drive, *usb);
    auto events = std::make_unique<RecordingEvents>();
    usb->SetEvents(events.get());
    usb->StartPresenceThread(*wifi);
    ASSERT_EQ(events->Wait(1), std::vector<int>{-2});

    drive->Close();
    ASSERT_TRUE(drive->WaitForStalledRead());
    UnplugDongle(*drive);
    auto stop = std::async(std::launch::async, [&] { usb->StopPresenceThread(); });
    const bool stopReturned = stop.wait_for(5s) == std::future_status::ready;
    if (!stopReturned) drive->Open();  // lets the test end
    stop.wait();
    ASSERT_TRUE(stopReturned) << "the stop waited for the drive";
    EXPECT_EQ(events->Now(), std::vector<int>{-2});
    events.reset();
    wifi.reset();
    usb.reset();
  }
  // The stuck scan holds the last share of its drive.
  std::shared_ptr<LastDrive> drive = stuckDrive.lock();
  ASSERT_NE(drive, nullptr) << "the drive went while a scan was inside it";
  drive->Open();
  drive.reset();
  EXPECT_EQ(driveGone.wait_for(5s), std::future_status::ready) << "the scan never let the drive go";
}

// Proving that a thread does not run needs a bounded wait: a scan would come
// within one 5 ms interval, the wait gives it 40 of them.
constexpr auto kNoScanWait = 200ms;

TEST(CUsbDevicePresence, RunsAtMostOncePerProcess) {
  FakeStorage storage;
  CUsbDevice usb(5ms);
  CWifiManager wifi(storage, usb);
  RecordingEvents events;
  usb.SetEvents(&events);
  usb.StartPresenceThread(wifi);
  ASSERT_TRUE(storage.WaitScans(1));
  usb.StopPresenceThread();
  const int scans = storage.Scans();
  usb.StartPresenceThread(wifi);  // the stop flag is never cleared
  RecordBytes rec;
  PlugDongle(storage, rec.Seal().Encrypt(), false);
  EXPECT_FALSE(storage.WaitScans(scans + 1, kNoScanWait));
  EXPECT_TRUE(events.Now().empty());
}

// The thread scans through the Wi-Fi manager: the manager must not go while
// the thread still uses it (ASan reports the use after scope otherwise).
TEST(CUsbDevicePresence, TheScanningWifiManagerJoinsTheThreadBeforeItGoes) {
  FakeStorage storage;
  CUsbDevice usb(1ms);
  {
    CWifiManager wifi(storage, usb);
    usb.StartPresenceThread(wifi);
    {
      // Another manager on the same dongle object does not stop the scans.
      CWifiManager other(storage, usb);
    }
    const int scans = storage.Scans();
    ASSERT_TRUE(storage.WaitScans(scans + 3));
  }
  const int scans = storage.Scans();
  EXPECT_FALSE(storage.WaitScans(scans + 1, kNoScanWait));
}

}  // namespace
}  // namespace quorvex
