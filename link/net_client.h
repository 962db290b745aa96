// The network link to one base unit: the command link on TCP 20000 (kept up by
// its own thread and rebuilt after 3 s of silence), the UDP command socket with
// its receive thread, the video (20002) and audio (20003) connections while
// sharing, and the password check on TCP 20006.
//
// Ownership: the command socket is opened and closed only by the command-link
// thread (others shut it down to wake it); every write on it is one whole
// packet under m_csCmdSocket. The UDP socket is replaced only after its
// receive thread has been joined. Media sockets are opened, written and closed
// under m_csMedia.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/device_cmd.h"
#include "link/device_search.h"
#include "link/net_socket.h"

namespace quorvex {

// The transmitter dongle's serial number (empty when unknown).
class IDongleSerial {
 public:
  virtual ~IDongleSerial() = default;
  virtual std::string GetSerialNumber() const = 0;
};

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
  std::string PeerIp() const;

  // The rate value of the rate report: -1 on the first report and within a
  // second of the previous one, else (bytes per second << 8) | frame rate.
  int ComputeRateAdjust(float size, float rate);
  // The last number of `localIp` ("%d"; 0 when it does not start with a digit).
  static int ParseLastSegment(const std::string& localIp);

 private:
  void CmdThread();
  void UdpRecvThread();
  void MediaThread(bool video);
  // Reads and handles one packet. *broken: the stream can no longer be trusted
  // (cut short, closed, receive error) and the link must be rebuilt.
  int ReviceCmdData(bool* broken);
  void Reconnect(const std::string& target);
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

  mutable std::mutex m_csCmdSocket;
  net::Socket m_sockCmd;
  std::atomic<bool> m_bCmdOpen{false};

  mutable std::mutex m_csMedia;
  net::Socket m_sockVideo;
  net::Socket m_sockAudio;

  mutable std::mutex m_csUdp;  // the UDP socket, its destination and its receiver
  net::Socket m_sockUdp;
  net::Endpoint m_udpDestination;
  std::atomic<std::uint32_t> m_udpPeerAddress{0};
  std::thread m_hUdpThread;
  std::atomic<bool> m_bStopUdp{true};
  std::atomic<bool> m_bUdpWanted{false};  // StartThreads ran and no hard error since
  std::atomic<bool> m_bUdpRunning{false};

  std::mutex m_csPassword;
  net::Socket m_sockPassword;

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
