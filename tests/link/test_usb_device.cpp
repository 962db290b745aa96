#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
