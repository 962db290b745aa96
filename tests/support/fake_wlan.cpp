/*
 * Simulates the platform's wireless service for tests: a FakeWlan keeps adapter presence, radio
 * state, visible networks, stored profiles and the current connection under one mutex, and Open
 * hands out Client objects that serve WlanClient calls from that shared state. Most client calls
 * are counted and bump a version counter that WaitUntil watches. Connect only queues a request; a
 * background worker pops it, disconnects, decides the join by matching the profile's
 * authentication and key against the network, runs the joined hook without the lock, then reports
 * the outcome to every watching client. Profiles are parsed from XML when added or set, and
 * GetProfile hands the key back sealed. A Client must not outlive its FakeWlan, since its
 * destructor takes the FakeWlan's lock.
 */
#include "fake_wlan.h"

#include <algorithm>

#include "core/text.h"
#include "hex_text.h"
#include "xml_doc.h"

namespace quorvex::test {
namespace {

const char16_t kKeyOpen[] = u"<keyMaterial>";
const char16_t kKeyClose[] = u"</keyMaterial>";
// Sealed writes this prefix plus Hex of the key, and ReadProfileXml strips it and unhexes the
// rest, so a sealed profile read back yields the original key bytes.
const char kSealPrefix[] = "SEALED:";

// The platform's names of the authentication algorithms in profiles.
std::string ProfileAuthName(int algorithm) {
  // Maps a network's numeric authentication algorithm to the profile text Carry compares; unlisted
  // values, 5 among them, give "?", so a secured network with such a value joins only a profile
  // whose authentication text is exactly "?".
  switch (algorithm) {
    case 1: return "open";
    case 2: return "shared";
    case 3: return "WPA";
    case 4: return "WPAPSK";
    case 6: return "WPA2";
    case 7: return "WPA2PSK";
    default: return "?";
  }
}

// The XML as the service hands it out: the key replaced by an opaque blob.
std::u16string Sealed(const std::u16string& xml, const std::string& key) {
  // Only the first keyMaterial element is touched, and the XML comes back unchanged if either tag
  // is missing.
  const std::size_t open = xml.find(kKeyOpen);
  if (open == std::u16string::npos) return xml;
  const std::size_t start = open + std::char_traits<char16_t>::length(kKeyOpen);
  const std::size_t close = xml.find(kKeyClose, start);
  if (close == std::u16string::npos) return xml;
  // The key between the tags is replaced by the sealed form of the key argument, which is the
  // parsed key, not whatever text sat in the XML.
  std::u16string out = xml.substr(0, start) + Utf8ToWide(kSealPrefix + Hex(key)) + xml.substr(close);
  const std::u16string plain = u"<protected>false</protected>";
  const std::size_t p = out.find(plain);
  // Only the first protected false is flipped; without it the sealed text stays unmarked and a
  // later ReadProfileXml keeps "SEALED:..." as a literal key.
  if (p != std::u16string::npos) out.replace(p, plain.size(), u"<protected>true</protected>");
  return out;
}

// A missing element and an empty one both give an empty string, and ReadProfileXml treats both as
// absent.
std::string TextOf(const XmlElement& root, const std::string& path) {
  const XmlElement* e = root.Find(path);
  return e ? e->text : std::string();
}

}  // namespace

const WlanGuid FakeWlan::kInterface = {0x4f, 0x1a, 0x33, 0x92, 0x10, 0x20, 0x30, 0x40,
                                       0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};

// Returns false at the first broken rule, leaving fields already written in out; xml and flags are
// never set here, so callers fill them in.
bool ReadProfileXml(const std::u16string& xml, FakeProfile* out) {
  const auto root = ParseXml(WideToUtf8(xml));
  if (!root || root->name != "WLANProfile") return false;
  if (root->Attribute("xmlns") != std::string("http://www.microsoft.com/networking/WLAN/profile/v1")) return false;
  const XmlElement* name = root->Child("name");
  const XmlElement* type = root->Child("connectionType");
  if (!name || name->text.empty() || !type) return false;
  if (type->text != "ESS" && type->text != "IBSS") return false;
  out->name = Utf8ToWide(name->text);
  out->connectionType = type->text;
  out->connectionMode = TextOf(*root, "connectionMode");
  // A hex SSID takes precedence over the name, and bad hex rejects the whole profile rather than
  // falling back to the name.
  if (const XmlElement* hex = root->Find("SSIDConfig/SSID/hex")) {
    const auto bytes = Unhex(hex->text);
    if (!bytes) return false;
    out->ssid = *bytes;
  } else {
    out->ssid = TextOf(*root, "SSIDConfig/SSID/name");
  }
  // The SSID must be 1 to kMaxSsidBytes bytes.
  if (out->ssid.empty() || out->ssid.size() > kMaxSsidBytes) return false;
  out->authentication = TextOf(*root, "MSM/security/authEncryption/authentication");
  if (out->authentication.empty()) return false;
  // Cleared so a reused FakeProfile keeps no old key; with no keyMaterial the key stays empty,
  // which Carry requires for open networks.
  out->key.clear();
  if (const XmlElement* material = root->Find("MSM/security/sharedKey/keyMaterial")) {
    // Only protected "true" demands the sealed prefix; any other value takes the text as the plain
    // key.
    if (TextOf(*root, "MSM/security/sharedKey/protected") == "true") {
      if (material->text.rfind(kSealPrefix, 0) != 0) return false;
      const auto key = Unhex(material->text.substr(std::char_traits<char>::length(kSealPrefix)));
      if (!key) return false;
      out->key = *key;
    } else {
      out->key = material->text;
    }
  }
  return true;
}

class FakeWlan::Client : public WlanClient {
 public:
  explicit Client(FakeWlan& wlan) : m_wlan(wlan) {}
  // Unregisters this client's watcher so Report never appends to a destroyed Watcher.
  ~Client() override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    auto& w = m_wlan.m_watchers;
    w.erase(std::remove(w.begin(), w.end(), &m_watcher), w.end());
  }

  WlanStatus EnumInterfaces(std::vector<WlanInterface>* out) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("EnumInterfaces");
    out->clear();
    // At most one adapter is ever listed, always with the fixed kInterface GUID.
    if (m_wlan.m_interfacePresent) out->push_back({kInterface, u"Simulated wireless adapter"});
    return WlanStatus::kOk;
  }

  WlanStatus QueryConnection(const WlanGuid& iface, WlanConnection* out) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("QueryConnection");
    if (!m_wlan.Usable(iface)) return WlanStatus::kFailed;
    // Returns kNotConnected with out left untouched.
    if (!m_wlan.m_connection) return WlanStatus::kNotConnected;
    *out = *m_wlan.m_connection;
    return WlanStatus::kOk;
  }

  WlanStatus GetRadioState(const WlanGuid& iface, int* state) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("GetRadioState");
    if (!m_wlan.Usable(iface)) return WlanStatus::kFailed;
    *state = m_wlan.m_radio;
    return WlanStatus::kOk;
  }

  WlanStatus SetRadioState(const WlanGuid& iface, int state) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("SetRadioState");
    // Only on and off are accepted here, although the test-side SetRadio takes any value; turning
    // the radio off drops the connection.
    if (!m_wlan.Usable(iface) || (state != kRadioOn && state != kRadioOff)) return WlanStatus::kFailed;
    m_wlan.m_radio = state;
    if (state == kRadioOff) m_wlan.Disconnect();
    return WlanStatus::kOk;
  }

  WlanStatus Scan(const WlanGuid& iface) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("Scan");
    // A scan changes nothing; networks added by the test are listed at once by
    // GetAvailableNetworks.
    if (!m_wlan.Usable(iface) || m_wlan.m_radio != kRadioOn) return WlanStatus::kFailed;
    return WlanStatus::kOk;
  }

  WlanStatus GetAvailableNetworks(const WlanGuid& iface, std::vector<WlanAvailableNetwork>* out) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("GetAvailableNetworks");
    // The failure switch is checked before the radio, so a radio that is off gives success with an
    // empty list.
    if (!m_wlan.Usable(iface) || m_wlan.m_networkListFails) return WlanStatus::kFailed;
    out->clear();
    if (m_wlan.m_radio != kRadioOn) return WlanStatus::kOk;
    for (const auto& n : m_wlan.m_networks) {
      WlanAvailableNetwork entry;
      // The first profile with a matching SSID names the entry; a network with none gets an empty
      // profile name.
      for (const auto& p : m_wlan.m_profiles) {
        if (p.ssid == n.ssid) {
          entry.profileName = p.name;
          break;
        }
      }
      entry.ssid = n.ssid;
      entry.securityEnabled = n.secured;
      entry.authAlgorithm = n.authAlgorithm;
      entry.cipherAlgorithm = n.cipherAlgorithm;
      out->push_back(entry);
    }
    return WlanStatus::kOk;
  }

  WlanStatus GetProfileNames(const WlanGuid& iface, std::vector<std::u16string>* out) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("GetProfileNames");
    if (!m_wlan.Usable(iface)) return WlanStatus::kFailed;
    out->clear();
    for (const auto& p : m_wlan.m_profiles) out->push_back(p.name);
    return WlanStatus::kOk;
  }

  WlanStatus GetProfile(const WlanGuid& iface, const std::u16string& name, WlanProfile* out) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("GetProfile");
    if (!m_wlan.Usable(iface)) return WlanStatus::kFailed;
    const FakeProfile* p = m_wlan.ProfileOf(name);
    if (!p) return WlanStatus::kFailed;
    out->xml = Sealed(p->xml, p->key);
    out->flags = p->flags;
    return WlanStatus::kOk;
  }

  WlanStatus SetProfile(const WlanGuid& iface, const WlanProfile& profile, bool overwrite) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("SetProfile");
    if (!m_wlan.Usable(iface)) return WlanStatus::kFailed;
    // Recorded before parsing, so WrittenProfiles includes XML that is then rejected.
    m_wlan.m_written.push_back(profile.xml);
    FakeProfile parsed;
    if (!ReadProfileXml(profile.xml, &parsed)) return WlanStatus::kFailed;
    parsed.xml = profile.xml;
    parsed.flags = profile.flags;
    if (FakeProfile* existing = m_wlan.ProfileOf(parsed.name)) {
      // Without overwrite an existing name gives kAlreadyExists and nothing changes; with it the
      // profile is replaced in place, keeping list order.
      if (!overwrite) return WlanStatus::kAlreadyExists;
      *existing = parsed;
    } else {
      m_wlan.m_profiles.push_back(parsed);
    }
    return WlanStatus::kOk;
  }

  WlanStatus Connect(const WlanGuid& iface, const WlanConnectRequest& request) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("Connect");
    // Every request is recorded, even one rejected below.
    m_wlan.m_requests.push_back(request);
    if (!m_wlan.Usable(iface) || m_wlan.m_radio != kRadioOn) return WlanStatus::kFailed;
    if (request.mode == WlanConnectMode::kProfile && !m_wlan.ProfileOf(request.profileName)) {
      return WlanStatus::kFailed;
    }
    // kOk only means queued; the worker carries it later and the outcome arrives through
    // WaitAttempt.
    m_wlan.m_pending.push_back(request);
    m_wlan.m_changed.notify_all();
    return WlanStatus::kOk;
  }

  WlanStatus Disconnect(const WlanGuid& iface) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    m_wlan.Count("Disconnect");
    if (!m_wlan.Usable(iface)) return WlanStatus::kFailed;
    m_wlan.Disconnect();
    return WlanStatus::kOk;
  }

  bool WatchAttempts(const WlanGuid& iface) override {
    std::lock_guard<std::mutex> guard(m_wlan.m_lock);
    if (!m_wlan.Usable(iface)) return false;
    // Re-registering clears earlier outcomes and never adds this watcher twice.
    m_watcher.outcomes.clear();
    auto& w = m_wlan.m_watchers;
    if (std::find(w.begin(), w.end(), &m_watcher) == w.end()) w.push_back(&m_watcher);
    return true;
  }

  WlanAttemptOutcome WaitAttempt(const std::string& ssid, std::uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(m_wlan.m_lock);
    WlanAttemptOutcome result = WlanAttemptOutcome::kTimedOut;
    // Waits in real time, not fake time, for the first recorded outcome with this SSID; outcomes
    // are cleared only by WatchAttempts, so asking again for the same SSID returns the same
    // outcome at once, and without WatchAttempts the wait always times out.
    m_wlan.m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& o : m_watcher.outcomes) {
        if (o.first == ssid) {
          result = o.second;
          return true;
        }
      }
      return false;
    });
    return result;
  }

 private:
  FakeWlan& m_wlan;
  Watcher m_watcher;
};

FakeWlan::FakeWlan() : m_worker(&FakeWlan::Worker, this) {}

// The stop flag is set under the lock so the worker's wait predicate sees it; requests still
// pending are dropped.
FakeWlan::~FakeWlan() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_all();
  m_worker.join();
}

// The call is counted even when the service is unavailable and nullptr comes back.
std::unique_ptr<WlanClient> FakeWlan::Open() {
  std::lock_guard<std::mutex> guard(m_lock);
  Count("Open");
  if (!m_serviceAvailable) return nullptr;
  return std::make_unique<Client>(*this);
}

void FakeWlan::SetServiceAvailable(bool available) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_serviceAvailable = available;
}

void FakeWlan::SetInterfacePresent(bool present) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_interfacePresent = present;
}

void FakeWlan::SetNetworkListFails(bool fails) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_networkListFails = fails;
}

void FakeWlan::SetRadio(int softwareState) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_radio = softwareState;
  if (softwareState != kRadioOn) Disconnect();
}

void FakeWlan::AddNetwork(const FakeNetwork& network) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_networks.push_back(network);
}

// Parsed before the lock is taken; unlike SetProfile, a duplicate name is added, and ProfileOf
// then finds only the first.
bool FakeWlan::AddProfile(const std::u16string& xml, std::uint32_t flags) {
  FakeProfile parsed;
  if (!ReadProfileXml(xml, &parsed)) return false;
  parsed.xml = xml;
  parsed.flags = flags;
  std::lock_guard<std::mutex> guard(m_lock);
  m_profiles.push_back(parsed);
  return true;
}

// Connects directly without the worker: no watcher is told, the radio and key are not checked, and
// the BSS type is always infrastructure.
bool FakeWlan::ConnectNow(const std::u16string& profileName) {
  std::lock_guard<std::mutex> guard(m_lock);
  const FakeProfile* p = ProfileOf(profileName);
  if (!p || !NetworkOf(p->ssid)) return false;
  const FakeNetwork* n = NetworkOf(p->ssid);
  m_connection = WlanConnection{p->name, p->ssid, kBssInfrastructure, n->authAlgorithm, n->cipherAlgorithm};
  ++m_version;
  m_changed.notify_all();
  return true;
}

void FakeWlan::DropConnection() {
  std::lock_guard<std::mutex> guard(m_lock);
  Disconnect();
}

void FakeWlan::SetJoinedHook(std::function<void(const std::string& ssid)> hook) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_joinedHook = std::move(hook);
}

int FakeWlan::Radio() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_radio;
}

std::optional<WlanConnection> FakeWlan::Connection() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_connection;
}

std::optional<FakeProfile> FakeWlan::Profile(const std::u16string& name) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& p : m_profiles) {
    if (p.name == name) return p;
  }
  return std::nullopt;
}

std::vector<std::u16string> FakeWlan::ProfileNames() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::u16string> names;
  for (const auto& p : m_profiles) names.push_back(p.name);
  return names;
}

int FakeWlan::Calls(const std::string& operation) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_calls.find(operation);
  return it == m_calls.end() ? 0 : it->second;
}

std::vector<std::u16string> FakeWlan::WrittenProfiles() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_written;
}

std::vector<WlanConnectRequest> FakeWlan::ConnectRequests() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

// The version is read under the lock before done runs unlocked, so done may call the locking
// getters and a change between the check and the wait is still caught; after the deadline done
// gets one final check.
bool FakeWlan::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    const std::uint64_t seen = m_version;
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!m_changed.wait_until(lock, deadline, [&] { return m_version != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

// Called with m_lock held; every counted call wakes WaitUntil and WaitIdle.
void FakeWlan::Count(const std::string& operation) {
  ++m_calls[operation];
  ++m_version;
  m_changed.notify_all();
}

bool FakeWlan::Usable(const WlanGuid& iface) const { return m_interfacePresent && iface == kInterface; }

const FakeNetwork* FakeWlan::NetworkOf(const std::string& ssid) const {
  for (const auto& n : m_networks) {
    if (n.ssid == ssid) return &n;
  }
  return nullptr;
}

FakeProfile* FakeWlan::ProfileOf(const std::u16string& name) {
  for (auto& p : m_profiles) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Caller holds m_lock; waiters are woken even if nothing was connected.
void FakeWlan::Disconnect() {
  m_connection.reset();
  ++m_version;
  m_changed.notify_all();
}

// Carries one request at a time in queue order; m_carrying keeps WaitIdle from seeing idle between
// the pop and the report.
void FakeWlan::Worker() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || !m_pending.empty(); });
    if (m_stop) return;
    const WlanConnectRequest request = m_pending.front();
    m_pending.pop_front();
    m_carrying = true;
    const auto attempt = Carry(request);
    // The coupled world (a namespace's link) is up before the join is
    // reported, as a real association comes before the notification.
    if (attempt.second && m_joinedHook) {
      // The hook is copied so a SetJoinedHook call during it cannot change the one running, and
      // the lock is released so the hook may call back into FakeWlan.
      auto hook = m_joinedHook;
      lock.unlock();
      hook(attempt.first);
      lock.lock();
    }
    Report(attempt.first, attempt.second ? WlanAttemptOutcome::kConnected : WlanAttemptOutcome::kFailed);
    m_carrying = false;
    ++m_version;
    m_changed.notify_all();
  }
}

// Waits in real time until the queue is empty and nothing is being carried.
bool FakeWlan::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, timeout, [this] { return m_pending.empty() && !m_carrying; });
}

// Runs from Worker with m_lock held.
std::pair<std::string, bool> FakeWlan::Carry(const WlanConnectRequest& request) {
  // The service leaves the current network before it tries the new one.
  Disconnect();
  std::string ssid = request.ssid;
  const FakeProfile* profile = nullptr;
  if (request.mode == WlanConnectMode::kProfile) {
    profile = ProfileOf(request.profileName);
    // A request SSID wins over the profile's; only an empty one takes the profile's SSID.
    if (profile && ssid.empty()) ssid = profile->ssid;
  }
  const FakeNetwork* network = NetworkOf(ssid);
  bool joined = false;
  if (network && network->acceptsJoins && m_radio == kRadioOn && m_interfacePresent) {
    // Unsecured discovery joins only unsecured networks and needs no profile.
    if (request.mode == WlanConnectMode::kDiscoveryUnsecure) {
      joined = !network->secured;
    } else if (profile && profile->ssid == ssid) {
      // For example, a secured network with algorithm 7 needs a profile saying "WPA2PSK" with the
      // network's exact key; an unsecured one needs "open" and an empty key. A profile for another
      // SSID never joins.
      joined = network->secured
                   ? profile->authentication == ProfileAuthName(network->authAlgorithm) && profile->key == network->key
                   : profile->authentication == "open" && profile->key.empty();
    }
  }
  if (joined) {
    // In profile mode the stored profile's name is used, otherwise the request's profileName as
    // given.
    m_connection = WlanConnection{request.mode == WlanConnectMode::kProfile ? profile->name : request.profileName,
                                  ssid, request.bssType, network->authAlgorithm, network->cipherAlgorithm};
  }
  // The resolved SSID comes back even on failure, so watchers get the outcome under that SSID and
  // WaitAttempt must ask by it.
  return {ssid, joined};
}

// Each registered watcher gets its own copy of the outcome.
void FakeWlan::Report(const std::string& ssid, WlanAttemptOutcome outcome) {
  for (Watcher* w : m_watchers) w->outcomes.emplace_back(ssid, outcome);
  ++m_version;
  m_changed.notify_all();
}

}  // namespace quorvex::test
