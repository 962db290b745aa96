/*
 * Builds profile XML for a network, writes it per user, asks the interface to join and waits in
 * slices for the platform's outcome. A successful Connect stores the interface, SSID, BSS type and
 * profile text under m_lock. The monitor thread started by the constructor snapshots that state
 * each period and calls Reconnect when the interface sits on another SSID or BSS type.
 * SetOtherProfilesManual switches the connection mode of stored profiles and records which ones
 * changed, and the static text helpers give the reverse.
 */
#include "link/wifi/wlan_helper.h"

#include <algorithm>

#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/text.h"

namespace quorvex {
namespace {

const char16_t kEssType[] = u"<connectionType>ESS</connectionType>";
const char16_t kIbssType[] = u"<connectionType>IBSS</connectionType>";
// Only the opening tag, so a connectionMode element with any value is found.
const char16_t kModeOpen[] = u"<connectionMode>";
const char16_t kModeAuto[] = u"<connectionMode>auto</connectionMode>";
const char16_t kModeManual[] = u"<connectionMode>manual</connectionMode>";

// Escapes the five XML special characters and CR as references; for example, a&b becomes a&amp;b.
// Every other character passes through, so the text must already have passed XmlCanCarry.
std::u16string EscapeXml(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'\r': out += u"&#13;"; break;  // a parser reads a bare CR as a line feed
      default: out += c;
    }
  }
  return out;
}

// XML 1.0 carries neither the other control characters nor the two
// noncharacters at the end of the plane, not even as references: a profile
// holding one is malformed and every parser refuses it.
bool XmlCanCarry(const std::u16string& text) {
  for (char16_t c : text) {
    // Tab, LF and CR are the only characters below 0x20 that are allowed.
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

// Writes two uppercase hex digits per byte, high nibble first; byte 0x3A gives 3A, and an empty
// string gives an empty result.
std::u16string HexOf(const std::string& bytes) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

void ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
  // The search resumes after the inserted text, so replaced text is never scanned again and the
  // loop ends even when to contains from.
  for (std::size_t pos = text.find(from); pos != std::u16string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Accepts 1 to kMaxSsidBytes (32) bytes.
bool SsidUsable(const std::string& ssid) { return !ssid.empty() && ssid.size() <= kMaxSsidBytes; }

// Profile texts carry the key in plain text.
void WipeWide(std::u16string& text) { SecureWipe(text.data(), text.size() * sizeof(char16_t)); }

}  // namespace

// Unknown codes, kAuthOpen and 0 all give "open". kAuthWpaNone shares "WPA" with kAuthWpa, so
// AuthNameToCode maps that name back to kAuthWpa.
std::u16string AuthCodeToName(int auth) {
  switch (auth) {
    case kAuthShared: return u"shared";
    case kAuthWpa:
    case kAuthWpaNone: return u"WPA";
    case kAuthWpaPsk: return u"WPAPSK";
    case kAuthRsna: return u"WPA2";
    case kAuthRsnaPsk: return u"WPA2PSK";
    default: return u"open";
  }
}

// Matches one of the six names exactly and case-sensitively; anything else, such as "wpa2psk",
// returns 0, which is no kAuth value.
int CWlanHelper::AuthNameToCode(const std::u16string& name) {
  static const struct {
    const char16_t* name;
    int code;
  } kNames[] = {{u"open", kAuthOpen},  {u"shared", kAuthShared}, {u"WPA", kAuthWpa},
                {u"WPAPSK", kAuthWpaPsk}, {u"WPA2", kAuthRsna},    {u"WPA2PSK", kAuthRsnaPsk}};
  for (const auto& entry : kNames) {
    if (name == entry.name) return entry.code;
  }
  return 0;
}

bool CWlanHelper::BuildProfileXml(const std::string& ssid, int auth, int cipher, const std::string& keyUtf8,
                                  std::u16string* xml) {
  // Ciphers whose profile carries a sharedKey element. kCipherNone and unknown ciphers write no
  // key and need none.
  const bool needsKey = cipher == kCipherWep40 || cipher == kCipherWep104 || cipher == kCipherWep ||
                        cipher == kCipherTkip || cipher == kCipherCcmp || cipher == kCipherUseGroup;
  if (needsKey && keyUtf8.empty()) return false;
  const std::u16string rawName = Utf8ToWide(ssid);
  std::u16string rawKey = Utf8ToWide(keyUtf8);
  // The key is checked only when it will be written, so a stray key given with kCipherNone does
  // not block the profile.
  const bool carried = XmlCanCarry(rawName) && (!needsKey || XmlCanCarry(rawKey));
  // Escaped only when both texts can be carried. The raw key is wiped on both paths before the
  // early return.
  std::u16string key = carried ? EscapeXml(rawKey) : std::u16string();
  WipeWide(rawKey);
  if (!carried) return false;
  const std::u16string name = EscapeXml(rawName);

  // The name element holds the escaped UTF-8 reading of the SSID, so a name like a&b is stored as
  // a&amp;b.
  std::u16string out =
      u"<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\"><name>";
  // The hex form carries the SSID's exact bytes; the name is for people.
  out += name + u"</name><SSIDConfig><SSID><hex>" + HexOf(ssid) + u"</hex><name>" + name +
         u"</name></SSID></SSIDConfig>";
  out += u"<connectionType>ESS</connectionType><connectionMode>auto</connectionMode><MSM><security>"
         u"<authEncryption><authentication>";
  // Codes outside kAuthOpen through kAuthRsnaPsk, for example 0 or 9, are written as open.
  const std::u16string authName = auth >= kAuthOpen && auth <= kAuthRsnaPsk ? AuthCodeToName(auth) : u"open";
  out += authName + u"</authentication><encryption>";
  // WEP ciphers write a networkKey; TKIP, CCMP and use-group write a passPhrase, with TKIP named
  // TKIP and the other two AES. Any other cipher closes the profile without a key.
  switch (cipher) {
    case kCipherNone:
      out += u"none</encryption><useOneX>false</useOneX></authEncryption><keyIndex>0</keyIndex> "
             u"</security></MSM></WLANProfile>";
      break;
    case kCipherWep40:
    case kCipherWep104:
    case kCipherWep:
      out += u"WEP</encryption><useOneX>false</useOneX></authEncryption><sharedKey><keyType>"
             u"networkKey</keyType><protected>false</protected><keyMaterial>";
      out += key + u"</keyMaterial></sharedKey><keyIndex>0</keyIndex> </security></MSM></WLANProfile>";
      break;
    case kCipherTkip:
    case kCipherCcmp:
    case kCipherUseGroup:
      out += cipher == kCipherTkip ? u"TKIP" : u"AES";
      out += u"</encryption><useOneX>false</useOneX></authEncryption><sharedKey><keyType>"
             u"passPhrase</keyType><protected>false</protected><keyMaterial>";
      out += key + u"</keyMaterial></sharedKey></security></MSM></WLANProfile>";
      break;
    default:
      out += u"none</encryption><useOneX>false</useOneX></authEncryption></security></MSM></WLANProfile>";
  }
  // Wiped after use, because key holds the escaped plain-text key.
  WipeWide(key);
  // The caller's earlier text is wiped before it is replaced, since it may hold a previous key.
  WipeWide(*xml);
  *xml = std::move(out);
  return true;
}

// Looks for connectionType from index 1, first ESS and then IBSS; if neither is found, it returns
// false and leaves manual untouched. If a connectionMode element exists, every auto value becomes
// manual. Otherwise a manual element is inserted right after connectionType. A profile that is
// already manual returns true with its text unchanged.
bool CWlanHelper::ManualProfileXml(const std::u16string& xml, std::u16string* manual) {
  std::size_t typePos = xml.find(kEssType, 1);
  std::size_t typeLen = std::char_traits<char16_t>::length(kEssType);
  if (typePos == std::u16string::npos) {
    typePos = xml.find(kIbssType, 1);
    typeLen = std::char_traits<char16_t>::length(kIbssType);
  }
  if (typePos == std::u16string::npos) return false;
  std::u16string out = xml;
  if (out.find(kModeOpen) != std::u16string::npos) {
    ReplaceAll(out, kModeAuto, kModeManual);
  } else {
    out.insert(typePos + typeLen, kModeManual);
  }
  *manual = std::move(out);
  return true;
}

std::u16string CWlanHelper::AutoProfileXml(const std::u16string& xml) {
  std::u16string out = xml;
  // Only exact manual elements change; a profile without one comes back as it was.
  ReplaceAll(out, kModeManual, kModeAuto);
  return out;
}

// The monitor thread starts here and runs its first pass only after one monitorPeriod.
CWlanHelper::CWlanHelper(WlanApi& api, WlanHelperTiming timing)
    : m_api(api), m_timing(timing), m_monitor(&CWlanHelper::MonitorThread, this) {}

CWlanHelper::~CWlanHelper() {
  {
    // m_running changes under m_stopLock, so the monitor's predicate cannot miss it between its
    // check and its wait.
    std::lock_guard<std::mutex> guard(m_stopLock);
    m_running = false;
  }
  m_stopSignal.notify_all();
  // Joined, not abandoned: the thread uses the members below.
  if (m_monitor.joinable()) m_monitor.join();
  // Wiped after the join, because no other thread can read the profile text any more.
  WipeWide(m_profileXml);
}

int CWlanHelper::Connect(const WlanGuid& iface, const std::string& ssid, int auth, int cipher,
                         const std::string& keyUtf8, bool switchOthersManual) {
  // A join that cannot be made touches nothing on the interface.
  m_wroteProfile = false;
  std::u16string xml;
  // Wipes xml on every return path, including failures.
  struct Wipe {
    std::u16string& text;
    ~Wipe() { WipeWide(text); }
  } wipeXml{xml};
  if (!SsidUsable(ssid) || !BuildProfileXml(ssid, auth, cipher, keyUtf8, &xml)) return 0;
  // Runs before the new profile is written, so the profile being added is not switched to manual.
  if (switchOthersManual) SetOtherProfilesManual(iface);
  {
    // Clears the stored text before writing the new profile. A monitor pass during the join then
    // finds no text, and Reconnect returns false instead of rewriting the previous network.
    std::lock_guard<std::mutex> guard(m_lock);
    WipeWide(m_profileXml);
    m_profileXml.clear();
  }
  auto client = m_api.Open();
  if (!client) return 0;
  // Per user: a profile for all users would hand the room's key to every
  // account on the PC.
  WlanProfile profile{xml, kProfilePerUser};
  // The profile holds a copy of the plain-text key, so it gets its own wipe.
  Wipe wipeProfile{profile.xml};
  // Tries first without overwriting. On kAlreadyExists, a second write replaces the profile of the
  // same name.
  WlanStatus status = client->SetProfile(iface, profile, false);
  if (status == WlanStatus::kAlreadyExists) status = client->SetProfile(iface, profile, true);
  if (status != WlanStatus::kOk) return 0;
  m_wroteProfile = true;
  // Watching starts before Connect, so a fast outcome is still recorded and outcomes left by
  // earlier attempts are cleared.
  if (!client->WatchAttempts(iface)) return 0;
  // The profile name is the SSID read as UTF-8, matching the name element that BuildProfileXml
  // wrote.
  const WlanConnectRequest request{WlanConnectMode::kProfile, Utf8ToWide(ssid), ssid, kBssInfrastructure};
  if (client->Connect(iface, request) != WlanStatus::kOk) return 0;
  if (AwaitAttempt(*client, ssid) != WlanAttemptOutcome::kConnected) return 0;
  // State is stored only after kConnected, so the monitor checks against the new network from its
  // next pass.
  std::lock_guard<std::mutex> guard(m_lock);
  m_interface = iface;
  m_ssid = ssid;
  m_auth = auth;
  m_cipher = cipher;
  m_joinedBssType = kBssInfrastructure;
  m_adHoc = false;
  m_profileXml = xml;
  return 1;
}

// Uses discovery-unsecure mode with the SSID as the profile name. It returns false for an unusable
// SSID, a failed watch, a refused request or any outcome other than kConnected.
bool CWlanHelper::ConnectByProfileName(WlanClient& client, const WlanGuid& iface, const std::string& ssid) {
  if (!SsidUsable(ssid) || !client.WatchAttempts(iface)) return false;
  const WlanConnectRequest request{WlanConnectMode::kDiscoveryUnsecure, Utf8ToWide(ssid), ssid,
                                   kBssInfrastructure};
  if (client.Connect(iface, request) != WlanStatus::kOk) return false;
  return AwaitAttempt(client, ssid) == WlanAttemptOutcome::kConnected;
}

// Calls WaitAttempt in slices of at most 100 ms until joinTimeout runs out; the default 20000 ms
// allows about 200 slices, the last one cut to the time left. Abort is checked after each
// timed-out slice, so it takes effect within about one slice.
WlanAttemptOutcome CWlanHelper::AwaitAttempt(WlanClient& client, const std::string& ssid) {
  constexpr std::chrono::milliseconds kSlice{100};
  const auto until = std::chrono::steady_clock::now() + m_timing.joinTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return WlanAttemptOutcome::kTimedOut;
    const WlanAttemptOutcome outcome =
        client.WaitAttempt(ssid, static_cast<std::uint32_t>(std::min(left, kSlice).count()));
    if (outcome != WlanAttemptOutcome::kTimedOut) return outcome;
    if (m_abort != nullptr && m_abort->load()) {
      LogPrint(LOG_WIFI, "join abandoned: the program ends");
      return WlanAttemptOutcome::kTimedOut;
    }
  }
}

bool CWlanHelper::ConnectExistingProfile(WlanClient& client, const WlanGuid& iface,
                                         const std::u16string& profileName) {
  // An empty SSID makes the platform use the profile's own. The result shows only whether the
  // request was accepted; no outcome is awaited.
  const WlanConnectRequest request{WlanConnectMode::kProfile, profileName, std::string(), kBssInfrastructure};
  return client.Connect(iface, request) == WlanStatus::kOk;
}

// Returns false when no profile text is stored, which is the case before the first successful join
// and while a Connect is in progress.
bool CWlanHelper::Reconnect() {
  WlanGuid iface;
  std::string ssid;
  std::u16string xml;
  bool adHoc;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_profileXml.empty()) return false;
    iface = m_interface;
    ssid = m_ssid;
    xml = m_profileXml;
    // The state is copied under the lock, so the platform calls below run without holding m_lock.
    adHoc = m_adHoc;
  }
  struct Wipe {
    std::u16string& text;
    ~Wipe() { WipeWide(text); }
  } wipeXml{xml};
  auto client = m_api.Open();
  if (!client) return false;
  // Overwrite is true because the profile may still be stored under the same name.
  if (client->SetProfile(iface, WlanProfile{xml, kProfilePerUser}, true) != WlanStatus::kOk) return false;
  const WlanConnectRequest request{WlanConnectMode::kProfile, Utf8ToWide(ssid), ssid,
                                   adHoc ? kBssIndependent : kBssInfrastructure};
  // True means the request was accepted, not that the interface joined.
  return client->Connect(iface, request) == WlanStatus::kOk;
}

// Returns 1 even when the client cannot be opened or the profiles cannot be listed. A profile that
// cannot be read, or is neither ESS nor IBSS, is skipped.
int CWlanHelper::SetOtherProfilesManual(const WlanGuid& iface) {
  auto client = m_api.Open();
  if (!client) return 1;
  std::vector<std::u16string> names;
  if (client->GetProfileNames(iface, &names) != WlanStatus::kOk) return 1;
  for (const auto& name : names) {
    WlanProfile profile;
    // GetProfile returns the key in protected form, so the text written back carries no plain-text
    // key.
    if (client->GetProfile(iface, name, &profile) != WlanStatus::kOk) continue;
    std::u16string manual;
    if (!ManualProfileXml(profile.xml, &manual)) continue;
    const bool changed = manual != profile.xml;
    // Written back with its own flags, so a per-user profile stays per user.
    if (client->SetProfile(iface, WlanProfile{manual, profile.flags}, true) == WlanStatus::kOk && changed) {
      // A name is recorded only when its write succeeded and the text actually changed, so
      // profiles that were already manual are not listed.
      std::lock_guard<std::mutex> guard(m_lock);
      m_madeManual.push_back(name);
    }
  }
  return 1;
}

std::vector<std::u16string> CWlanHelper::ProfilesMadeManual() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns a copy taken under the lock.
  return m_madeManual;
}

void CWlanHelper::MonitorThread() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_stopLock);
      // Returns when woken with m_running false. Otherwise, after each monitorPeriod, it runs one
      // pass.
      if (m_stopSignal.wait_for(lock, m_timing.monitorPeriod, [this] { return !m_running.load(); })) return;
    }
    // Runs without m_stopLock held, so a destructor is never blocked from setting m_running; it
    // waits for the pass to finish in join.
    MonitorPass();
  }
}

// Before any join the snapshot holds an all-zero interface and kBssAny. A mismatch then leads only
// to Reconnect, which returns false because no profile text is stored.
void CWlanHelper::MonitorPass() {
  WlanGuid iface;
  std::string ssid;
  int joinedBssType;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    iface = m_interface;
    ssid = m_ssid;
    joinedBssType = m_joinedBssType;
  }
  auto client = m_api.Open();
  if (!client) return;
  int radio = 0;
  const WlanStatus radioStatus = client->GetRadioState(iface, &radio);
  // A failed radio query other than kNotSupported ends the pass without reconnecting.
  if (radioStatus != WlanStatus::kOk && radioStatus != WlanStatus::kNotSupported) return;
  WlanConnection connection;
  // An interface that is not connected, or a failed query, ends the pass; this pass requests
  // nothing for a disconnected interface.
  if (client->QueryConnection(iface, &connection) != WlanStatus::kOk) return;
  // Closed before Reconnect, which opens its own handle.
  client.reset();
  // A BSS type mismatch triggers Reconnect even when the SSID matches.
  if (connection.ssid != ssid || connection.bssType != joinedBssType) Reconnect();
}

}  // namespace quorvex
