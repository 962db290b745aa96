// A simulated Wi-Fi service with one wireless interface: stored profiles
// (validated as XML, keys handed out only in sealed form), networks in range,
// the radio and the connection. A connection request is accepted at once and
// carried out on the service's own thread, which then reports the connection
// complete or the attempt failed, as the platform does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/wifi/wlan_api.h"

namespace quorvex::test {

struct FakeNetwork {
  std::string ssid;
  bool secured = true;
  int authAlgorithm = 7;  // WPA2-PSK
  int cipherAlgorithm = 4;
  std::string key;        // the passphrase the access point accepts (UTF-8)
  bool acceptsJoins = true;  // false: every attempt fails (out of reach, full)
};

struct FakeProfile {
  std::u16string name;
  std::u16string xml;  // as written, with the key in plain text
  std::uint32_t flags = 0;
  // Read from the XML when it was written.
  std::string ssid, authentication, key, connectionType, connectionMode;
};

class FakeWlan : public WlanApi {
 public:
  static const WlanGuid kInterface;

  FakeWlan();
  ~FakeWlan() override;
  FakeWlan(const FakeWlan&) = delete;
  FakeWlan& operator=(const FakeWlan&) = delete;

  std::unique_ptr<WlanClient> Open() override;

  // --- the world ---
  void SetServiceAvailable(bool available);
  void SetInterfacePresent(bool present);
  void SetNetworkListFails(bool fails);
  void SetRadio(int softwareState);
  void AddNetwork(const FakeNetwork& network);
  // Stores a profile as the user's own (plain key in its XML). False when the
  // XML is not a valid profile.
  bool AddProfile(const std::u16string& xml, std::uint32_t flags);
  // Puts the interface on a network through one of its profiles, as if the
  // user had connected earlier.
  bool ConnectNow(const std::u16string& profileName);
  // The network goes away for a moment: the interface is disconnected.
  void DropConnection();
  // Called on the service's thread after each completed connection.
  void SetJoinedHook(std::function<void(const std::string& ssid)> hook);

  // --- what happened ---
  int Radio() const;
  std::optional<WlanConnection> Connection() const;
  std::optional<FakeProfile> Profile(const std::u16string& name) const;
  std::vector<std::u16string> ProfileNames() const;
  int Calls(const std::string& operation) const;
  // Every profile XML a client wrote, in order.
  std::vector<std::u16string> WrittenProfiles() const;
  std::vector<WlanConnectRequest> ConnectRequests() const;
  // Waits until every accepted connection request has been carried out and
  // reported: the platform's service outlives a program that asked for one.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  // Waits until `done` holds (checked at each change of the service's state).
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

 private:
  class Client;
  friend class Client;
  struct Watcher {
    std::vector<std::pair<std::string, WlanAttemptOutcome>> outcomes;
  };

  // The caller holds m_lock.
  void Count(const std::string& operation);
  bool Usable(const WlanGuid& iface) const;
  const FakeNetwork* NetworkOf(const std::string& ssid) const;
  FakeProfile* ProfileOf(const std::u16string& name);
  void Disconnect();
  void Worker();
  // Makes the attempt; the SSID and whether it joined.
  std::pair<std::string, bool> Carry(const WlanConnectRequest& request);
  void Report(const std::string& ssid, WlanAttemptOutcome outcome);

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  bool m_serviceAvailable = true;
  bool m_interfacePresent = true;
  bool m_networkListFails = false;
  int m_radio = kRadioOn;
  std::vector<FakeNetwork> m_networks;
  std::vector<FakeProfile> m_profiles;
  std::optional<WlanConnection> m_connection;
  std::map<std::string, int> m_calls;
  std::vector<std::u16string> m_written;
  std::vector<WlanConnectRequest> m_requests;
  std::vector<Watcher*> m_watchers;
  std::function<void(const std::string&)> m_joinedHook;
  std::deque<WlanConnectRequest> m_pending;
  bool m_carrying = false;  // the worker holds a request taken from m_pending
  std::uint64_t m_version = 0;  // bumped by every call and change
  bool m_stop = false;
  std::thread m_worker;
};

// Parses a profile's XML into `out` (name, SSID, security). False when the
// XML is not well-formed or lacks what a profile must have.
bool ReadProfileXml(const std::u16string& xml, FakeProfile* out);

}  // namespace quorvex::test
