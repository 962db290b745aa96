/*
 * Finds the dongle's volume on the drives, copies its configuration record into the manager's
 * texts, joins the receiver's Wi-Fi network and puts the PC's Wi-Fi back as it was. Record texts
 * and the typed key are guarded by the dongle's lock, and a slow drive read holds only the scan
 * lock, always taken before the dongle lock. A join takes m_joinOrder, switches back an earlier
 * run's manual profiles, runs ConnectSteps and undoes its own changes if it failed. Its changes
 * are kept in m_join under m_profilesLock, because typed keys are joined on the prompt's thread.
 * At exit AbortJoin cuts every Pause short and RestorePrevious runs.
 */
#include "link/wifi/wifi_manager.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "link/wifi/usb_device.h"

namespace quorvex {

// DongleDriveScan cannot be copied, so this is the one place its two records' secrets are wiped.
DongleDriveScan::~DongleDriveScan() {
  WipeConnConfigSecrets(scan.record);
  if (lastRecord) WipeConnConfigSecrets(*lastRecord);
}

CWifiManager::CWifiManager(std::shared_ptr<IUsbStorage> storage, CUsbDevice& usb, WlanApi& wlan,
                           WifiManagerTiming timing)
    : m_storage(std::move(storage)), m_usb(usb), m_wlan(wlan), m_timing(timing) {}

// A no-op deleter lets a caller-owned storage share the shared_ptr member without being deleted by
// the manager.
CWifiManager::CWifiManager(IUsbStorage& storage, CUsbDevice& usb, WlanApi& wlan, WifiManagerTiming timing)
    : CWifiManager(std::shared_ptr<IUsbStorage>(&storage, [](IUsbStorage*) {}), usb, wlan, timing) {}

CWifiManager::~CWifiManager() {
  m_usb.ReleaseScanner(this);
  // The typed key's bytes are overwritten before its buffer is released.
  SecureWipe(m_typedKeyUtf8);
}

// The drives are read under the scan lock alone; the result replaces the last
// one in a moment under the dongle's lock, so that a reader (the GUI) sees
// the last whole result and never waits on a slow drive.
int CWifiManager::FindUDiskDevice(std::uint16_t vid, std::uint16_t pid, bool cdRomMark) {
  // Held across the read and the take-over so that two scans never interleave; TakeDriveScan then
  // takes the dongle lock inside it, keeping the scan-then-dongle lock order.
  std::lock_guard<std::mutex> scanning(m_usb.ScanLock());
  // A local scan: when this returns, its destructor wipes the passwords that TakeDriveScan has
  // already copied.
  DongleDriveScan drives;
  ReadDrives(*m_storage, vid, pid, &drives);
  return TakeDriveScan(drives, cdRomMark);
}

void CWifiManager::ReadDrives(IUsbStorage& storage, std::uint16_t vid, std::uint16_t pid, DongleDriveScan* out) {
  // Called for each record met; the previous record's secrets are wiped before it is replaced, so
  // with records on D: and F: only F:'s survives.
  out->scan = FindDongleVolume(storage, vid, pid, [out](const std::string& path, const ConnConfigRecord& record) {
    if (out->lastRecord) WipeConnConfigSecrets(*out->lastRecord);
    out->lastPath = path;
    out->lastRecord = record;
  });
}

int CWifiManager::TakeDriveScan(const DongleDriveScan& drives, bool cdRomMark) {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  // A scan that met no record clears only the receiver name; the other texts keep the last
  // record's values.
  m_texts.receiverName.clear();
  if (drives.lastRecord) ApplyRecord(drives.lastPath, *drives.lastRecord);
  if (cdRomMark && drives.scan.cdRomSeen) m_usb.SetCdRomSeen();
  m_usb.SetFound(drives.scan.found ? 1 : 0);
  return drives.scan.found ? 1 : 0;
}

void CWifiManager::SetRecordPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  m_texts.recordPath = path;
}

int CWifiManager::ReadConfigFileInfo() {
  // The scan lock keeps this read from running beside a drive scan, while the dongle lock is held
  // only for the short copy and apply steps, never during the file read.
  std::lock_guard<std::mutex> scanning(m_usb.ScanLock());
  // A copy: applying the record starts from empty texts, this path among them.
  std::string path;
  {
    std::lock_guard<std::mutex> guard(m_usb.Lock());
    path = m_texts.recordPath;
  }
  // A missing file and an undecodable one both give -1 and leave the texts as they were.
  const auto file = m_storage->ReadFile(path, kConnConfigMaxFileSize);
  auto record = file ? DecodeConnConfigFile(*file) : std::nullopt;
  if (!record) return -1;
  {
    std::lock_guard<std::mutex> guard(m_usb.Lock());
    ApplyRecord(path, *record);
  }
  // The decoded record's secrets are wiped once ApplyRecord has copied them into the texts.
  WipeConnConfigSecrets(*record);
  return 0;
}

DongleRecordTexts CWifiManager::RecordTexts() const {
  std::lock_guard<std::mutex> guard(m_usb.Lock());
  // A copy, so callers read without holding the lock; the copy wipes its own secrets when it goes.
  return m_texts;
}

void CWifiManager::ApplyRecord(const std::string& path, const ConnConfigRecord& record) {
  // Every text comes from this record alone, but for a key the user typed for
  // the same network: an earlier dongle's password or Wi-Fi key must never
  // reach the receiver of the next one.
  // Overwritten in place, the old texts' buffers would keep their bytes.
  m_texts.WipeSecrets();
  m_texts = DongleRecordTexts{};
  m_texts.recordPath = path;
  m_texts.receiverName = Utf8ToAnsi(record.szReceiverName);
  m_texts.wifiSsid = Utf8ToAnsi(record.szWifiSsid);
  m_texts.wifiSsidUtf8 = record.szWifiSsid;
  // Each optional text is taken only when its length byte is non-zero; otherwise it stays empty
  // after the reset above.
  if (record.byWifiKeyLen != 0) m_texts.wifiKeyUtf8 = record.szWifiKey;
  if (record.byAdminPwdLen != 0) m_texts.adminPassword = Utf8ToAnsi(record.szAdminPwd);
  if (record.byWifiKeyLen != 0) m_texts.wifiKey = Utf8ToAnsi(record.szWifiKey);
  if (record.bySpareLen != 0) m_texts.spare = Utf8ToAnsi(record.szSpare);
  if (record.bySerialNumberLen != 0) m_texts.serialNumber = Utf8ToAnsi(record.szSerialNumber);
  // The typed key outlives re-reads naming its network: record for "Room1" with a key typed for
  // "Room1" gets the typed key, while a record for "Room2" wipes it, so going back to "Room1"
  // later uses the record's own key.
  if (!m_typedKeyUtf8.empty()) {
    if (m_texts.wifiSsidUtf8 == m_typedKeySsid) {
      m_texts.wifiKeyUtf8 = m_typedKeyUtf8;
      m_texts.wifiKey = Utf8ToAnsi(m_typedKeyUtf8);
    } else {
      m_typedKeySsid.clear();
      SecureWipe(m_typedKeyUtf8);
      m_typedKeyUtf8.clear();
    }
  }
  m_usb.TakeRecord(record, m_texts.serialNumber);
}

namespace {

// The first interface of an open client; false when there is none.
bool FirstInterface(WlanClient& client, WlanGuid* iface) {
  std::vector<WlanInterface> interfaces;
  // A failed enumeration and an empty list both give false, leaving *iface untouched.
  if (client.EnumInterfaces(&interfaces) != WlanStatus::kOk || interfaces.empty()) return false;
  *iface = interfaces.front().guid;
  return true;
}

}  // namespace

bool CWifiManager::Pause(std::chrono::milliseconds length) const {
  // Sleeping in slices of at most 50 ms lets AbortJoin end a wait within about one slice; a 2000
  // ms scanWait takes about 40 slices. Already aborted, it returns false at once.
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
  // Checked before the lock so an aborted join does not wait for one under way.
  if (m_bAbort.load()) return kWifiJoinFailed;
  // Held for the whole join, prompt included; FinishEarlierRestore requires it.
  std::lock_guard<std::mutex> order(m_joinOrder);
  // What an earlier run left manual is switched back before this join makes
  // its own changes, whichever thread comes first.
  FinishEarlierRestore();
  DongleRecordTexts texts = RecordTexts();
  // The local copy's keys and admin password are wiped on every return below.
  WipeOnExit<std::string> wipeKey(texts.wifiKey), wipeKeyUtf8(texts.wifiKeyUtf8), wipeAdmin(texts.adminPassword);
  // No network in the record: nothing was changed, so nothing needs undoing.
  if (texts.wifiSsidUtf8.empty()) return kWifiJoinFailed;
  {
    std::lock_guard<std::mutex> guard(m_profilesLock);
    // The radio flag and previous profile are snapshotted so a failed join can put them back.
    m_join = JoinChanges{};
    m_join.radioWasSwitchedOn = m_radioSwitchedOn;
    m_join.previousBefore = m_previousProfile;
  }
  const int result = ConnectSteps(mode, texts.wifiSsidUtf8, texts.wifiKeyUtf8);
  // At exit the prompt's own join may still be giving up on its thread: the
  // changes are taken under the lock it records them under.
  JoinChanges changes;
  {
    std::lock_guard<std::mutex> guard(m_profilesLock);
    // Moved out and reset, so a typed-key join still finishing records into an empty set of
    // changes.
    changes = std::move(m_join);
    m_join = JoinChanges{};
  }
  // Only a failure is undone; "not found", "already on" and joined keep their changes.
  if (result == kWifiJoinFailed) UndoFailedJoin(changes);
  return result;
}

int CWifiManager::ConnectSteps(int mode, const std::string& ssid, const std::string& keyUtf8) {
  auto client = m_wlan.Open();
  WlanGuid iface;
  if (!client || !FirstInterface(*client, &iface)) return kWifiJoinFailed;

  WlanConnection connection;
  // A successful query is taken to mean the PC is connected.
  const bool wasConnected = client->QueryConnection(iface, &connection) == WlanStatus::kOk;
  if (wasConnected && connection.ssid == ssid) {
    LogPrint(LOG_GENERAL, "and wlan matched!");
    return kWifiAlreadyOnNetwork;
  }
  // Only the name: the previous network comes back with its own profile.
  m_candidatePrevious.reset();
  if (wasConnected) m_candidatePrevious = connection.profileName;
  if (wasConnected) {
    std::lock_guard<std::mutex> guard(m_profilesLock);
    m_join.startedOn = connection.profileName;
  }
  // Clears the candidate on every return, so a SavePrevious after this join ends cannot pick it
  // up.
  struct CandidateReset {
    std::optional<std::u16string>& candidate;
    ~CandidateReset() { candidate.reset(); }
  } candidateReset{m_candidatePrevious};

  int radio = 0;
  // The flag is set before switching the radio on, so even a failed switch leads the undo or
  // restore to switch it off again.
  if (client->GetRadioState(iface, &radio) == WlanStatus::kOk && radio == kRadioOff) {
    m_radioSwitchedOn = true;
    if (client->SetRadioState(iface, kRadioOn) != WlanStatus::kOk) return kWifiJoinFailed;
  }

  // An abort during the wait after the scan fails the join.
  if (client->Scan(iface) != WlanStatus::kOk || !Pause(m_timing.scanWait)) return kWifiJoinFailed;
  std::vector<WlanAvailableNetwork> networks;
  if (client->GetAvailableNetworks(iface, &networks) != WlanStatus::kOk) return kWifiJoinFailed;
  const auto entry = std::find_if(networks.begin(), networks.end(),
                                  [&](const WlanAvailableNetwork& n) { return n.ssid == ssid; });

  // Not in the list: the prompt opens with no authentication name; if the user leaves, the join
  // fails, otherwise it returns "not found" even though a typed key joined.
  if (entry == networks.end()) {
    if (!AskForKey(ssid, std::u16string(), kPromptNetworkNotSeen)) return kWifiJoinFailed;
    Pause(m_timing.afterPromptOk);
    return kWifiNetworkNotFound;
  }
  // An open network is joined by profile name with no key.
  if (!entry->securityEnabled) {
    SavePrevious();
    CWlanHelper helper(m_wlan, m_timing.helper);
    helper.SetAbort(&m_bAbort);
    return helper.ConnectByProfileName(*client, iface, ssid) ? kWifiJoined : kWifiJoinFailed;
  }
  const std::u16string authName = AuthCodeToName(entry->authAlgorithm);
  int promptMode = mode;
  // The record's key is tried unless the wrong-key mode was asked for; if refused, the prompt
  // opens in mode 1 with no note, e.g. mode 0 with a refused key gives prompt mode 1.
  if (!keyUtf8.empty() && mode != kPromptWrongKey) {
    if (JoinWithKey(iface, ssid, CWlanHelper::AuthNameToCode(authName), keyUtf8)) return kWifiJoined;
    promptMode = kPromptStoredKeyRefused;
  }
  // The handle is released before the modal prompt; each typed-key join opens its own.
  client.reset();
  if (!AskForKey(ssid, authName, promptMode)) return kWifiJoinFailed;
  Pause(m_timing.afterPromptOk);
  return kWifiJoined;
}

void CWifiManager::UndoFailedJoin(const JoinChanges& changes) {
  // The user's profiles first: with them automatic again Windows may join
  // one of them by itself, and the request below asks for the one the PC was on.
  if (!changes.madeManual.empty()) {
    // Entries this join added and switched back are dropped; those left stay listed for the
    // restore at exit.
    const std::vector<ManualProfile> left = SwitchBackToAutomatic(changes.madeManual);
    std::lock_guard<std::mutex> guard(m_profilesLock);
    m_madeManual.erase(std::remove_if(m_madeManual.begin(), m_madeManual.end(),
                                      [&](const ManualProfile& p) {
                                        return std::find(changes.madeManual.begin(), changes.madeManual.end(), p) !=
                                                   changes.madeManual.end() &&
                                               std::find(left.begin(), left.end(), p) == left.end();
                                      }),
                       m_madeManual.end());
    // m_profilesLock is held here, as SaveManualProfiles requires.
    SaveManualProfiles();
  }
  auto client = m_wlan.Open();
  if (!client) return;
  // A profile whose key did not join must not be joined by Windows later.
  if (changes.wroteProfile) {
    WlanProfile profile;
    std::u16string manual;
    if (client->GetProfile(changes.wroteProfile->first, changes.wroteProfile->second, &profile) == WlanStatus::kOk &&
        CWlanHelper::ManualProfileXml(profile.xml, &manual) && manual != profile.xml) {
      client->SetProfile(changes.wroteProfile->first, WlanProfile{manual, profile.flags}, true);
    }
  }
  // The radio this join switched on is switched off again, and no network is requested.
  if (m_radioSwitchedOn && !changes.radioWasSwitchedOn) {
    client.reset();
    if (SetWlanRadio(false)) m_radioSwitchedOn = false;
    return;
  }
  // No connection was requested, so the PC has not moved and the previous profile stays.
  if (!changes.mayHaveMoved) return;
  // The previous network stays what it was before this join.
  m_previousProfile = changes.previousBefore;
  if (changes.startedOn.empty()) return;
  WlanGuid iface;
  if (!FirstInterface(*client, &iface)) return;
  client->Disconnect(iface);
  if (CWlanHelper::ConnectExistingProfile(*client, iface, changes.startedOn)) {
    LogPrint(LOG_WIFI, "failed join undone: back to the previous network");
  } else {
    LogPrint(LOG_WIFI, "failed join undone: previous network not requested");
  }
}

int CWifiManager::JoinWithKey(const WlanGuid& iface, const std::string& ssid, int auth,
                              const std::string& keyUtf8) {
  // Called before connecting, so mayHaveMoved is set even when the connection fails.
  SavePrevious();
  CWlanHelper helper(m_wlan, m_timing.helper);
  helper.SetAbort(&m_bAbort);
  const int joined = helper.Connect(iface, ssid, auth, kCipherUseGroup, keyUtf8, true);
  std::lock_guard<std::mutex> guard(m_profilesLock);
  // The wide SSID names the profile for the undo; a successful join clears it, so a working
  // profile is never made manual.
  if (helper.WroteProfile()) m_join.wroteProfile.emplace(iface, Utf8ToWide(ssid));
  if (joined) m_join.wroteProfile.reset();
  bool added = false;
  // Profiles already listed by an earlier join are skipped, so the undo touches only the ones this
  // join added.
  for (const auto& name : helper.ProfilesMadeManual()) {
    const ManualProfile p{iface, name};
    if (std::find(m_madeManual.begin(), m_madeManual.end(), p) == m_madeManual.end()) {
      m_madeManual.push_back(p);
      m_join.madeManual.push_back(p);
      added = true;
    }
  }
  // Kept before anything else can happen: a crash now must not leave them manual.
  if (added) SaveManualProfiles();
  return joined;
}

bool CWifiManager::AskForKey(const std::string& ssid, const std::u16string& authName, int mode) {
  // No question for a user who is leaving the program.
  if (!m_prompt || m_bAbort.load()) return false;
  // The prompt keeps the authentication it looked up across its tries.
  std::u16string auth = authName;
  const WifiPromptRequest request{ssid, authName, mode};
  auto key = m_prompt->Ask(request, [&](const std::string& typed) { return JoinWithTypedKey(ssid, &auth, typed); });
  if (!key) return false;
  {
    std::lock_guard<std::mutex> guard(m_usb.Lock());
    // The old key buffers are wiped before being overwritten; the key is stored with its network
    // so ApplyRecord keeps it on re-reads.
    SecureWipe(m_texts.wifiKeyUtf8);
    SecureWipe(m_texts.wifiKey);
    SecureWipe(m_typedKeyUtf8);
    m_texts.wifiKeyUtf8 = *key;
    std::string ansi = Utf8ToAnsi(*key);
    m_texts.wifiKey = ansi;
    // The temporary ANSI copy is wiped once assigned.
    SecureWipe(ansi);
    m_typedKeySsid = ssid;
    m_typedKeyUtf8 = *key;
  }
  SecureWipe(*key);
  return true;
}

WifiKeyAttempt CWifiManager::JoinWithTypedKey(const std::string& ssid, std::u16string* authName,
                                              const std::string& keyUtf8) {
  if (keyUtf8.empty()) return WifiKeyAttempt::kNotPossible;
  // Only a known "off" state switches the radio on; an unknown state (0) leaves it alone.
  if (GetWlanRadioState() == kRadioOff) {
    m_radioSwitchedOn = true;
    if (!SetWlanRadio(true)) return WifiKeyAttempt::kNotPossible;
  }
  auto client = m_wlan.Open();
  WlanGuid iface;
  if (!client || !FirstInterface(*client, &iface)) return WifiKeyAttempt::kNotPossible;
  // The network was not seen when the prompt opened: it is looked up now, falling back to
  // "WPA2PSK" when absent, and kept for later tries.
  if (authName->empty()) {
    std::vector<WlanAvailableNetwork> networks;
    if (client->GetAvailableNetworks(iface, &networks) != WlanStatus::kOk) return WifiKeyAttempt::kNoNetworkList;
    const auto entry = std::find_if(networks.begin(), networks.end(),
                                    [&](const WlanAvailableNetwork& n) { return n.ssid == ssid; });
    *authName = entry != networks.end() ? AuthCodeToName(entry->authAlgorithm) : u"WPA2PSK";
  }
  // Released before JoinWithKey, whose helper opens its own handle.
  client.reset();
  if (!JoinWithKey(iface, ssid, CWlanHelper::AuthNameToCode(*authName), keyUtf8)) return WifiKeyAttempt::kRefused;
  // The abort result is ignored: the key has already joined.
  Pause(m_timing.afterPromptJoin);
  return WifiKeyAttempt::kJoined;
}

void CWifiManager::SavePrevious() {
  {
    std::lock_guard<std::mutex> guard(m_profilesLock);
    // Under the lock because this may run on the prompt's thread.
    m_join.mayHaveMoved = true;
  }
  // Updated only when the PC was on another network when the join began; otherwise the earlier
  // previous network is kept.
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
  // A radio the joins switched on is only switched off, with no reconnect; the flag clears only
  // when that works.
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
  // Cleared whether or not the reconnect worked, so a second call does not reconnect.
  m_previousProfile.clear();
}

void CWifiManager::RestoreAutomaticProfiles() {
  std::vector<ManualProfile> profiles;
  {
    std::lock_guard<std::mutex> guard(m_profilesLock);
    // What an earlier run could not switch back comes along.
    if (m_store) {
      // The store's entries are merged in without duplicates.
      for (const ManualProfile& p : m_store->Load()) {
        if (std::find(m_madeManual.begin(), m_madeManual.end(), p) == m_madeManual.end()) m_madeManual.push_back(p);
      }
    }
    // A snapshot, switched back outside the lock because it calls the Wi-Fi service.
    profiles = m_madeManual;
  }
  if (profiles.empty()) return;
  const std::vector<ManualProfile> left = SwitchBackToAutomatic(profiles);
  std::lock_guard<std::mutex> guard(m_profilesLock);
  // Keeps what could not be switched back, and what a join added meanwhile.
  m_madeManual.erase(std::remove_if(m_madeManual.begin(), m_madeManual.end(),
                                    [&](const ManualProfile& p) {
                                      return std::find(profiles.begin(), profiles.end(), p) != profiles.end() &&
                                             std::find(left.begin(), left.end(), p) == left.end();
                                    }),
                     m_madeManual.end());
  SaveManualProfiles();
}

std::vector<ManualProfile> CWifiManager::SwitchBackToAutomatic(const std::vector<ManualProfile>& profiles) {
  auto client = m_wlan.Open();
  std::vector<WlanInterface> interfaces;
  // No handle or no interface list: every profile is left.
  if (!client || client->EnumInterfaces(&interfaces) != WlanStatus::kOk) return profiles;
  std::vector<ManualProfile> left;
  for (const ManualProfile& p : profiles) {
    const bool present = std::any_of(interfaces.begin(), interfaces.end(),
                                     [&](const WlanInterface& i) { return i.guid == p.iface; });
    // An adapter that is not plugged in now keeps its profiles for a later run.
    if (!present) {
      left.push_back(p);
      continue;
    }
    WlanProfile profile;
    // A failed read drops the profile only when the name list confirms it no longer exists; if the
    // names cannot be read, it is kept.
    if (client->GetProfile(p.iface, p.name, &profile) != WlanStatus::kOk) {
      std::vector<std::u16string> names;
      const bool gone = client->GetProfileNames(p.iface, &names) == WlanStatus::kOk &&
                        std::find(names.begin(), names.end(), p.name) == names.end();
      if (!gone) left.push_back(p);
      continue;
    }
    const std::u16string automatic = CWlanHelper::AutoProfileXml(profile.xml);
    // A profile already automatic is not written and counts as switched back.
    if (automatic != profile.xml &&
        client->SetProfile(p.iface, WlanProfile{automatic, profile.flags}, true) != WlanStatus::kOk) {
      left.push_back(p);
    }
  }
  return left;
}

void CWifiManager::SaveManualProfiles() {
  // Without a store nothing is saved; a failed save is only logged.
  if (m_store && !m_store->Save(m_madeManual)) LogPrint(LOG_WIFI, "list of manual Wi-Fi profiles not saved");
}

void CWifiManager::SetManualProfileStore(std::unique_ptr<ManualProfileStore> store) {
  // Under the lock because RestoreAutomaticProfiles reads the store under it.
  std::lock_guard<std::mutex> guard(m_profilesLock);
  m_store = std::move(store);
}

void CWifiManager::FinishInterruptedRestore() {
  std::lock_guard<std::mutex> order(m_joinOrder);
  // At exit the exit's restore does it, on the list file as it stands.
  if (m_bAbort.load()) return;
  FinishEarlierRestore();
}

void CWifiManager::FinishEarlierRestore() {
  // Once: later, the list holds this run's joins, which stay manual until exit.
  if (m_earlierRestoreDone) return;
  // Set before the store check, so a missing store also counts as done.
  m_earlierRestoreDone = true;
  {
    std::lock_guard<std::mutex> guard(m_profilesLock);
    // The lock only covers the check; RestoreAutomaticProfiles takes it itself.
    if (!m_store) return;
  }
  RestoreAutomaticProfiles();
}

std::vector<ManualProfile> CWifiManager::ProfilesLeftManual() const {
  std::lock_guard<std::mutex> guard(m_profilesLock);
  return m_madeManual;
}

int CWifiManager::GetWlanRadioState() {
  auto client = m_wlan.Open();
  WlanGuid iface;
  int state = 0;
  if (!client || !FirstInterface(*client, &iface)) return 0;
  if (client->GetRadioState(iface, &state) != WlanStatus::kOk) return 0;
  // Failures and states other than on or off all give 0.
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
