// The test build's Wi-Fi manager. Without QV_TEST_WIFI_WORLD it works over the
// system's drives and Wi-Fi service, as in the program. With it, the manager
// lives in a simulated world: the dongle's volume (E:) carries a record made
// from the QV_TEST_WORLD_* texts, beside the dongle's CD-ROM volume (D:), and
// the Wi-Fi service knows two networks:
// "Office Net", which the PC is on with the user's own profile, and the
// record's network. Each completed join is handed to the harness outside (a
// file per join in the QV_TEST_WIFI_WORLD folder), which brings the base
// unit's network into reach or takes it away; the join is reported only once
// the harness has answered, as an association comes before its notification.
// The service's state is saved in the folder when the world begins
// ("wlan-start") and after the program has gone ("wlan-end").
//   QV_TEST_WIFI_WORLD   the folder shared with the harness
//   QV_TEST_WORLD_UNIT, QV_TEST_WORLD_ADMIN, QV_TEST_WORLD_SSID, QV_TEST_WORLD_KEY
//                        the record's receiver, administrator password,
//                        network and key (UTF-8)
//   QV_TEST_WORLD_DRIVE  "stalls": a read of the dongle volume's record waits
//                        while the folder holds a file "drive-stalled" (a
//                        drive spinning up); test log "world drive read 1" at
//                        the first read, "world drive stalls" and "world drive
//                        answers" around each wait
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_services.h"
#include "app/main_test_event.h"
#include "app/panes/message_box_dlg.h"
#include "core/text.h"
#include "dongle_fixture.h"
#include "fake_wlan.h"
#include "link/wifi/manual_profiles.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "link/wifi/wlan_helper.h"

namespace quorvex {

namespace {

constexpr char kOfficeSsid[] = "Office Net";
constexpr char kOfficeKey[] = "office-key-17";
constexpr int kWpa2Psk = 7, kCcmp = 4;

std::wstring WideEnv(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? std::wstring(value) : std::wstring();
}

std::string Utf8Env(const wchar_t* name) {
  const std::wstring w = WideEnv(name);
  return WideToUtf8(std::u16string(w.begin(), w.end()));
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// The world's drives; with QV_TEST_WORLD_DRIVE=stalls the dongle's volume
// answers only while the harness lets it.
class WorldDrives : public test::FakeStorage {
 public:
  explicit WorldDrives(std::wstring folder) : m_stalledFile(folder + L"\\drive-stalled") {
    m_stalls = WideEnv(L"QV_TEST_WORLD_DRIVE") == L"stalls";
  }
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t maxBytes) override {
    if (m_stalls) {
      if (Stalled()) {
        app::MainTestEvent("world drive stalls");
        while (Stalled()) Sleep(20);
        app::MainTestEvent("world drive answers");
      }
      // Logged past the stall check: the harness stalls the drive on this
      // line, and the first read must still answer.
      if (++m_reads == 1) app::MainTestEvent("world drive read 1");
    }
    return test::FakeStorage::ReadFile(path, maxBytes);
  }

 private:
  bool Stalled() const { return GetFileAttributesW(m_stalledFile.c_str()) != INVALID_FILE_ATTRIBUTES; }
  const std::wstring m_stalledFile;
  bool m_stalls = false;
  std::atomic<int> m_reads{0};
};

class WifiWorld {
 public:
  explicit WifiWorld(std::wstring folder) : storage(folder), m_folder(std::move(folder)) {
    const std::string ssid = Utf8Env(L"QV_TEST_WORLD_SSID"), key = Utf8Env(L"QV_TEST_WORLD_KEY");
    test::RecordBytes record;
    record.Text(conn_config::kReceiverName, conn_config::kReceiverNameLen, Utf8Env(L"QV_TEST_WORLD_UNIT"), 2);
    record.Text(conn_config::kAdminPwd, conn_config::kAdminPwdLen, Utf8Env(L"QV_TEST_WORLD_ADMIN"), 1);
    record.Text(conn_config::kWifiSsid, conn_config::kWifiSsidLen, ssid, 2);
    record.Text(conn_config::kWifiKey, conn_config::kWifiKeyLen, key, 1);
    storage.kinds['D'] = DriveKind::kCdRom;
    storage.kinds['E'] = DriveKind::kRemovable;
    storage.files["E:\\.ConnConfig"] = record.Seal().Encrypt();
    storage.deviceNumbers['E'] = 3;
    storage.disks = {"3USB\\VID_1209&PID_0051\\SN0042"};

    wlan.AddNetwork({kOfficeSsid, true, kWpa2Psk, kCcmp, kOfficeKey});
    wlan.AddNetwork({ssid, true, kWpa2Psk, kCcmp, key});
    std::u16string office;
    if (CWlanHelper::BuildProfileXml(kOfficeSsid, kWpa2Psk, kCcmp, kOfficeKey, &office) &&
        wlan.AddProfile(office, kProfilePerUser)) {
      wlan.ConnectNow(u"Office Net");
    }
    wlan.SetJoinedHook([this](const std::string& joined) { HandOver(joined); });
    SaveState(L"wlan-start");
  }

  // The platform's Wi-Fi service outlives the program: a reconnect asked for
  // at exit is carried out. A join still waiting for the harness stops
  // waiting: the program is gone. What the service holds then is saved for
  // the harness.
  ~WifiWorld() {
    m_ending.store(true);
    wlan.WaitIdle(std::chrono::seconds(20));
    SaveState(L"wlan-end");
  }

  WorldDrives storage;
  test::FakeWlan wlan;

 private:
  // On the Wi-Fi service's thread: the harness moves the PC's link, then
  // answers with done-N.
  void HandOver(const std::string& ssid) {
    const std::wstring n = std::to_wstring(++m_joins);
    const std::wstring request = m_folder + L"\\join-" + n, staged = request + L".new";
    const std::wstring done = m_folder + L"\\done-" + n;
    const bool sent = WriteWhole(staged, ssid) && MoveFileExW(staged.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING);
    bool answered = false;
    for (int i = 0; sent && i < 750 && !answered && !m_ending.load(); ++i) {
      answered = GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (!answered) Sleep(20);
    }
    app::MainTestEvent("wifi world joined %s %s", ssid.c_str(), answered ? "reached" : "no answer");
  }

  // The service's state as lines in the folder: "connected <SSID>" (or
  // "connected -") and "profile <name> <connection mode> <SSID>" per stored
  // profile, in the service's order.
  void SaveState(const std::wstring& name) {
    const std::optional<WlanConnection> connection = wlan.Connection();
    std::string text = "connected " + (connection ? connection->ssid : std::string("-")) + "\n";
    for (const std::u16string& profileName : wlan.ProfileNames()) {
      const std::optional<test::FakeProfile> profile = wlan.Profile(profileName);
      if (!profile) continue;
      text += "profile " + WideToUtf8(profile->name) + " " + profile->connectionMode + " " + profile->ssid + "\n";
    }
    const std::wstring path = m_folder + L"\\" + name, staged = path + L".new";
    if (WriteWhole(staged, text)) MoveFileExW(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  const std::wstring m_folder;
  std::atomic<int> m_joins{0};
  std::atomic<bool> m_ending{false};
};

}  // namespace

CWifiManager& CWifiManager::Instance() {
  static CWifiManager& manager = []() -> CWifiManager& {
    const std::wstring folder = WideEnv(L"QV_TEST_WIFI_WORLD");
    if (folder.empty()) {
      static CWifiManager system(SystemUsbStorage(), CUsbDevice::Instance(), SystemWlanApi());
      const std::wstring data = app::CarriedFileFolder();
      if (!data.empty()) {
        system.SetManualProfileStore(
            std::make_unique<FileManualProfileStore>(std::filesystem::path(data) / kManualProfilesFileName));
      }
      return system;
    }
    static WifiWorld world(folder);
    static CWifiManager simulated(world.storage, CUsbDevice::Instance(), world.wlan);
    // The world's Wi-Fi service is the world's: so is the list.
    simulated.SetManualProfileStore(
        std::make_unique<FileManualProfileStore>(std::filesystem::path(folder) / kManualProfilesFileName));
    return simulated;
  }();
  return manager;
}

}  // namespace quorvex
