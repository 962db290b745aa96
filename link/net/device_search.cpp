/*
 * Finds base units on the local network and runs password checks against one of them.
 * StartSearchDevice opens a multicast socket and a broadcast socket for each local IPv4 address,
 * each with its own receive thread. It clears the device map and sends a scrambled search request
 * through every socket it just opened. The receive threads unscramble each datagram, parse the
 * announcements and keep one entry per sender address in a bounded map, telling the sink about
 * each new one; TakeDeviceList drains that map. A password check has its own connected socket and
 * reader thread, and its shared state outlives it; a new check or StopSearchDevice retires the
 * current one.
 */
#include "link/net/device_search.h"

#include <chrono>
#include <cstring>

#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/system.h"
#include "core/text.h"
#include "link/wifi/usb_device.h"

namespace quorvex {
namespace {

const std::uint32_t kMulticastGroup = net::Ipv4FromOctets(239, 1, 1, 1);
const std::uint32_t kBroadcastAddress = net::Ipv4FromOctets(255, 255, 255, 255);
constexpr int kReceivePollMs = 10;
constexpr int kMulticastTtl = 10;
constexpr int kRequestCopies = 2;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CDeviceSearch& CDeviceSearch::Instance() {
  // Search requests and password checks say "transmitter" while the dongle's
  // volume is found. The monitor is made first, so it goes last.
  static CDeviceSearch& instance = []() -> CDeviceSearch& {
    // The lambda runs once, on the first call; every later call returns the reference it produced.
    CUsbDevice& dongle = CUsbDevice::Instance();
    static CDeviceSearch search;
    search.SetDongleState(&dongle);
    return search;
  }();
  return instance;
}

CDeviceSearch::CDeviceSearch() : CDeviceSearch(Options{}) {}

CDeviceSearch::CDeviceSearch(const Options& options)
    : m_localAddresses(options.localAddresses ? *options.localAddresses : SystemLocalAddresses()),
      m_passwordPort(options.passwordPort),
      m_maxDevices(options.maxDevices) {
  // A failed socket-layer start is only logged: construction goes on.
  if (!m_socketLayer.Started()) LogPrint(LOG_NETWORK, "WSAStartup error:%d", m_socketLayer.Error());
}

CDeviceSearch::~CDeviceSearch() {
  // This ends the password check and joins every receive thread, so none can still be inserting
  // while the map is cleared.
  StopSearchDevice();
  std::lock_guard<std::mutex> lock(m_csDevices);
  m_mapDevices.clear();
}

std::uint16_t CDeviceSearch::ClientKind() const {
  const IDongleState* dongle = m_dongle.load();
  // With no dongle object set, the request declares the no-dongle kind.
  return (dongle && dongle->IsDongleFound()) ? kClientKindWithDongle : kClientKindNoDongle;
}

int CDeviceSearch::StartSearchDevice() {
  std::lock_guard<std::mutex> lock(m_csReceivers);
  const std::vector<std::uint32_t> addresses = m_localAddresses.LocalIpv4Addresses();
  if (addresses.empty()) LogPrint(LOG_NETWORK, "not find network card list!");
  // Receivers from earlier calls are kept; these indexes mark where this call's new ones begin, so
  // the request is sent only through sockets opened now.
  const std::size_t firstMulticast = m_multicastReceivers.size();
  const std::size_t firstBroadcast = m_broadcastReceivers.size();
  for (const std::uint32_t address : addresses) {
    OpenMulticast(address);
    OpenBroadcast(address);
  }
  {
    std::lock_guard<std::mutex> devices(m_csDevices);
    // Dropping earlier entries lets a device already found be inserted, and told to the sink,
    // again.
    m_mapDevices.clear();
  }

  std::vector<std::uint8_t> request = BuildSearchRequest(ClientKind());
  ScrambleWithMakerKey(request.data(), request.size());
  const net::Endpoint multicastTo{kMulticastGroup, kDiscoveryMulticastPort};
  const net::Endpoint broadcastTo{kBroadcastAddress, kDiscoveryBroadcastPort};
  for (std::size_t i = firstMulticast; i < m_multicastReceivers.size(); ++i) {
    for (int copy = 0; copy < kRequestCopies; ++copy) {
      const auto sent = m_multicastReceivers[i]->socket.SendTo(request.data(), request.size(), multicastTo);
      // Only a failure of the last copy is logged, so a failed first send followed by a good
      // second one leaves no trace.
      if (sent < 0 && copy == kRequestCopies - 1)
        LogPrint(LOG_NETWORK, "Multicast sendto error:%d", net::LastSocketError());
    }
  }
  for (std::size_t i = firstBroadcast; i < m_broadcastReceivers.size(); ++i) {
    for (int copy = 0; copy < kRequestCopies; ++copy) {
      const auto sent = m_broadcastReceivers[i]->socket.SendTo(request.data(), request.size(), broadcastTo);
      if (sent < 0 && copy == kRequestCopies - 1)
        LogPrint(LOG_NETWORK, "Broadcast sendto error:%d", net::LastSocketError());
    }
  }
  // This is 1 even when no address was found or every socket failed; the socket counts show how
  // many actually opened.
  return 1;
}

void CDeviceSearch::OpenMulticast(std::uint32_t localAddress) {
  auto receiver = std::make_unique<Receiver>();
  receiver->localAddress = localAddress;
  receiver->multicast = true;
  receiver->socket = net::Socket::OpenUdp();
  // On each early return the unique_ptr destroys the receiver before any thread has started, so
  // the list never holds a half-opened socket.
  if (!receiver->socket.IsValid()) {
    LogPrint(LOG_NETWORK, "Multi create socket failed = %d!", net::LastSocketError());
    return;
  }
  receiver->socket.SetReuseAddress(true);
  // Port 0 lets the system pick the port, bound to this interface's address.
  if (!receiver->socket.Bind(net::Endpoint{localAddress, 0})) {
    LogPrint(LOG_NETWORK, "Multi bind socket failed = %d!", net::LastSocketError());
    return;
  }
  if (!receiver->socket.JoinMulticast(kMulticastGroup, 0)) {
    LogPrint(LOG_NETWORK, "Multi set add  membership failed = %d!", net::LastSocketError());
    return;
  }
  // With loopback off, this host's own request is not delivered back to its local sockets.
  receiver->socket.SetMulticastLoopback(false);
  receiver->socket.SetMulticastTtl(kMulticastTtl);
  Receiver* raw = receiver.get();
  // The raw pointer stays valid after the move into the list, because only the unique_ptr moves
  // and the Receiver does not; the caller holds m_csReceivers.
  receiver->thread = std::thread([this, raw] { ReceiveLoop(raw); });
  m_multicastReceivers.push_back(std::move(receiver));
}

void CDeviceSearch::OpenBroadcast(std::uint32_t localAddress) {
  auto receiver = std::make_unique<Receiver>();
  receiver->localAddress = localAddress;
  receiver->socket = net::Socket::OpenUdp();
  if (!receiver->socket.IsValid()) {
    LogPrint(LOG_NETWORK, "broadcast socket error:%d", net::LastSocketError());
    return;
  }
  if (!receiver->socket.SetReuseAddress(true) || !receiver->socket.SetNonBlocking(true) ||
      !receiver->socket.SetBroadcast(true)) {
    LogPrint(LOG_NETWORK, "broadcast socket error:%d", net::LastSocketError());
    return;
  }
  if (!receiver->socket.Bind(net::Endpoint{localAddress, 0})) {
    LogPrint(LOG_NETWORK, "broadcast bind error:%d", net::LastSocketError());
    return;
  }
  Receiver* raw = receiver.get();
  receiver->thread = std::thread([this, raw] { ReceiveLoop(raw); });
  m_broadcastReceivers.push_back(std::move(receiver));
}

void CDeviceSearch::ReceiveLoop(Receiver* receiver) {
  SetThreadName(receiver->multicast ? "DiscoveryMulticast" : "DiscoveryBroadcast");
  std::uint8_t buffer[kDiscoveryReceiveBuffer];
  // WaitReadable returns within 10 ms, so a cleared running flag is seen soon after
  // StopSearchDevice sets it.
  while (receiver->running.load()) {
    const net::WaitResult ready = receiver->socket.WaitReadable(kReceivePollMs);
    if (ready == net::WaitResult::kTimeout) continue;
    if (ready == net::WaitResult::kError) {
      // After a wait error, the loop sleeps for one poll period instead of spinning.
      SleepMs(kReceivePollMs);
      continue;
    }
    // Zeroing the buffer keeps bytes past n from holding the previous datagram.
    std::memset(buffer, 0, sizeof buffer);
    net::Endpoint from;
    const std::ptrdiff_t n = receiver->socket.ReceiveFrom(buffer, sizeof buffer, &from);
    if (n < 0) {
      LogPrint(LOG_NETWORK, "recvfrom error:%d", net::LastSocketError());
      SleepMs(1);
      continue;
    }
    if (static_cast<std::size_t>(n) < kPasswordReplySize) {
      LogPrint(LOG_NETWORK, receiver->multicast ? "[2]recvfrom size less than 21" : "[1]recvfrom size less than 21");
      continue;
    }
    HandleDiscoveryDatagram(buffer, static_cast<std::size_t>(n), from.address);
    SleepMs(5);
  }
}

void CDeviceSearch::HandleDiscoveryDatagram(const std::uint8_t* data, std::size_t size, std::uint32_t sender) {
  // The bounds are checked again here because this method can be reached with any size; anything
  // longer than the buffer would overrun `clear`.
  if (size < kPasswordReplySize || size > kDiscoveryReceiveBuffer) return;
  std::uint8_t clear[kDiscoveryReceiveBuffer];
  // Scrambling works in place, so it runs on a copy and leaves the caller's bytes untouched.
  std::memcpy(clear, data, size);
  ScrambleWithMakerKey(clear, size);
  DiscoveryDatagramHead head;
  ParseDiscoveryHead(clear, size, &head);
  // Only announcements and updates add devices; other commands fall through without effect.
  if (head.command == DISCOVERY_CMD_DEVICE_INFO || head.command == DISCOVERY_CMD_DEVICE_UPDATE) {
    DeviceInfo info;
    const AnnouncementStatus status = ParseAnnouncement(clear, size, &info);
    if (status != AnnouncementStatus::kOk) {
      LogPrint(LOG_NETWORK, "%s", AnnouncementStatusText(status));
      return;
    }
    InsertDevice(info, sender);
  } else if (head.command == DISCOVERY_CMD_PASSWORD_REPLY) {
    // Only the password socket's own peer decides a password check.
    LogPrint(LOG_NETWORK, "password reply on a discovery socket ignored");
  }
}

void CDeviceSearch::InsertDevice(const DeviceInfo& parsed, std::uint32_t sender) {
  DeviceInfo info = parsed;
  // The address the datagram came from replaces any address in the announcement; the copy stops
  // one byte short of the field to leave room for the terminator.
  CopyStringBounded(info.szIpAddress, net::FormatIpv4(sender).c_str(), sizeof info.szIpAddress - 1);
  std::lock_guard<std::mutex> lock(m_csDevices);
  // A sender that is already listed is ignored, updates included, until a new search or
  // TakeDeviceList empties the map.
  if (m_mapDevices.count(sender)) return;
  if (m_mapDevices.size() >= m_maxDevices) {
    LogPrint(LOG_NETWORK, "device list full, %s dropped", info.szIpAddress);
    return;
  }
  m_mapDevices.emplace(sender, info);
  LogPrint(LOG_GENERAL, "Insert list ssid = %s,ip addr = %s", Utf8ToAnsi(info.szRoomName).c_str(),
           info.szIpAddress);
  // The sink runs while m_csDevices is held, so it must not call HasDevice or TakeDeviceList on
  // this thread.
  if (IDeviceFoundSink* sink = m_sink.load()) sink->OnDeviceFound(info);
}

int CDeviceSearch::StopSearchDevice() {
  EndPasswordCheck();
  std::vector<std::unique_ptr<Receiver>> stopping;
  {
    std::lock_guard<std::mutex> lock(m_csReceivers);
    // The receivers are moved out under the lock and joined outside it, so the socket counts and a
    // new StartSearchDevice are never blocked behind the joins.
    for (auto* list : {&m_multicastReceivers, &m_broadcastReceivers}) {
      for (auto& r : *list) {
        r->running.store(false);
        stopping.push_back(std::move(r));
      }
      list->clear();
    }
  }
  // Joined with the lists let go. Threads first, then their sockets: no
  // thread ever waits on a closed one.
  for (auto& r : stopping) {
    if (r->thread.joinable()) r->thread.join();
    if (r->multicast) r->socket.LeaveMulticast(kMulticastGroup, 0);
    r->socket.Close();
  }
  return 0;
}

void CDeviceSearch::TakeDeviceList(std::vector<DeviceInfo>& list) {
  std::lock_guard<std::mutex> lock(m_csDevices);
  // Taking the list empties the map, so later announcements from the same units are inserted and
  // reported again.
  for (const auto& entry : m_mapDevices) list.push_back(entry.second);
  m_mapDevices.clear();
}

bool CDeviceSearch::HasDevice(std::uint32_t address) {
  std::lock_guard<std::mutex> lock(m_csDevices);
  return m_mapDevices.count(address) != 0;
}

std::size_t CDeviceSearch::MulticastSocketCount() const {
  std::lock_guard<std::mutex> lock(m_csReceivers);
  return m_multicastReceivers.size();
}

std::size_t CDeviceSearch::BroadcastSocketCount() const {
  std::lock_guard<std::mutex> lock(m_csReceivers);
  return m_broadcastReceivers.size();
}

// The socket, the unit asked and the verdict of one check. Its reader holds
// it too, so a check ended while the reader still waits stays whole.
struct CDeviceSearch::PasswordCheck {
  net::Socket socket;
  net::Endpoint peer;
  // Clearing this flag ends the reader's loop within one 20 ms wait.
  std::atomic<bool> reading{true};
  std::atomic<std::int32_t> verdict{kPasswordPending};
};

int CDeviceSearch::SendPasswordUdp(const char* address, const char* password, const char* adminPassword,
                                   const char* serial) {
  // The last check ends first: no verdict of it can count for this one.
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(m_csPassword);
    previous = RetirePasswordCheck();
  }
  // The old reader is joined outside m_csPassword so that PasswordResult callers are not blocked
  // during the join.
  if (previous.joinable()) previous.join();

  auto check = std::make_shared<PasswordCheck>();
  check->peer = net::Endpoint{0, m_passwordPort};
  if (!net::ParseIpv4(address, &check->peer.address)) {
    LogPrint(LOG_NETWORK, "password check: bad address");
    // Every failure returns 0, except a socket that cannot be created, which returns -1. The
    // previous check is already retired, so PasswordResult reads pending afterwards.
    return 0;
  }
  net::Socket& socket = check->socket;
  socket = net::Socket::OpenUdp();
  if (!socket.IsValid()) {
    LogPrint(LOG_NETWORK, " socket error:%d", net::LastSocketError());
    return -1;
  }
  if (!socket.SetReuseAddress(true) || !socket.SetNonBlocking(true) || !socket.Bind(net::Endpoint{0, 0})) {
    LogPrint(LOG_NETWORK, " bind error:%d", net::LastSocketError());
    return 0;
  }
  net::Endpoint local;
  // Connecting fixes the local address the unit is reached from; LocalEndpoint reads that address,
  // and the datagram carries it.
  if (!socket.Connect(check->peer) || !socket.LocalEndpoint(&local)) {
    LogPrint(LOG_NETWORK, "socket error:%d", net::LastSocketError());
    return 0;
  }

  std::vector<std::uint8_t> datagram;
  // The datagram holds the passwords and the serial; WipeOnExit stays bound to it on every return
  // path below.
  WipeOnExit<std::vector<std::uint8_t>> wipe(datagram);
  // A null credential is sent as an empty one; building fails when any credential is longer than
  // kMaxPasswordString.
  if (!BuildPasswordDatagram(ClientKind(), local.address, password ? password : "",
                             adminPassword ? adminPassword : "", serial ? serial : "", &datagram)) {
    LogPrint(LOG_NETWORK, "password check: credential longer than %d characters", int(kMaxPasswordString));
    return 0;
  }
  ScrambleWithMakerKey(datagram.data(), datagram.size());
  // A short send counts as a failure just like an error.
  if (socket.Send(datagram.data(), datagram.size()) != static_cast<std::ptrdiff_t>(datagram.size())) {
    LogPrint(LOG_NETWORK, "socket error:%d", net::LastSocketError());
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_csPassword);
    // A check another caller started meanwhile gives way to this one.
    previous = RetirePasswordCheck();
    m_password = check;
    // The thread holds its own shared_ptr, so the socket and verdict stay valid after m_password
    // is reset.
    m_hPasswordThread = std::thread([check] {
      SetThreadName("PasswordReply");
      while (check->reading.load()) {
        const std::int32_t verdict = ReadPasswordReply(check->socket, check->peer, 20);
        // Pending results never overwrite a verdict; a later accepted or refused reply replaces an
        // earlier one.
        if (verdict != kPasswordPending) check->verdict.store(verdict);
      }
    });
  }
  if (previous.joinable()) previous.join();
  return 1;
}

std::int32_t CDeviceSearch::PasswordResult() const {
  std::lock_guard<std::mutex> lock(m_csPassword);
  // When no check exists, the result reads as pending, the same as a check with no reply yet.
  return m_password ? m_password->verdict.load() : kPasswordPending;
}

std::int32_t CDeviceSearch::ReadPasswordReply(net::Socket& socket, const net::Endpoint& peer, int waitMs) {
  if (socket.WaitReadable(waitMs) != net::WaitResult::kReady) return kPasswordPending;
  std::uint8_t buffer[kDiscoveryReceiveBuffer];
  std::memset(buffer, 0, sizeof buffer);
  net::Endpoint from;
  const std::ptrdiff_t n = socket.ReceiveFrom(buffer, sizeof buffer, &from);
  if (n < static_cast<std::ptrdiff_t>(kPasswordReplySize)) return kPasswordPending;
  // Both the address and the port must match the unit being checked.
  if (from != peer) return kPasswordPending;  // only the base unit being checked decides
  const auto size = static_cast<std::size_t>(n);
  ScrambleWithMakerKey(buffer, size);
  switch (ParsePasswordReply(buffer, size)) {
    case PasswordReply::kAccepted: return kPasswordAccepted;
    case PasswordReply::kRefused: return kPasswordRefused;
    case PasswordReply::kNotReply: break;
  }
  return kPasswordPending;
}

std::thread CDeviceSearch::RetirePasswordCheck() {
  if (m_password) m_password->reading.store(false);
  m_password.reset();
  // The caller must hold m_csPassword. Moving the thread out leaves the member non-joinable, which
  // allows a new thread to be assigned to it at 708 without terminating the program.
  return std::move(m_hPasswordThread);
}

void CDeviceSearch::EndPasswordCheck() {
  std::thread reader;
  {
    std::lock_guard<std::mutex> lock(m_csPassword);
    reader = RetirePasswordCheck();
  }
  // The reader's wait is short (20 ms); its socket closes with its check.
  if (reader.joinable()) reader.join();
}

}  // namespace quorvex
