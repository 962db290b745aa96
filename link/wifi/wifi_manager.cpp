#include "link/wifi/wifi_manager.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "link/wifi/usb_device.h"

namespace quorvex {

CWifiManager::CWifiManager(IUsbStorage& storage, CUsbDevice& usb, WlanApi& wlan, WifiManagerTiming timing)
    : m_storage(storage), m_usb(usb), m_wlan(wlan), m_timing(timing) {}

CWifiManager::~CWifiManager() { m_usb.ReleaseScanner(this); }

// The drives are read under the scan lock alone; the result replaces the last
// one in a moment under the dongle's lock, so that a reader (the GUI) sees
// the last whole result and never waits on a slow drive.
int CWifiManager::FindUDiskDevice(std::uint16_t vid, std::uint16_t pid, bool cdRomMark) {
  std::lock_guard<std::mutex> scanning(m_usb.ScanLock());
  std::string lastPath;
  std::optional<ConnConfigRecord> lastRecord;
  DongleScanResult scan =
      FindDongleVolume(m_storage, vid, pid, [&](const std::string& path, const ConnConfigRecord& record) {
        if (lastRecord) WipeConnConfigSecrets(*lastRecord);
        lastPath = path;
        lastRecord = record;
      });
  WipeConnConfigSecrets(scan.record);
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  m_texts.receiverName.clear();
  if (lastRecord) {
    ApplyRecord(lastPath, *lastRecord);
    WipeConnConfigSecrets(*lastRecord);
  }
  if (cdRomMark && scan.cdRomSeen) m_usb.SetCdRomSeen();
  m_usb.SetFound(scan.found ? 1 : 0);
  return scan.found ? 1 : 0;
}

void CWifiManager::SetRecordPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  m_texts.recordPath = path;
}

int CWifiManager::ReadConfigFileInfo() {
  std::lock_guard<std::mutex> scanning(m_usb.ScanLock());
  // A copy: applying the record starts from empty texts, this path among them.
  std::string path;
  {
    std::lock_guard<std::mutex> guard(m_usb.Lock());
    path = m_texts.recordPath;
  }
  const auto file = m_storage.ReadFile(path, kConnConfigMaxFileSize);
  auto record = file ? DecodeConnConfigFile(*file) : std::nullopt;
  if (!record) return -1;
  {
    std::lock_guard<std::mutex> guard(m_usb.Lock());
    ApplyRecord(path, *record);
  }
  WipeConnConfigSecrets(*record);
  return 0;
}

DongleRecordTexts CWifiManager::RecordTexts() const {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  return m_texts;
}

void CWifiManager::ApplyRecord(const std::string& path, const ConnConfigRecord& record) {
  // Every text comes from this record alone, but for a key the user typed for
  // the same network: an earlier dongle's password or Wi-Fi key must never
  // reach the receiver of the next one.
  m_texts = DongleRecordTexts{};
  m_texts.recordPath = path;
  m_texts.receiverName = Utf8ToAnsi(record.szReceiverName);
  m_texts.wifiSsid = Utf8ToAnsi(record.szWifiSsid);
  m_texts.wifiSsidUtf8 = record.szWifiSsid;
  if (record.byWifiKeyLen != 0) m_texts.wifiKeyUtf8 = record.szWifiKey;
  if (record.byAdminPwdLen != 0) m_texts.adminPassword = Utf8ToAnsi(record.szAdminPwd);
  if (record.byWifiKeyLen != 0) m_texts.wifiKey = Utf8ToAnsi(record.szWifiKey);
  if (record.bySpareLen != 0) m_texts.spare = Utf8ToAnsi(record.szSpare);
  if (record.bySerialNumberLen != 0) m_texts.serialNumber = Utf8ToAnsi(record.szSerialNumber);
  if (!m_typedKeyUtf8.empty()) {
    if (m_texts.wifiSsidUtf8 == m_typedKeySsid) {
      m_texts.wifiKeyUtf8 = m_typedKeyUtf8;
      m_texts.wifiKey = Utf8ToAnsi(m_typedKeyUtf8);
    } else {
      m_typedKeySsid.clear();
      m_typedKeyUtf8.clear();
    }
  }
  m_usb.TakeRecord(record, m_texts.serialNumber);
}

namespace {

// The first interface of an open client; false when there is none.
bool FirstInterface(WlanClient& client, WlanGuid* iface) {
  std::vector<WlanInterface> interfaces;
  if (client.EnumInterfaces(&interfaces) != WlanStatus::kOk || interfaces.empty()) return false;
  *iface = interfaces.front().guid;
  return true;
}

}  // namespace

bool CWifiManager::Pause(std::chrono::milliseconds length) const {
  constexpr std::chrono::milliseconds kSlice{50};
  const auto until = std::chrono::steady_clock::now() + length;
  while (!m_bAbort.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
  }
  return false;
}

int CWifiManager::ConnectWiFi(int mode) {
  if (m_bAbort.load()) return kWifiJoinFailed;
  const DongleRecordTexts texts = RecordTexts();
  const std::string& ssid = texts.wifiSsidUtf8;
  if (ssid.empty()) return kWifiJoinFailed;
  auto client = m_wlan.Open();
  WlanGuid iface;
  if (!client || !FirstInterface(*client, &iface)) return kWifiJoinFailed;

  WlanConnection connection;
  const bool wasConnected = client->QueryConnection(iface, &connection) == WlanStatus::kOk;
  if (wasConnected && connection.ssid == ssid) {
    LogPrint(LOG_GENERAL, "and wlan matched!");
    return kWifiAlreadyOnNetwork;
  }
  // Only the name: the previous network comes back with its own profile.
  // It becomes the previous network as soon as a join may have moved the PC
  // off it, so that a refused or abandoned join is undone at exit as well.
  m_candidatePrevious.reset();
  if (wasConnected) m_candidatePrevious = connection.profileName;
  struct CandidateReset {
    std::optional<std::u16string>& candidate;
    ~CandidateReset() { candidate.reset(); }
  } candidateReset{m_candidatePrevious};

  int radio = 0;
  if (client->GetRadioState(iface, &radio) == WlanStatus::kOk && radio == kRadioOff) {
    m_radioSwitchedOn = true;
    if (client->SetRadioState(iface, kRadioOn) != WlanStatus::kOk) return kWifiJoinFailed;
  }

  if (client->Scan(iface) != WlanStatus::kOk || !Pause(m_timing.scanWait)) return kWifiJoinFailed;
  std::vector<WlanAvailableNetwork> networks;
  if (client->GetAvailableNetworks(iface, &networks) != WlanStatus::kOk) return kWifiJoinFailed;
  const auto entry = std::find_if(networks.begin(), networks.end(),
                                  [&](const WlanAvailableNetwork& n) { return n.ssid == ssid; });

  if (entry == networks.end()) {
    if (!AskForKey(ssid, std::u16string(), kPromptNetworkNotSeen)) return kWifiJoinFailed;
    Pause(m_timing.afterPromptOk);
    return kWifiNetworkNotFound;
  }
  if (!entry->securityEnabled) {
    SavePrevious();
    CWlanHelper helper(m_wlan, m_timing.helper);
    helper.SetAbort(&m_bAbort);
    return helper.ConnectByProfileName(*client, iface, ssid) ? kWifiJoined : kWifiJoinFailed;
  }
  const std::u16string authName = AuthCodeToName(entry->authAlgorithm);
  int promptMode = mode;
  if (!texts.wifiKeyUtf8.empty() && mode != kPromptWrongKey) {
    if (JoinWithKey(iface, ssid, CWlanHelper::AuthNameToCode(authName), texts.wifiKeyUtf8)) return kWifiJoined;
    promptMode = kPromptStoredKeyRefused;
  }
  client.reset();
  if (!AskForKey(ssid, authName, promptMode)) return kWifiJoinFailed;
  Pause(m_timing.afterPromptOk);
  return kWifiJoined;
}

int CWifiManager::JoinWithKey(const WlanGuid& iface, const std::string& ssid, int auth,
                              const std::string& keyUtf8) {
  SavePrevious();
  CWlanHelper helper(m_wlan, m_timing.helper);
  helper.SetAbort(&m_bAbort);
  const int joined = helper.Connect(iface, ssid, auth, kCipherUseGroup, keyUtf8, true);
  for (const auto& name : helper.ProfilesMadeManual()) {
    if (std::find(m_madeManual.begin(), m_madeManual.end(), name) == m_madeManual.end()) {
      m_madeManual.push_back(name);
    }
  }
  return joined;
}

std::optional<std::string> CWifiManager::AskForKey(const std::string& ssid, const std::u16string& authName,
                                                   int mode) {
  // No question for a user who is leaving the program.
  if (!m_prompt || m_bAbort.load()) return std::nullopt;
  // The prompt keeps the authentication it looked up across its tries.
  std::u16string auth = authName;
  const WifiPromptRequest request{ssid, authName, mode};
  auto key = m_prompt->Ask(request, [&](const std::string& typed) { return JoinWithTypedKey(ssid, &auth, typed); });
  if (key) {
    std::lock_guard<std::mutex> guard(m_usb.Lock());
    m_texts.wifiKeyUtf8 = *key;
    m_texts.wifiKey = Utf8ToAnsi(*key);
    m_typedKeySsid = ssid;
    m_typedKeyUtf8 = *key;
  }
  return key;
}

WifiKeyAttempt CWifiManager::JoinWithTypedKey(const std::string& ssid, std::u16string* authName,
                                              const std::string& keyUtf8) {
  if (keyUtf8.empty()) return WifiKeyAttempt::kNotPossible;
  if (GetWlanRadioState() == kRadioOff) {
    m_radioSwitchedOn = true;
    if (!SetWlanRadio(true)) return WifiKeyAttempt::kNotPossible;
  }
  auto client = m_wlan.Open();
  WlanGuid iface;
  if (!client || !FirstInterface(*client, &iface)) return WifiKeyAttempt::kNotPossible;
  if (authName->empty()) {
    std::vector<WlanAvailableNetwork> networks;
    if (client->GetAvailableNetworks(iface, &networks) != WlanStatus::kOk) return WifiKeyAttempt::kNoNetworkList;
    const auto entry = std::find_if(networks.begin(), networks.end(),
                                    [&](const WlanAvailableNetwork& n) { return n.ssid == ssid; });
    *authName = entry != networks.end() ? AuthCodeToName(entry->authAlgorithm) : u"WPA2PSK";
  }
  client.reset();
  if (!JoinWithKey(iface, ssid, CWlanHelper::AuthNameToCode(*authName), keyUtf8)) return WifiKeyAttempt::kRefused;
  Pause(m_timing.afterPromptJoin);
  return WifiKeyAttempt::kJoined;
}

void CWifiManager::SavePrevious() {
  if (m_candidatePrevious) m_previousProfile = *m_candidatePrevious;
}

void CWifiManager::ClosePwdDialog() {
  if (m_prompt && m_prompt->IsOpen()) {
    LogPrint(LOG_GENERAL, "PostMessage Wifi Pwd dlg close");
    m_prompt->Close();
  }
}

void CWifiManager::RestorePrevious() {
  ClosePwdDialog();
  RestoreAutomaticProfiles();
  if (m_radioSwitchedOn) {
    if (SetWlanRadio(false)) m_radioSwitchedOn = false;
    return;
  }
  if (m_previousProfile.empty()) return;
  auto client = m_wlan.Open();
  if (!client) {
    LogPrint(LOG_GENERAL, "stop exit open handle failed!");
    return;
  }
  std::vector<WlanInterface> interfaces;
  if (client->EnumInterfaces(&interfaces) != WlanStatus::kOk) {
    LogPrint(LOG_GENERAL, "stop exit WlanEnumInterfaces failed!");
    return;
  }
  if (interfaces.empty()) return;
  const WlanGuid iface = interfaces.front().guid;
  LogPrint(LOG_GENERAL, "stop exit WlanDisconnect");
  client->Disconnect(iface);
  // The user's own profile, untouched: no key is read or rewritten.
  if (CWlanHelper::ConnectExistingProfile(*client, iface, m_previousProfile)) {
    LogPrint(LOG_WIFI, "resotre pre connect success");
  } else {
    LogPrint(LOG_WIFI, "restore pre connect failed");
  }
  m_previousProfile.clear();
}

void CWifiManager::RestoreAutomaticProfiles() {
  if (m_madeManual.empty()) return;
  auto client = m_wlan.Open();
  WlanGuid iface;
  if (!client || !FirstInterface(*client, &iface)) return;
  for (const auto& name : m_madeManual) {
    WlanProfile profile;
    if (client->GetProfile(iface, name, &profile) != WlanStatus::kOk) continue;
    const std::u16string automatic = CWlanHelper::AutoProfileXml(profile.xml);
    if (automatic != profile.xml) client->SetProfile(iface, WlanProfile{automatic, profile.flags}, true);
  }
  m_madeManual.clear();
}

int CWifiManager::GetWlanRadioState() {
  auto client = m_wlan.Open();
  WlanGuid iface;
  int state = 0;
  if (!client || !FirstInterface(*client, &iface)) return 0;
  if (client->GetRadioState(iface, &state) != WlanStatus::kOk) return 0;
  return state == kRadioOn || state == kRadioOff ? state : 0;
}

bool CWifiManager::SetWlanRadio(bool on) {
  auto client = m_wlan.Open();
  WlanGuid iface;
  if (!client || !FirstInterface(*client, &iface)) return false;
  return client->SetRadioState(iface, on ? kRadioOn : kRadioOff) == WlanStatus::kOk;
}

void CWifiManager::SetPasswordPrompt(std::unique_ptr<IWifiPasswordPrompt> prompt) { m_prompt = std::move(prompt); }

}  // namespace quorvex
