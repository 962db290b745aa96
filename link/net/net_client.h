// The network link to one base unit: the command link on TCP 20000 (kept up by
// its own thread and rebuilt after 3 s of silence), the UDP command socket with
// its receive thread, the video (20002) and audio (20003) connections while
// sharing, and the password check on TCP 20006.
//
// Ownership: the command connection is opened only by the command-link thread;
// every write on it is one whole packet under m_csCmdWrite. A connection is
// shared by its writer and whoever shuts it down, so a stop or a disconnect
// never waits for a send in progress: it shuts the connection down (which
// also ends the send) and drops its reference; the socket closes with the
// last one. A send that the peer does not take within sendStallMs fails and
// shuts its connection down, and the connection is rebuilt. The UDP socket
// is replaced only after its receive thread has been joined.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/net/device_cmd.h"
#include "link/net/device_search.h"
#include "link/shared/dongle_identity.h"
#include "link/shared/net_socket.h"
#include "link/shared/tcp_io.h"

namespace quorvex {

// A TCP connection of the link: its socket and whether it was shut down.
struct LinkConnection {
  explicit LinkConnection(net::Socket s) : socket(std::move(s)) {}
  net::Socket socket;
  std::atomic<bool> shut{false};
  void Shutdown() {
    shut.store(true);
    socket.Shutdown();
  }
};
using LinkConnectionPtr = std::shared_ptr<LinkConnection>;

class CNetClient : public INetLink {
 public:
  struct Options {
    std::uint16_t cmdPort = 20000;
    std::uint16_t videoPort = 20002;
    std::uint16_t audioPort = 20003;
    std::uint16_t udpPort = 20005;
    std::uint16_t helloPort = 20008;
    std::uint16_t passwordPort = 20006;
    int rebuildSilenceMs = 3000;
    int linkTimeoutMs = 30000;
    int connectTimeoutMs = 3000;
    int receiveDeadlineMs = 2000;
    int settleMs = 200;
    int passwordTimeoutMs = 2000;
    // A command or media send that the base unit takes nothing of for this
    // long fails, and its connection is rebuilt.
    int sendStallMs = kTcpSendStallMs;
    // The command connection's send buffer in bytes; 0 keeps the system's
    // (which may grow to megabytes before a unit that stopped reading stalls
    // a send).
    int commandSendBufferBytes = 0;
    const IDongleState* dongle = nullptr;
    const IDongleSerial* serial = nullptr;
    // The program's version text; empty function: the process-wide one.
    std::function<std::string()> versionText;
  };

  // The process-wide object, bound to the process-wide command interface.
  static CNetClient& Instance();

  CNetClient(CDeviceCmd& cmd, Options options);
  ~CNetClient() override;
  CNetClient(const CNetClient&) = delete;
  CNetClient& operator=(const CNetClient&) = delete;

  int StartThreads() override;
  int StopAll() override;
  int SetTarget(bool connect, const char* address) override;
  int SendCommandBytes(const std::uint8_t* data, std::size_t length) override;
  int SendMediaBytes(int type, const std::uint8_t* data, std::size_t length) override;
  void RequestAudioReconnect() override { m_bAudioReconnect.store(true); }
  int UdpSend(const std::uint8_t* data, std::size_t length) override;
  int UdpSendOnce(const char* address, const std::uint8_t* packet, std::size_t length) override;
  int StartMediaThreads(bool on) override;
  int PwdConnect(bool on, const char* address) override;
  int PwdVerifyText(const char* password) override;
  int PwdVerifyDevice(const DeviceInfo& device) override;
  std::string LocalIp() const override;

  // The command link is rebuilt at the next turn of its thread (the share
  // pass asks for it when video sends keep failing).
  void RebuildCommandLink();

  int Status() const { return m_nStatus.load(); }
  int LocalSegment() const { return m_nLocalSegment.load(); }
  bool CommandLinkOpen() const { return m_bCmdOpen.load(); }
  bool VideoOpen() const;
  bool AudioOpen() const;
  bool UdpReceiverRunning() const { return m_bUdpRunning.load(); }
  // Datagrams from the base unit's address that were not its packets.
  std::uint64_t UdpDatagramsDropped() const { return m_nUdpDropped.load(); }
  std::string PeerIp() const;

  // The rate value of the rate report: -1 on the first report and within a
  // second of the previous one, else (bytes per second << 8) | frame rate.
  int ComputeRateAdjust(float size, float rate);
  // The last number of `localIp` ("%d"; 0 when it does not start with a digit).
  static int ParseLastSegment(const std::string& localIp);

  // The reading steps of the command-link and UDP receive threads, open so
  // that they can be driven on a socket of the caller's.
  // Reads and handles one packet. *broken: the stream can no longer be trusted
  // (cut short, closed, receive error) and the link must be rebuilt.
  int ReviceCmdData(net::Socket& socket, bool* broken);
  // Waits up to `waitMs` for one datagram and queues it when it is a packet
  // of the base unit at `peerAddress`. False on a receive error.
  bool ReadUdpDatagram(net::Socket& socket, std::uint32_t peerAddress, int waitMs);

 private:
  void CmdThread();
  void UdpRecvThread();
  void MediaThread(bool video);
  void Reconnect(const std::string& target);
  // Waits up to `ms` for a stop or a change of target; true when the target
  // is still `target`. With m_csTargetState held by `lock`.
  bool TargetStays(std::unique_lock<std::mutex>& lock, const std::string& target, int ms);
  LinkConnectionPtr CommandConnection() const;
  void StopPasswordCheck();
  void ShutdownCommandSocket();
  void CloseCommandSocket();
  void CloseMediaSockets();
  void OpenUdp(const std::string& address);
  void StopUdpReceiver();
  void StartUdpReceiver();

  void QueueReply(const DeviceCmdRecord& packet);
  void QueueRequest(const DeviceCmdRecord& packet);
  void OnQuery(const DeviceCmdRecord& packet);
  int SendResponse(const DeviceCmdRecord& answered, const std::array<std::uint8_t, kCmdPayloadSize>& body);
  int SendScrambledResponse(const DeviceCmdRecord& answered);
  int SendAnswer(const DeviceCmdRecord& answered, std::uint8_t kind,
                 const std::array<std::uint8_t, kCmdPayloadSize>& body);
  void PassOn(std::uint32_t type, const DeviceCmdRecord& packet);

  void PostStatus(int status);    // stores and queues
  void UpdateStatus(int status);  // queues only a change
  void TouchTicks();
  std::uint16_t ClientKind() const;
  std::string Target() const;
  std::string ConnectedIp() const;
  int PwdVerify(const std::string& a, const std::string& b, const std::string& c, bool plain);

  CDeviceCmd& m_cmd;
  const Options m_options;
  net::SocketLayer m_socketLayer;

  std::mutex m_csCmdWrite;           // one command packet at a time
  mutable std::mutex m_csCmdHandle;  // m_cmdConn only; never held across a call that waits
  LinkConnectionPtr m_cmdConn;
  std::atomic<bool> m_bCmdOpen{false};
  // A send on the current command connection failed: rebuild it, even where
  // a local shutdown does not wake the reader.
  std::atomic<bool> m_bCmdBroken{false};

  mutable std::mutex m_csMedia;  // the two pointers only; never held across a send
  LinkConnectionPtr m_videoConn;
  LinkConnectionPtr m_audioConn;
  std::mutex m_csVideoWrite, m_csAudioWrite;  // one media packet at a time per connection

  mutable std::mutex m_csUdp;  // the UDP socket, its destination and its receiver
  net::Socket m_sockUdp;
  net::Endpoint m_udpDestination;
  std::atomic<std::uint32_t> m_udpPeerAddress{0};
  std::thread m_hUdpThread;
  std::atomic<bool> m_bStopUdp{true};
  std::atomic<bool> m_bUdpWanted{false};  // between StartThreads and StopAll
  std::atomic<bool> m_bUdpRunning{false};
  std::atomic<std::uint64_t> m_nUdpDropped{0};

  // The password connection: the lock guards the pointer only and is never
  // held across a wait, so a stop never waits for a check. A stop shuts the
  // connection down (its check's waits end) and cancels a connect under way
  // through the flag it finds (each stop leaves a fresh one behind).
  std::mutex m_csPassword;
  LinkConnectionPtr m_pwdConn;
  std::shared_ptr<std::atomic<bool>> m_pwdCancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> m_bPwdChecking{false};  // one check at a time on the one connection

  // Held while the target changes and while a new command link is published,
  // so that a link to a unit the user has left is never announced.
  std::mutex m_csTargetState;
  std::condition_variable m_cvTarget;

  mutable std::mutex m_csText;
  std::string m_strTargetIp;
  std::string m_strConnectedIp;
  std::string m_strPeerIp;
  std::string m_strLocalIp;

  std::atomic<int> m_nLocalSegment{0};
  std::atomic<int> m_nStatus{DEVICE_STATUS_NONE};
  std::atomic<std::uint32_t> m_dwLastRecvTick{0};
  std::atomic<std::uint32_t> m_dwLastActiveTick{0};
  std::atomic<bool> m_bAudioReconnect{false};

  std::mutex m_csRate;
  float m_lCameraFrame = 25.0f;
  float m_fMicRecvSize = 0.0f;
  std::uint64_t m_prevReportTick = 0;

  std::mutex m_csThreads;  // start, stop and target changes
  std::thread m_hCmdThread;
  std::thread m_hVideoThread;
  std::thread m_hAudioThread;
  std::atomic<bool> m_bStopCmd{false};
  std::atomic<bool> m_bStopVideo{false};
  std::atomic<bool> m_bStopAudio{false};
};

}  // namespace quorvex
