// The Wi-Fi service over the Native Wi-Fi API.
#include <windows.h>
#include <wlanapi.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/secure_wipe.h"
#include "core/win_util.h"
#include "link/wifi/wlan_api.h"

namespace quorvex {
namespace {

// Values some headers lack.
constexpr DWORD kIncludeManualHiddenProfiles = 0x00000002;
// The reason code for a connection that finished without error; OnNotice counts a completion as
// connected only when it carries this code.
constexpr DWORD kReasonSuccess = 0;
// Client version requested from WlanOpenHandle in Open.
constexpr DWORD kClientVersion = 2;

// Maps platform error codes onto the few statuses callers branch on. ERROR_INVALID_STATE becomes
// kNotConnected, and any code not listed, for example ERROR_ACCESS_DENIED, becomes kFailed.
WlanStatus StatusOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return WlanStatus::kOk;
    case ERROR_ALREADY_EXISTS: return WlanStatus::kAlreadyExists;
    case ERROR_INVALID_STATE: return WlanStatus::kNotConnected;
    case ERROR_NOT_SUPPORTED: return WlanStatus::kNotSupported;
    case ERROR_SERVICE_NOT_ACTIVE: return WlanStatus::kServiceDown;
    default: return WlanStatus::kFailed;
  }
}

// Copies the 16 bytes into the platform GUID layout. The static_assert stops the build if the
// sizes differ, so memcpy never reads past either object.
GUID ToGuid(const WlanGuid& g) {
  GUID out;
  static_assert(sizeof(GUID) == sizeof(WlanGuid), "GUID size");
  std::memcpy(&out, g.data(), sizeof out);
  return out;
}

// Inverse of ToGuid: the same 16 bytes in the same order, so a round trip gives back the identical
// id.
WlanGuid FromGuid(const GUID& g) {
  WlanGuid out;
  std::memcpy(out.data(), &g, sizeof g);
  return out;
}

// Clamps the reported length to kMaxSsidBytes, so a reported length of 40 still reads only the 32
// bytes the array holds. Embedded zero bytes are kept, because the SSID is raw bytes.
std::string SsidBytes(const DOT11_SSID& ssid) {
  const ULONG length = ssid.uSSIDLength < kMaxSsidBytes ? ssid.uSSIDLength : kMaxSsidBytes;
  return std::string(reinterpret_cast<const char*>(ssid.ucSSID), length);
}

// Scans to the first zero, or to capacity when no terminator lies inside the field. A full
// 256-character field therefore yields 256 characters instead of running past the buffer.
std::u16string WideField(const WCHAR* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return FromWString(std::wstring(text, n));
}

// Frees what the service allocated, on every way out.
template <typename T>
struct WlanMemory {
  // Filled by a Wlan call through &p. It stays null when the call allocates nothing, and the
  // destructor then frees nothing.
  T* p = nullptr;
  ~WlanMemory() {
    if (p) WlanFreeMemory(p);
  }
};

// Wraps one open Native Wi-Fi handle. Each query or set method converts the id, makes one platform
// call and maps its error through StatusOf. WatchAttempts registers OnNotice, which runs on a
// platform thread and appends outcomes for WaitAttempt to read. m_lock, m_changed, m_watched and
// m_outcomes are shared between those two threads.
class NativeWlanClient : public WlanClient {
 public:
  // Takes ownership of a handle from WlanOpenHandle; the destructor unregisters and closes it.
  explicit NativeWlanClient(HANDLE handle) : m_handle(handle) {}
  ~NativeWlanClient() override {
    // Registering the NONE source cancels the ACM registration, so no new notice is delivered to
    // this object before the handle closes.
    if (m_watching) {
      DWORD previous = 0;
      WlanRegisterNotification(m_handle, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr, nullptr, &previous);
    }
    // Closing waits for a callback still running, so nothing touches this
    // object afterwards.
    WlanCloseHandle(m_handle, nullptr);
  }

  WlanStatus EnumInterfaces(std::vector<WlanInterface>* out) override {
    WlanMemory<WLAN_INTERFACE_INFO_LIST> list;
    const DWORD error = WlanEnumInterfaces(m_handle, nullptr, &list.p);
    if (error != ERROR_SUCCESS) return StatusOf(error);
    // Cleared only after the call succeeds, so a failure leaves the caller's vector as it was.
    out->clear();
    for (DWORD i = 0; i < list.p->dwNumberOfItems; ++i) {
      const WLAN_INTERFACE_INFO& info = list.p->InterfaceInfo[i];
      // 256 is the length of the description array in WLAN_INTERFACE_INFO.
      out->push_back({FromGuid(info.InterfaceGuid), WideField(info.strInterfaceDescription, 256)});
    }
    return WlanStatus::kOk;
  }

  WlanStatus QueryConnection(const WlanGuid& iface, WlanConnection* out) override {
    const GUID guid = ToGuid(iface);
    DWORD size = 0;
    WlanMemory<WLAN_CONNECTION_ATTRIBUTES> attributes;
    const DWORD error = WlanQueryInterface(m_handle, &guid, wlan_intf_opcode_current_connection, nullptr, &size,
                                           reinterpret_cast<PVOID*>(&attributes.p), nullptr);
    if (error != ERROR_SUCCESS) return StatusOf(error);
    // A reply of any other size is reported as kFailed rather than read.
    if (size != sizeof(WLAN_CONNECTION_ATTRIBUTES)) return WlanStatus::kFailed;
    // The query itself succeeded here, but an interface that is not fully connected (for example,
    // still associating) reports kNotConnected.
    if (attributes.p->isState != wlan_interface_state_connected) return WlanStatus::kNotConnected;
    out->profileName = WideField(attributes.p->strProfileName, 256);
    out->ssid = SsidBytes(attributes.p->wlanAssociationAttributes.dot11Ssid);
    out->bssType = attributes.p->wlanAssociationAttributes.dot11BssType;
    out->authAlgorithm = attributes.p->wlanSecurityAttributes.dot11AuthAlgorithm;
    out->cipherAlgorithm = attributes.p->wlanSecurityAttributes.dot11CipherAlgorithm;
    return WlanStatus::kOk;
  }

  WlanStatus GetRadioState(const WlanGuid& iface, int* softwareState) override {
    const GUID guid = ToGuid(iface);
    DWORD size = 0;
    WlanMemory<WLAN_RADIO_STATE> radio;
    const DWORD error = WlanQueryInterface(m_handle, &guid, wlan_intf_opcode_radio_state, nullptr, &size,
                                           reinterpret_cast<PVOID*>(&radio.p), nullptr);
    if (error != ERROR_SUCCESS) return StatusOf(error);
    // Only the first PHY is read. An interface that reports no PHYs fails instead of indexing an
    // empty array.
    if (size != sizeof(WLAN_RADIO_STATE) || radio.p->dwNumberOfPhys == 0) return WlanStatus::kFailed;
    *softwareState = static_cast<int>(radio.p->PhyRadioState[0].dot11SoftwareRadioState);
    return WlanStatus::kOk;
  }

  WlanStatus SetRadioState(const WlanGuid& iface, int softwareState) override {
    const GUID guid = ToGuid(iface);
    // Sets only PHY 0's software state; the hardware state is passed as unknown.
    WLAN_PHY_RADIO_STATE state{};
    state.dwPhyIndex = 0;
    state.dot11SoftwareRadioState = static_cast<DOT11_RADIO_STATE>(softwareState);
    state.dot11HardwareRadioState = dot11_radio_state_unknown;
    return StatusOf(WlanSetInterface(m_handle, &guid, wlan_intf_opcode_radio_state, sizeof state, &state, nullptr));
  }

  WlanStatus Scan(const WlanGuid& iface) override {
    const GUID guid = ToGuid(iface);
    // Returns once the scan request is accepted; fresh results appear later through
    // GetAvailableNetworks.
    return StatusOf(WlanScan(m_handle, &guid, nullptr, nullptr, nullptr));
  }

  WlanStatus GetAvailableNetworks(const WlanGuid& iface, std::vector<WlanAvailableNetwork>* out) override {
    const GUID guid = ToGuid(iface);
    WlanMemory<WLAN_AVAILABLE_NETWORK_LIST> list;
    // The flag adds the entries of manual and hidden profiles to the list.
    const DWORD error = WlanGetAvailableNetworkList(m_handle, &guid, kIncludeManualHiddenProfiles, nullptr, &list.p);
    if (error != ERROR_SUCCESS) return StatusOf(error);
    out->clear();
    for (DWORD i = 0; i < list.p->dwNumberOfItems; ++i) {
      const WLAN_AVAILABLE_NETWORK& n = list.p->Network[i];
      WlanAvailableNetwork entry;
      // Yields an empty string when no profile belongs to the entry, since the platform leaves
      // that name field zeroed.
      entry.profileName = WideField(n.strProfileName, 256);
      entry.ssid = SsidBytes(n.dot11Ssid);
      entry.bssType = n.dot11BssType;
      entry.securityEnabled = n.bSecurityEnabled != FALSE;
      entry.authAlgorithm = n.dot11DefaultAuthAlgorithm;
      entry.cipherAlgorithm = n.dot11DefaultCipherAlgorithm;
      out->push_back(std::move(entry));
    }
    return WlanStatus::kOk;
  }

  WlanStatus GetProfileNames(const WlanGuid& iface, std::vector<std::u16string>* out) override {
    const GUID guid = ToGuid(iface);
    WlanMemory<WLAN_PROFILE_INFO_LIST> list;
    const DWORD error = WlanGetProfileList(m_handle, &guid, nullptr, &list.p);
    if (error != ERROR_SUCCESS) return StatusOf(error);
    out->clear();
    for (DWORD i = 0; i < list.p->dwNumberOfItems; ++i) {
      // Profile names come back in the order the platform lists them.
      out->push_back(WideField(list.p->ProfileInfo[i].strProfileName, 256));
    }
    return WlanStatus::kOk;
  }

  WlanStatus GetProfile(const WlanGuid& iface, const std::u16string& name, WlanProfile* out) override {
    const GUID guid = ToGuid(iface);
    const std::wstring wideName = ToWString(name);
    WlanMemory<WCHAR> xml;
    // Zero on input asks for no plain-text key. On return it holds the profile's flags, which pass
    // to the caller so the profile can be written back with the same scope.
    DWORD flags = 0;  // no plain-text key
    DWORD access = 0;
    const DWORD error = WlanGetProfile(m_handle, &guid, wideName.c_str(), nullptr, &xml.p, &flags, &access);
    if (error != ERROR_SUCCESS) return StatusOf(error);
    // The service's string is zero-terminated. It is copied up to the terminator before WlanMemory
    // frees it.
    out->xml = FromWString(std::wstring(xml.p));
    out->flags = flags;
    return WlanStatus::kOk;
  }

  WlanStatus SetProfile(const WlanGuid& iface, const WlanProfile& profile, bool overwrite) override {
    const GUID guid = ToGuid(iface);
    std::wstring xml = ToWString(profile.xml);
    // The platform's reason for a rejected profile is received here but not returned; callers see
    // only the mapped status.
    DWORD reason = 0;
    const WlanStatus status = StatusOf(WlanSetProfile(m_handle, &guid, profile.flags, xml.c_str(), nullptr,
                                                      overwrite ? TRUE : FALSE, nullptr, &reason));
    // A profile of ours carries its key in plain text.
    SecureWipe(xml.data(), xml.size() * sizeof(wchar_t));
    // The status is captured before the wipe, so the converted copy is cleared on both success and
    // failure.
    return status;
  }

  WlanStatus Connect(const WlanGuid& iface, const WlanConnectRequest& request) override {
    const GUID guid = ToGuid(iface);
    const std::wstring profileName = ToWString(request.profileName);
    DOT11_SSID ssid{};
    // SSIDs longer than 32 bytes are refused before the copy into the fixed ucSSID array.
    if (request.ssid.size() > kMaxSsidBytes) return WlanStatus::kFailed;
    ssid.uSSIDLength = static_cast<ULONG>(request.ssid.size());
    std::memcpy(ssid.ucSSID, request.ssid.data(), request.ssid.size());
    WLAN_CONNECTION_PARAMETERS parameters{};
    parameters.wlanConnectionMode = request.mode == WlanConnectMode::kProfile
                                        ? wlan_connection_mode_profile
                                        : wlan_connection_mode_discovery_unsecure;
    // Points into profileName, which lives until WlanConnect returns.
    parameters.strProfile = profileName.c_str();
    // An empty ssid passes no SSID, so the platform uses the one stored in the profile.
    parameters.pDot11Ssid = request.ssid.empty() ? nullptr : &ssid;
    parameters.pDesiredBssidList = nullptr;
    parameters.dot11BssType = static_cast<DOT11_BSS_TYPE>(request.bssType);
    parameters.dwFlags = 0;
    return StatusOf(WlanConnect(m_handle, &guid, &parameters, nullptr));
  }

  WlanStatus Disconnect(const WlanGuid& iface) override {
    const GUID guid = ToGuid(iface);
    return StatusOf(WlanDisconnect(m_handle, &guid, nullptr));
  }

  bool WatchAttempts(const WlanGuid& iface) override {
    {
      // m_watched is set and old outcomes are cleared under m_lock before registering. From then
      // on, OnNotice files outcomes only for this interface, and no earlier attempt can satisfy a
      // wait.
      std::lock_guard<std::mutex> guard(m_lock);
      m_watched = ToGuid(iface);
      m_outcomes.clear();
    }
    // Registration happens once per client. Later calls only retarget the watched interface and
    // empty the list.
    if (m_watching) return true;
    DWORD previous = 0;
    // Registers for ACM notices with this object as the callback context; TRUE asks the platform
    // to drop repeated notices.
    m_watching = WlanRegisterNotification(m_handle, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, &NativeWlanClient::OnNotice,
                                          this, nullptr, &previous) == ERROR_SUCCESS;
    return m_watching;
  }

  // Waits on m_changed until a recorded outcome matches ssid or timeoutMs passes. Entries are not
  // removed, so a second call for the same SSID returns the same outcome at once until
  // WatchAttempts clears the list.
  WlanAttemptOutcome WaitAttempt(const std::string& ssid, std::uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(m_lock);
    WlanAttemptOutcome result = WlanAttemptOutcome::kTimedOut;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& outcome : m_outcomes) {
        // The first matching entry wins, so the earliest outcome for this SSID since WatchAttempts
        // is returned.
        if (outcome.first == ssid) {
          result = outcome.second;
          return true;
        }
      }
      return false;
    });
    return result;
  }

 private:
  // Runs on a platform thread. It keeps only connection-complete and attempt-failed notices from
  // the ACM source and records one outcome per notice.
  static VOID WINAPI OnNotice(PWLAN_NOTIFICATION_DATA data, PVOID context) {
    auto* self = static_cast<NativeWlanClient*>(context);
    if (!data || data->NotificationSource != WLAN_NOTIFICATION_SOURCE_ACM) return;
    const DWORD code = data->NotificationCode;
    if (code != wlan_notification_acm_connection_complete && code != wlan_notification_acm_connection_attempt_fail) {
      return;
    }
    // Drops a missing or short payload before its SSID and reason code are read.
    if (!data->pData || data->dwDataSize < sizeof(WLAN_CONNECTION_NOTIFICATION_DATA) - sizeof(WCHAR)) return;
    const auto* info = static_cast<const WLAN_CONNECTION_NOTIFICATION_DATA*>(data->pData);
    // A completion with any reason code other than kReasonSuccess counts as kFailed, the same as
    // an attempt-failed notice.
    const bool connected = code == wlan_notification_acm_connection_complete && info->wlanReasonCode == kReasonSuccess;
    {
      std::lock_guard<std::mutex> guard(self->m_lock);
      // Compared under the lock because WatchAttempts can change m_watched at the same time;
      // notices for other interfaces are dropped.
      if (std::memcmp(&data->InterfaceGuid, &self->m_watched, sizeof(GUID)) != 0) return;
      self->m_outcomes.emplace_back(SsidBytes(info->dot11Ssid),
                                    connected ? WlanAttemptOutcome::kConnected : WlanAttemptOutcome::kFailed);
    }
    // Wakes every waiter after the lock is released, so woken waiters can take it at once.
    self->m_changed.notify_all();
  }

  HANDLE m_handle;
  bool m_watching = false;
  std::mutex m_lock;
  std::condition_variable m_changed;
  GUID m_watched{};
  // Outcomes in arrival order, paired with the SSID's raw bytes.
  std::vector<std::pair<std::string, WlanAttemptOutcome>> m_outcomes;
};

class NativeWlan : public WlanApi {
 public:
  // Returns nullptr when WlanOpenHandle fails, for example when the WLAN service is not running.
  // On success the new client owns and closes the handle.
  std::unique_ptr<WlanClient> Open() override {
    DWORD negotiated = 0;
    HANDLE handle = nullptr;
    if (WlanOpenHandle(kClientVersion, nullptr, &negotiated, &handle) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<NativeWlanClient>(handle);
  }
};

}  // namespace

// Creates one NativeWlan for the process on first call; every caller shares it, and each Open
// gives an independent handle.
WlanApi& SystemWlanApi() {
  static NativeWlan wlan;
  return wlan;
}

}  // namespace quorvex
