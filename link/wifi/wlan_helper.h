// Writes a Wi-Fi profile for the network to join, asks the interface to
// connect and waits for the outcome. While a helper exists, its monitor
// thread puts the interface back on the joined network when it drifts off.
// One helper lives for one join.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/wifi/wlan_api.h"

namespace quorvex {

// 802.11 authentication and cipher algorithm values of the Native Wi-Fi API.
enum WlanAuth : int {
  kAuthOpen = 1,
  kAuthShared = 2,
  kAuthWpa = 3,
  kAuthWpaPsk = 4,
  kAuthWpaNone = 5,
  kAuthRsna = 6,
  kAuthRsnaPsk = 7,
};
enum WlanCipher : int {
  kCipherNone = 0,
  kCipherWep40 = 1,
  kCipherTkip = 2,
  kCipherCcmp = 4,
  kCipherWep104 = 5,
  kCipherUseGroup = 256,
  kCipherWep = 257,
};

// "open", "shared", "WPA", "WPAPSK", "WPA2", "WPA2PSK" as the profiles and the
// prompt name them; any other algorithm is "open".
std::u16string AuthCodeToName(int auth);

struct WlanHelperTiming {
  std::chrono::milliseconds monitorPeriod{1000};
  // How long a join waits for the platform to report the attempt's outcome.
  std::chrono::milliseconds joinTimeout{20000};
};

class CWlanHelper {
 public:
  explicit CWlanHelper(WlanApi& api, WlanHelperTiming timing = {});
  virtual ~CWlanHelper();
  CWlanHelper(const CWlanHelper&) = delete;
  CWlanHelper& operator=(const CWlanHelper&) = delete;

  // A join waiting for the platform's outcome gives up once this turns true
  // (the program is ending); null: it waits its whole time-out.
  void SetAbort(const std::atomic<bool>* abort) { m_abort = abort; }

  // Writes a per-user profile for `ssid` (raw bytes) and joins it. 1 when the
  // platform reported the connection complete, 0 when the profile could not
  // be built or written, the request was refused, or the attempt failed or
  // did not finish in time.
  int Connect(const WlanGuid& iface, const std::string& ssid, int auth, int cipher, const std::string& keyUtf8,
              bool switchOthersManual);
  // Joins an open network without a profile of ours; true when the platform
  // reported the connection complete.
  bool ConnectByProfileName(WlanClient& client, const WlanGuid& iface, const std::string& ssid);
  // Connects with a profile that already exists, as it stands.
  static bool ConnectExistingProfile(WlanClient& client, const WlanGuid& iface, const std::u16string& profileName);

  static int AuthNameToCode(const std::u16string& name);
  // The profile text for the network; false (and no text) when the cipher
  // needs a key and the key is empty, or when the name or the key holds a
  // character that XML cannot carry.
  static bool BuildProfileXml(const std::string& ssid, int auth, int cipher, const std::string& keyUtf8,
                              std::u16string* xml);
  // The profile text switched to manual connection; false when the profile is
  // neither an infrastructure nor an ad-hoc profile.
  static bool ManualProfileXml(const std::u16string& xml, std::u16string* manual);
  // The reverse for a profile this program switched: every manual
  // connection mode becomes automatic.
  static std::u16string AutoProfileXml(const std::u16string& xml);

  // Rewrites the stored profile and requests the joined network again.
  bool Reconnect();
  // Switches every other infrastructure and ad-hoc profile to manual
  // connection. Returns 1.
  int SetOtherProfilesManual(const WlanGuid& iface);
  // Names of the profiles that SetOtherProfilesManual changed.
  std::vector<std::u16string> ProfilesMadeManual() const;
  // Whether the last Connect wrote its profile to the interface.
  bool WroteProfile() const { return m_wroteProfile; }

 private:
  void MonitorThread();
  void MonitorPass();
  // WaitAttempt in slices, so that an abort ends the wait.
  WlanAttemptOutcome AwaitAttempt(WlanClient& client, const std::string& ssid);

  WlanApi& m_api;
  const WlanHelperTiming m_timing;
  const std::atomic<bool>* m_abort = nullptr;

  // What the last successful join wrote; the monitor reads it.
  mutable std::mutex m_lock;
  WlanGuid m_interface{};
  std::string m_ssid;
  bool m_adHoc = false;
  int m_auth = 0;
  int m_cipher = 0;
  int m_joinedBssType = kBssAny;
  std::u16string m_profileXml;
  std::vector<std::u16string> m_madeManual;
  bool m_wroteProfile = false;

  std::mutex m_stopLock;
  std::condition_variable m_stopSignal;
  std::atomic<bool> m_running{true};
  std::thread m_monitor;  // last: started after every member above exists
};

}  // namespace quorvex
