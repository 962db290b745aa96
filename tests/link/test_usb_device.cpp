#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "link/usb_device.h"
#include "link/wifi_manager.h"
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
  PlugDongle(storage, first.Seal().Encrypt(), false);
  ASSERT_EQ(wifi.FindUDiskDevice(0, 0, false), 1);
  auto texts = wifi.RecordTexts();
  EXPECT_EQ(texts.receiverName, "Room-\xFC");  // UTF-8 in the record, ANSI here
  EXPECT_EQ(texts.adminPassword, "admin1");
  EXPECT_EQ(texts.serialNumber, "SN0042");
  EXPECT_EQ(texts.recordPath, "E:\\.ConnConfig");
  EXPECT_EQ(usb.FoundFlag(), 1);
  EXPECT_EQ(usb.VendorId(), 0x1209);
  EXPECT_EQ(usb.GetSerialNumber(), "SN0042");
  EXPECT_EQ(usb.WindowsExePath(), "bin\\Quorvex.exe");
  EXPECT_EQ(usb.MacOSExePath(), "");

  // A second record without administrator password and serial: the password
  // stays from the first record, the serial is emptied.
  RecordBytes second;
  second.Text(f::kAdminPwd, f::kAdminPwdLen, "", 1);
  second.Text(f::kSerialNumber, f::kSerialNumberLen, "", 1);
  {
    std::lock_guard<std::recursive_mutex> g(storage.lock);
    storage.files["E:\\.ConnConfig"] = second.Seal().Encrypt();
  }
  ASSERT_EQ(wifi.ReadConfigFileInfo(), 0);
  texts = wifi.RecordTexts();
  EXPECT_EQ(texts.adminPassword, "admin1");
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
  void OnDongleArrived() override {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(-2);
  }
  void OnDonglePresence(int found) override {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(found);
  }
  std::vector<int> Wait(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (log.size() >= count) return log;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> g(lock);
    return log;
  }
  std::mutex lock;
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
    CUsbDevice usb(10ms);
    CWifiManager wifi(storage, usb);
    RecordingEvents events;
    usb.SetEvents(&events);
    usb.StartPresenceThread(wifi);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(events.Wait(0).empty());

    RecordBytes rec;
    PlugDongle(storage, rec.Seal().Encrypt(), c.withCdRom);
    EXPECT_EQ(events.Wait(c.afterPlug.size()), c.afterPlug);
    std::this_thread::sleep_for(60ms);  // still present: nothing new
    EXPECT_EQ(events.Wait(c.afterPlug.size()), c.afterPlug);

    UnplugDongle(storage);
    EXPECT_EQ(events.Wait(c.afterUnplug.size()), c.afterUnplug);
    usb.StopPresenceThread();
  }
}

TEST(CUsbDevicePresence, RunsAtMostOncePerProcess) {
  FakeStorage storage;
  CUsbDevice usb(10ms);
  CWifiManager wifi(storage, usb);
  RecordingEvents events;
  usb.SetEvents(&events);
  usb.StartPresenceThread(wifi);
  usb.StopPresenceThread();
  usb.StartPresenceThread(wifi);  // the stop flag is never cleared
  RecordBytes rec;
  PlugDongle(storage, rec.Seal().Encrypt(), false);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(events.Wait(0).empty());
}

}  // namespace
}  // namespace quorvex
