// The operating system's Wi-Fi service as the join and restore code use it:
// interfaces, radio, scans, profiles, connection requests and the outcome of
// a connection attempt. Windows implements it over the Native Wi-Fi API
// (wlan_api_win.cpp); tests use a simulated service.
//
// SSIDs are raw bytes (at most 32); profile names and profile XML are UTF-16,
// as the platform keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

using WlanGuid = std::array<std::uint8_t, 16>;

constexpr std::size_t kMaxSsidBytes = 32;

// Results the callers branch on; everything else is kFailed.
enum class WlanStatus {
  kOk,
  kNotConnected,   // the interface has no connection
  kNotSupported,   // the query is not supported by the interface
  kAlreadyExists,  // a profile of that name exists and overwriting was not asked
  kServiceDown,    // the WLAN service does not run
  kFailed,
};

// Native Wi-Fi values kept as numbers, since profiles and callers use them.
enum WlanBssType : int { kBssInfrastructure = 1, kBssIndependent = 2, kBssAny = 3 };
enum WlanRadioState : int { kRadioOn = 1, kRadioOff = 2 };
enum WlanProfileFlags : std::uint32_t { kProfileAllUsers = 0, kProfileGroupPolicy = 1, kProfilePerUser = 2 };
enum class WlanConnectMode { kProfile, kDiscoveryUnsecure };

struct WlanInterface {
  WlanGuid guid{};
  std::u16string description;
};

struct WlanConnection {
  std::u16string profileName;
  std::string ssid;
  int bssType = kBssInfrastructure;
  int authAlgorithm = 0;
  int cipherAlgorithm = 0;
};

struct WlanAvailableNetwork {
  std::u16string profileName;  // empty when no profile belongs to the entry
  std::string ssid;
  int bssType = kBssInfrastructure;
  bool securityEnabled = false;
  int authAlgorithm = 0;
  int cipherAlgorithm = 0;
};

struct WlanProfile {
  std::u16string xml;
  std::uint32_t flags = kProfileAllUsers;
};

struct WlanConnectRequest {
  WlanConnectMode mode = WlanConnectMode::kProfile;
  std::u16string profileName;
  std::string ssid;  // empty: the profile's own SSID
  int bssType = kBssInfrastructure;
};

enum class WlanAttemptOutcome { kConnected, kFailed, kTimedOut };

// One open client handle. Not shared between threads.
class WlanClient {
 public:
  virtual ~WlanClient() = default;

  virtual WlanStatus EnumInterfaces(std::vector<WlanInterface>* out) = 0;
  virtual WlanStatus QueryConnection(const WlanGuid& iface, WlanConnection* out) = 0;
  virtual WlanStatus GetRadioState(const WlanGuid& iface, int* softwareState) = 0;
  virtual WlanStatus SetRadioState(const WlanGuid& iface, int softwareState) = 0;
  virtual WlanStatus Scan(const WlanGuid& iface) = 0;
  // Includes the entries of manual and hidden profiles.
  virtual WlanStatus GetAvailableNetworks(const WlanGuid& iface, std::vector<WlanAvailableNetwork>* out) = 0;
  virtual WlanStatus GetProfileNames(const WlanGuid& iface, std::vector<std::u16string>* out) = 0;
  // The stored profile with its key left protected: never in plain text.
  virtual WlanStatus GetProfile(const WlanGuid& iface, const std::u16string& name, WlanProfile* out) = 0;
  virtual WlanStatus SetProfile(const WlanGuid& iface, const WlanProfile& profile, bool overwrite) = 0;
  // kOk means the request was accepted, not that the PC joined.
  virtual WlanStatus Connect(const WlanGuid& iface, const WlanConnectRequest& request) = 0;
  virtual WlanStatus Disconnect(const WlanGuid& iface) = 0;

  // From this call on, the client records connection outcomes on the
  // interface, so that an attempt requested afterwards cannot be missed.
  virtual bool WatchAttempts(const WlanGuid& iface) = 0;
  // Waits for the first recorded outcome for this SSID (connection complete,
  // or the attempt failed) after WatchAttempts.
  virtual WlanAttemptOutcome WaitAttempt(const std::string& ssid, std::uint32_t timeoutMs) = 0;
};

class WlanApi {
 public:
  virtual ~WlanApi() = default;
  // A new client handle; nullptr when the service cannot be opened.
  virtual std::unique_ptr<WlanClient> Open() = 0;
};

// A Wi-Fi service that is never there (no client can be opened).
WlanApi& NoWlanApi();

#if defined(_WIN32)
// The platform's Native Wi-Fi service.
WlanApi& SystemWlanApi();
#endif

}  // namespace quorvex
