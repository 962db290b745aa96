// Finds base units on every local IPv4 network and checks a base unit's
// password over UDP.
//
// A search opens, per local address, a multicast socket (requests to
// 239.1.1.1:8887) and a broadcast socket (255.255.255.255:8889), each with a
// receive thread, and sends the request twice on each. Announcements become one
// DeviceInfo per sender address; each new one goes to the device-found sink.
// Every thread is owned here and joined on stop and on destruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/net/discovery_wire.h"
#include "link/net/local_addresses.h"
#include "link/shared/device_info.h"
#include "link/shared/dongle_identity.h"
#include "link/shared/net_socket.h"

namespace quorvex {

// Told of every base unit a search finds for the first time. Called on a
// receive thread with the record map locked: it must not call back into
// CDeviceSearch.
class IDeviceFoundSink {
 public:
  virtual ~IDeviceFoundSink() = default;
  virtual void OnDeviceFound(const DeviceInfo& info) = 0;
};

enum PasswordCheckResult : std::int32_t {
  kPasswordPending = 0,
  kPasswordAccepted = 1,
  kPasswordRefused = -1,  // refused or malformed
};

class CDeviceSearch {
 public:
  struct Options {
    ILocalAddresses* localAddresses = nullptr;  // null: the system's
    std::uint16_t passwordPort = kPasswordCheckPort;
    // Spoofed answers must not grow the map without limit.
    std::size_t maxDevices = 256;
  };

  // The process-wide object, created on first use.
  static CDeviceSearch& Instance();

  CDeviceSearch();
  explicit CDeviceSearch(const Options& options);
  ~CDeviceSearch();
  CDeviceSearch(const CDeviceSearch&) = delete;
  CDeviceSearch& operator=(const CDeviceSearch&) = delete;

  void SetDeviceFoundSink(IDeviceFoundSink* sink) { m_sink.store(sink); }
  void SetDongleState(const IDongleState* dongle) { m_dongle.store(dongle); }

  // Opens the sockets of every local address, empties the map and sends the
  // request. Returns 1.
  int StartSearchDevice();
  // Ends the password check and the search, joining every thread with no
  // lock held. Returns 0.
  int StopSearchDevice();

  // Appends every record (in address-key order) and empties the map.
  void TakeDeviceList(std::vector<DeviceInfo>& list);
  // Whether a record for `address` (network byte order) is held. Takes the
  // map lock itself.
  bool HasDevice(std::uint32_t address);

  // Sends the password datagram to `address`:6777. Absent credentials are null
  // or empty. Returns 1 when sent and the reply reader runs, 0 when the socket
  // cannot be prepared or nothing was sent, -1 when no socket can be created.
  int SendPasswordUdp(const char* address, const char* password, const char* adminPassword, const char* serial);
  // kPasswordPending until the base unit being checked answers.
  std::int32_t PasswordResult() const;
  // Stops the reply reader and closes the password socket.
  void EndPasswordCheck();

  // One datagram as a discovery socket received it (still scrambled), from
  // `sender` (network byte order). The receive threads' work; open to tests.
  void HandleDiscoveryDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t sender);
  // The password reply reader's step: waits up to `waitMs` for one datagram
  // on `socket` and gives the verdict it carries when it came from `peer`,
  // else kPasswordPending. Open so that it can be driven on a socket of the
  // caller's.
  static std::int32_t ReadPasswordReply(net::Socket& socket, const net::Endpoint& peer, int waitMs);

  std::size_t MulticastSocketCount() const;
  std::size_t BroadcastSocketCount() const;

 private:
  struct Receiver {
    net::Socket socket;
    std::uint32_t localAddress = 0;
    bool multicast = false;
    // Each receiver's own: a search started while an earlier one is still
    // being joined must not keep the earlier threads running.
    std::atomic<bool> running{true};
    std::thread thread;
  };

  void OpenMulticast(std::uint32_t localAddress);
  void OpenBroadcast(std::uint32_t localAddress);
  void ReceiveLoop(Receiver* receiver);
  struct PasswordCheck;
  // Ends the current check: its reader is told to stop and handed back, to
  // be joined once m_csPassword is let go. Called with m_csPassword held.
  std::thread RetirePasswordCheck();
  void InsertDevice(const DeviceInfo& info, std::uint32_t sender);
  std::uint16_t ClientKind() const;

  net::SocketLayer m_socketLayer;
  ILocalAddresses& m_localAddresses;
  const std::uint16_t m_passwordPort;
  const std::size_t m_maxDevices;
  std::atomic<IDeviceFoundSink*> m_sink{nullptr};
  std::atomic<const IDongleState*> m_dongle{nullptr};

  std::mutex m_csDevices;
  std::map<std::uint32_t, DeviceInfo> m_mapDevices;

  // The socket lists; held by start, and by stop only to take them out.
  mutable std::mutex m_csReceivers;
  std::vector<std::unique_ptr<Receiver>> m_multicastReceivers;
  std::vector<std::unique_ptr<Receiver>> m_broadcastReceivers;

  // One password check at a time; held only to swap the current check, never
  // across a join.
  mutable std::mutex m_csPassword;
  std::shared_ptr<PasswordCheck> m_password;
  std::thread m_hPasswordThread;
};

}  // namespace quorvex
