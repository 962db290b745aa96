// The test build of the main program: fakes for the device manager, the
// transmitter ports and the monitor DPI, chosen by environment variables the
// test sets, and the event log the test reads (QV_MAIN_TEST_LOG).
//   QV_TEST_DONGLE      "link": the link object finds the dongle; "probe": only the probe does
//   QV_TEST_HANG_STOP   "1": the device manager's stop never returns
//   QV_TEST_SHARING     "1": the device manager starts a share when it starts
//   QV_TEST_DPI_STEPS   "1": each DPI query answers 96, 144, 192, ... in turn
//   QV_TEST_STATUS      the device status the manager reports (default 3)
//   QV_TEST_BOX_LOOP    "1": the placeholder boxes run a nested loop (main_dlg_placeholders.cpp)
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/main_services.h"
#include "app/main_test_event.h"
#include "dongle_sim.h"
#include "link/device_manage.h"

namespace quorvex::app {

namespace {

std::string Env(const char* name) {
  char value[512] = {};
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

std::mutex g_logLock;

class FakeDeviceManager : public IDeviceManagerControl {
 public:
  void Start(IDeviceHost* host) override {
    MainTestEvent("dm start");
    if (Env("QV_TEST_SHARING") == "1" && host != nullptr) host->SharingScreenStart();
  }
  void Stop() override {
    MainTestEvent("dm stop");
    if (Env("QV_TEST_HANG_STOP") == "1") {
      for (;;) Sleep(1000);
    }
  }
  void OnDeviceStatusChange(int status) override { MainTestEvent("dm status %d", status); }
  bool ModeratorLock() const override { return m_lock.load() != 0; }
  void SetModeratorLock(int lock) override {
    m_lock.store(lock);
    MainTestEvent("dm moderator lock %d", lock);
  }
  // QV_TEST_STATUS: the status the manager reports (default 3).
  int DeviceStatus() const override {
    const std::string s = Env("QV_TEST_STATUS");
    return s.empty() ? 3 : std::atoi(s.c_str());
  }
  void SetHdmiDongleState(int value) override { MainTestEvent("dm dongle state %d", value); }
  void SendValue43(int value) override { MainTestEvent("dm value43 %d", value); }

 private:
  std::atomic<int> m_lock{0};
};

}  // namespace

void MainTestEvent(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string path = Env("QV_MAIN_TEST_LOG");
  if (path.empty()) return;
  char line[640];
  const int n = std::snprintf(line, sizeof line, "%llu %lu %s\n", static_cast<unsigned long long>(GetTickCount64()),
                              GetCurrentProcessId(), text);
  std::lock_guard<std::mutex> lock(g_logLock);
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(file);
}

MainServices& GetMainServices() {
  static FakeDeviceManager deviceManager;
  static test::FakeClock clock;
  static test::SimDongle linkPort(&clock), probePort(&clock);
  static CHidDevice link(linkPort, clock);
  static CAppContext context(probePort, clock);
  static std::atomic<int> dpiStep{0};
  static MainServices services = [] {
    const std::string dongle = Env("QV_TEST_DONGLE");
    if (dongle == "link") linkPort.AddDongle();
    if (dongle == "link" || dongle == "probe") probePort.AddDongle();
    MainServices s;
    s.deviceManager = &deviceManager;
    s.probeTransmitter = [] { return RunStartupProbe(link, context); };
    s.monitorDpi = [](HMONITOR) -> UINT {
      if (Env("QV_TEST_DPI_STEPS") != "1") return 0;
      return static_cast<UINT>(96 + 48 * dpiStep.fetch_add(1));
    };
    s.closeFilesOnUsbDisk = [] {
      MainTestEvent("close usb files");
      return 0;
    };
    s.setHidPollPause = [](int flag) { MainTestEvent("poll pause %d", flag); };
    s.closeWifiPrompt = [] { MainTestEvent("close wifi prompt"); };
    return s;
  }();
  return services;
}

}  // namespace quorvex::app
