#include "link/net/net_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/le_bytes.h"
#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/system.h"
#include "core/text.h"
#include "link/net/discovery_wire.h"
#include "link/shared/tcp_io.h"
#include "link/shared/udp_packet.h"

namespace quorvex {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

constexpr int kIdleMs = 10;
constexpr int kNoSocketMs = 100;
constexpr int kUdpWaitSliceMs = 100;  // the receiver re-checks its stop flag this often
constexpr std::size_t kMaxTextAnswer = 31;
constexpr std::size_t kMaxPasswordReply = 1024;
constexpr std::size_t kDiscardChunk = 256;

std::array<std::uint8_t, kCmdPayloadSize> TextBody(const std::string& text) {
  std::array<std::uint8_t, kCmdPayloadSize> body{};
  const std::size_t n = std::min(text.size(), kMaxTextAnswer);
  std::memcpy(body.data(), text.data(), n);
  return body;
}

std::string DottedText(const net::Endpoint& e) { return net::FormatIpv4(e.address); }

}  // namespace

CNetClient::CNetClient(CDeviceCmd& cmd, Options options) : m_cmd(cmd), m_options(std::move(options)) {
  if (!m_socketLayer.Started()) LogPrint(LOG_NETWORK, "WSAStartup error:%d", m_socketLayer.Error());
}

CNetClient::~CNetClient() { StopAll(); }

// ---- state helpers -------------------------------------------------------

void CNetClient::PostStatus(int status) {
  m_nStatus.store(status);
  m_cmd.PushNotify(MakeSimpleNotify(NOTIFY_DEVICE_STATUS, static_cast<std::uint8_t>(status)));
}

void CNetClient::UpdateStatus(int status) {
  if (m_nStatus.exchange(status) != status)
    m_cmd.PushNotify(MakeSimpleNotify(NOTIFY_DEVICE_STATUS, static_cast<std::uint8_t>(status)));
}

void CNetClient::TouchTicks() {
  const std::uint32_t now = TickCountMs();
  m_dwLastRecvTick.store(now);
  m_dwLastActiveTick.store(now);
}

std::uint16_t CNetClient::ClientKind() const {
  return (m_options.dongle && m_options.dongle->IsDongleFound()) ? kClientKindWithDongle : kClientKindNoDongle;
}

std::string CNetClient::Target() const {
  std::lock_guard<std::mutex> lock(m_csText);
  return m_strTargetIp;
}

std::string CNetClient::ConnectedIp() const {
  std::lock_guard<std::mutex> lock(m_csText);
  return m_strConnectedIp;
}

std::string CNetClient::LocalIp() const {
  std::lock_guard<std::mutex> lock(m_csText);
  return m_strLocalIp;
}

std::string CNetClient::PeerIp() const {
  std::lock_guard<std::mutex> lock(m_csText);
  return m_strPeerIp;
}

bool CNetClient::VideoOpen() const {
  std::lock_guard<std::mutex> lock(m_csMedia);
  return m_videoConn != nullptr;
}

bool CNetClient::AudioOpen() const {
  std::lock_guard<std::mutex> lock(m_csMedia);
  return m_audioConn != nullptr;
}

LinkConnectionPtr CNetClient::CommandConnection() const {
  std::lock_guard<std::mutex> lock(m_csCmdHandle);
  return m_cmdConn;
}

int CNetClient::ParseLastSegment(const std::string& localIp) {
  const std::size_t dot = localIp.rfind('.');
  const std::string last = dot == std::string::npos ? localIp : localIp.substr(dot + 1);
  int value = 0;
  if (std::sscanf(last.c_str(), "%d", &value) != 1) return 0;
  return value;
}

int CNetClient::ComputeRateAdjust(float size, float rate) {
  const std::uint64_t now = SteadyMs();
  if (m_prevReportTick == 0) {
    m_prevReportTick = now;
    return -1;
  }
  const float seconds = static_cast<float>(now - m_prevReportTick) / 1000.0f;
  if (seconds < 1.0f) return -1;
  m_prevReportTick = now;
  const auto perSecond = static_cast<std::uint32_t>(size / seconds);
  return static_cast<int>((perSecond << 8) | static_cast<std::uint32_t>(static_cast<int>(rate)));
}

// ---- lifecycle -----------------------------------------------------------

int CNetClient::StartThreads() {
  LogPrint(LOG_DEVICE_STATUS, "device status = %d", m_nStatus.load());
  std::lock_guard<std::mutex> lock(m_csThreads);
  if (!m_hCmdThread.joinable()) {
    m_bStopCmd.store(false);
    m_hCmdThread = std::thread([this] { CmdThread(); });
  }
  m_bUdpWanted.store(true);
  std::lock_guard<std::mutex> udp(m_csUdp);
  StartUdpReceiver();
  return 0;
}

int CNetClient::StopAll() {
  // First, without m_csThreads: a password check under way lets go at once.
  StopPasswordCheck();
  std::lock_guard<std::mutex> lock(m_csThreads);
  m_bStopCmd.store(true);
  m_bStopVideo.store(true);
  m_bStopAudio.store(true);
  {
    std::lock_guard<std::mutex> state(m_csTargetState);
    m_cvTarget.notify_all();
  }
  ShutdownCommandSocket();  // wakes the command-link thread and any writer
  CloseMediaSockets();      // never waits for a send in progress
  m_bUdpWanted.store(false);
  {
    std::lock_guard<std::mutex> udp(m_csUdp);
    StopUdpReceiver();
    m_sockUdp.Close();
  }
  if (m_hCmdThread.joinable()) m_hCmdThread.join();
  if (m_hVideoThread.joinable()) m_hVideoThread.join();
  if (m_hAudioThread.joinable()) m_hAudioThread.join();
  CloseCommandSocket();
  CloseMediaSockets();
  return 0;
}

void CNetClient::StopPasswordCheck() {
  LinkConnectionPtr conn;
  {
    std::lock_guard<std::mutex> password(m_csPassword);
    m_pwdCancel->store(true);
    m_pwdCancel = std::make_shared<std::atomic<bool>>(false);
    conn = std::move(m_pwdConn);
  }
  // A check under way keeps its reference: its waits end now, and the last
  // holder closes the socket.
  if (conn) conn->Shutdown();
}

int CNetClient::SetTarget(bool connect, const char* address) {
  if (connect) {
    std::lock_guard<std::mutex> state(m_csTargetState);
    const std::string next = address ? address : "";
    m_nStatus.store(DEVICE_STATUS_CONNECTING);
    // The unit already linked, or being linked, keeps its link, and nothing
    // learns its address again: only a new unit's commands wait for a link.
    const bool changed = Target() != next;
    if (changed) m_cmd.m_lLocalIPLastSegment.store(0);
    PostStatus(DEVICE_STATUS_CONNECTING);
    {
      std::lock_guard<std::mutex> text(m_csText);
      m_strTargetIp = next;
      // Back to the linked unit before the link thread saw the other one:
      // its link is rebuilt all the same, which learns the address again.
      if (changed) m_strConnectedIp.clear();
    }
    m_cvTarget.notify_all();
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_csThreads);
  {
    std::lock_guard<std::mutex> state(m_csTargetState);
    {
      std::lock_guard<std::mutex> text(m_csText);
      m_strTargetIp.clear();
      m_strConnectedIp.clear();
    }
    m_cvTarget.notify_all();
  }
  // Media first: a send stalled on a unit that stopped reading ends now.
  m_bStopVideo.store(true);
  m_bStopAudio.store(true);
  CloseMediaSockets();
  {
    std::lock_guard<std::mutex> udp(m_csUdp);
    StopUdpReceiver();
    m_sockUdp.Close();
    StartUdpReceiver();  // idles until the next connection
  }
  if (m_hCmdThread.joinable()) {
    // Wakes the command-link thread (it drops the connection when it finds no
    // target) and any writer blocked on the connection.
    ShutdownCommandSocket();
  } else {
    CloseCommandSocket();
  }
  if (m_hVideoThread.joinable()) m_hVideoThread.join();
  if (m_hAudioThread.joinable()) m_hAudioThread.join();
  CloseMediaSockets();
  m_cmd.ClearPC2TCRCmd();
  m_cmd.ClearTCR2PCRequestCmd();
  m_cmd.ClearTCRResponseCmd();
  PostStatus(DEVICE_STATUS_NONE);
  return 0;
}

void CNetClient::RebuildCommandLink() {
  std::lock_guard<std::mutex> text(m_csText);
  m_strConnectedIp.clear();
}

void CNetClient::ShutdownCommandSocket() {
  std::lock_guard<std::mutex> lock(m_csCmdHandle);
  if (m_cmdConn) m_cmdConn->Shutdown();
}

void CNetClient::CloseCommandSocket() {
  LinkConnectionPtr conn;
  {
    std::lock_guard<std::mutex> lock(m_csCmdHandle);
    conn = std::move(m_cmdConn);
    m_cmdConn.reset();
    m_bCmdOpen.store(false);
  }
  if (conn) conn->Shutdown();  // the socket closes with its last user
}

void CNetClient::CloseMediaSockets() {
  LinkConnectionPtr video, audio;
  {
    std::lock_guard<std::mutex> lock(m_csMedia);
    video = std::move(m_videoConn);
    audio = std::move(m_audioConn);
    m_videoConn.reset();
    m_audioConn.reset();
  }
  if (video) video->Shutdown();
  if (audio) audio->Shutdown();
}

// ---- command link --------------------------------------------------------

void CNetClient::CmdThread() {
  SetThreadName("NetCmdLink");
  TouchTicks();
  m_cmd.PushNotify(MakeSimpleNotify(NOTIFY_DEVICE_STATUS, static_cast<std::uint8_t>(m_nStatus.load())));
  while (!m_bStopCmd.load()) {
    const std::string target = Target();
    if (target.empty()) {
      if (m_bCmdOpen.load()) CloseCommandSocket();
      {
        // A connect since the target was read has published its own status.
        std::lock_guard<std::mutex> state(m_csTargetState);
        if (Target().empty()) UpdateStatus(DEVICE_STATUS_NONE);
      }
      m_dwLastActiveTick.store(TickCountMs());
      SleepMs(kIdleMs);
      continue;
    }
    const std::uint32_t now = TickCountMs();
    // The receiving threads may store a newer tick than `now` meanwhile.
    if (TicksSince(now, m_dwLastActiveTick.load()) > static_cast<std::uint32_t>(m_options.linkTimeoutMs)) {
      m_cmd.PushNotify(MakeSimpleNotify(NOTIFY_LINK_TIMEOUT, 0));
      m_dwLastActiveTick.store(now);
    }
    const bool standing =
        TicksSince(now, m_dwLastRecvTick.load()) <= static_cast<std::uint32_t>(m_options.rebuildSilenceMs) &&
        ConnectedIp() == target && m_bCmdOpen.load() && !m_bCmdBroken.load();
    if (!standing) Reconnect(target);

    if (m_bCmdOpen.load()) {
      // Not for a unit the user left since the target was read above (the
      // disconnect publishes its own status), nor for a link that a connect
      // since then left to be rebuilt.
      std::lock_guard<std::mutex> state(m_csTargetState);
      if (Target() == target && ConnectedIp() == target)
        UpdateStatus(VideoOpen() ? DEVICE_STATUS_STREAMING : DEVICE_STATUS_CONNECTED);
    }

    if (!m_bCmdOpen.load()) {
      SleepMs(kNoSocketMs);
      continue;
    }
    const LinkConnectionPtr conn = CommandConnection();
    if (!conn) continue;
    bool broken = false;
    const int result = ReviceCmdData(conn->socket, &broken);
    if (result == 0) {
      TouchTicks();
      continue;
    }
    LogPrint(LOG_NETWORK, "ReviceCmdData result vaule = %d", result);
    if (broken) {
      // The stream is out of step or gone: rebuild now rather than read on.
      CloseCommandSocket();
      std::lock_guard<std::mutex> text(m_csText);
      m_strConnectedIp.clear();
    }
    SleepMs(1);
  }
  CloseCommandSocket();
}

bool CNetClient::TargetStays(std::unique_lock<std::mutex>& lock, const std::string& target, int ms) {
  const auto changed = [&] { return m_bStopCmd.load() || Target() != target; };
  if (ms > 0) m_cvTarget.wait_for(lock, std::chrono::milliseconds(ms), changed);
  return !changed();
}

void CNetClient::Reconnect(const std::string& target) {
  LogPrint(LOG_NETWORK, "active time = %d,pre connect ip = %s,socket connect ip = %s",
           static_cast<int>(TickCountMs() - m_dwLastRecvTick.load()), ConnectedIp().c_str(), target.c_str());
  m_cmd.m_lLocalIPLastSegment.store(0);
  CloseCommandSocket();
  CloseMediaSockets();
  {
    std::unique_lock<std::mutex> state(m_csTargetState);
    if (!TargetStays(state, target, 0)) return;
    if (m_nStatus.load() != DEVICE_STATUS_CONNECTING) {
      m_cmd.ClearPC2TCRCmd();
      m_cmd.ClearTCR2PCRequestCmd();
      m_cmd.ClearTCRResponseCmd();
      PostStatus(DEVICE_STATUS_CONNECTING);
    }
  }
  net::Socket socket = ConnectWithTimeout(target, m_options.cmdPort, m_options.connectTimeoutMs, &m_bStopCmd);
  if (!socket.IsValid() || m_bStopCmd.load()) return;
  if (m_options.commandSendBufferBytes > 0) socket.SetSendBuffer(m_options.commandSendBufferBytes);
  // The user may have left this unit while the connect ran, or while the
  // link settles below: then nothing is published and no hello goes out.
  std::unique_lock<std::mutex> state(m_csTargetState);
  if (!TargetStays(state, target, 0)) return;
  net::Endpoint peer;
  net::Endpoint local;
  socket.PeerEndpoint(&peer);
  socket.LocalEndpoint(&local);
  const std::string localText = DottedText(local);
  {
    std::lock_guard<std::mutex> text(m_csText);
    m_strConnectedIp = target;
    m_strPeerIp = DottedText(peer);
    m_strLocalIp = localText;
  }
  const int segment = ParseLastSegment(localText);
  m_nLocalSegment.store(segment);
  m_cmd.m_lLocalIPLastSegment.store(segment);
  const auto native = static_cast<int>(socket.Native());
  {
    std::lock_guard<std::mutex> lock(m_csCmdHandle);
    m_cmdConn = std::make_shared<LinkConnection>(std::move(socket));
    m_bCmdOpen.store(true);
    m_bCmdBroken.store(false);
  }
  // A connect elsewhere and back during the settle leaves the target as it
  // was but asks for a new link all the same.
  if (!TargetStays(state, target, m_options.settleMs) || ConnectedIp() != target) {
    CloseCommandSocket();
    m_cmd.m_lLocalIPLastSegment.store(0);
    std::lock_guard<std::mutex> text(m_csText);
    m_strConnectedIp.clear();
    return;
  }
  PostStatus(DEVICE_STATUS_CONNECTED);
  TouchTicks();
  OpenUdp(target);
  LogPrint(LOG_NETWORK, "create cmd socket handle = %d, local ip = %d", native, segment);
}

int CNetClient::ReviceCmdData(net::Socket& socket, bool* broken) {
  *broken = false;
  // Silence first; the deadline for a packet starts with its first byte, so
  // that one split across writes is never taken for one cut short.
  if (socket.WaitReadable(m_options.receiveDeadlineMs) != net::WaitResult::kReady) return kTcpReceiveWaitFailed;
  std::uint8_t head[kCmdHeadSize];
  std::size_t got = 0;
  int result = TCPReceiveData(socket, head, sizeof head, m_options.receiveDeadlineMs, &got);
  if (result != kTcpReceiveOk) {
    *broken = result == kTcpReceiveClosed || result == kTcpReceiveError || got > 0;
    return result;
  }
  std::uint8_t kind = 0;
  std::uint16_t extra = 0;
  PeekLinkHead(head, &kind, &extra);
  if (kind != CMD_KIND_REPLY && kind != CMD_KIND_QUERY && kind != CMD_KIND_TCR_REQUEST) {
    // The base unit sends no other kinds: this head is not where a packet
    // starts, and its length cannot be trusted to find the next one.
    LogPrint(LOG_NETWORK, "command packet of kind %d: stream out of step", kind);
    *broken = true;
    return kTcpReceiveError;
  }
  if (extra > kCmdMaxExtra) {
    // More than a record holds: read past it so the stream stays in step, and
    // drop the packet.
    LogPrint(LOG_NETWORK, "command packet with %d extra bytes dropped", static_cast<int>(extra));
    std::uint8_t sink[kDiscardChunk];
    std::size_t left = extra;
    const std::uint32_t start = TickCountMs();
    while (left > 0) {
      const int remaining = m_options.receiveDeadlineMs - static_cast<int>(TickCountMs() - start);
      const std::size_t chunk = std::min(left, sizeof sink);
      result = remaining > 0 ? TCPReceiveData(socket, sink, chunk, remaining) : kTcpReceiveTimeout;
      if (result != kTcpReceiveOk) {
        *broken = true;
        return result;
      }
      left -= chunk;
    }
    return kTcpReceiveOk;
  }
  std::vector<std::uint8_t> extraBytes(extra);
  if (extra > 0) {
    result = TCPReceiveData(socket, extraBytes.data(), extra, m_options.receiveDeadlineMs);
    if (result != kTcpReceiveOk) {
      *broken = true;  // the head came, the rest did not
      return result;
    }
  }
  const DeviceCmdRecord packet = DecodeLinkPacket(head, extraBytes);
  switch (kind) {
    case CMD_KIND_REPLY: QueueReply(packet); break;
    case CMD_KIND_QUERY: OnQuery(packet); break;
    default: QueueRequest(packet); break;  // CMD_KIND_TCR_REQUEST
  }
  return kTcpReceiveOk;
}

void CNetClient::QueueReply(const DeviceCmdRecord& packet) { m_cmd.PushReply(SerializeCmdRecord(packet)); }

void CNetClient::PassOn(std::uint32_t type, const DeviceCmdRecord& packet) {
  NotifyRecord record;
  record.type = type;
  const CmdBytes bytes = SerializeCmdRecord(packet);
  record.data.assign(bytes.begin(), bytes.end());
  m_cmd.PushNotify(std::move(record));
}

void CNetClient::QueueRequest(const DeviceCmdRecord& packet) {
  SendScrambledResponse(packet);
  PassOn(NOTIFY_RECEIVER_REQUEST, packet);
}

void CNetClient::OnQuery(const DeviceCmdRecord& packet) {
  std::array<std::uint8_t, kCmdPayloadSize> body{};
  bool passOn = false;
  switch (packet.code) {
    case QRY_TCR2PC_RATE_REPORT: {
      int adjust;
      {
        std::lock_guard<std::mutex> lock(m_csRate);
        adjust = ComputeRateAdjust(m_fMicRecvSize, m_lCameraFrame);
        LogPrint(LOG_NETWORK, "m_fMicRecvSize = %f,m_lCameraFrame = %f,nAdjust = %d--------------------------",
                 static_cast<double>(m_fMicRecvSize), static_cast<double>(m_lCameraFrame), adjust);
        if (adjust < 0) {
          adjust = 25;
        } else {
          m_fMicRecvSize = 0.0f;
        }
      }
      PutLe32(&body[0], TickCountMs());
      std::memcpy(&body[4], &packet.payload[1], 4);  // record bytes 9..12
      PutLe32(&body[8], static_cast<std::uint32_t>(adjust));
      break;
    }
    case QRY_TCR2PC_GET_PROTOCOL: body = TextBody("1.1"); break;
    case QRY_TCR2PC_PING_8:
    case QRY_TCR2PC_PING_11: break;
    case QRY_TCR2PC_GET_ONE: body[0] = 1; break;
    case QRY_TCR2PC_GET_CLIENT_KIND: body[0] = static_cast<std::uint8_t>(ClientKind()); break;
    case QRY_TCR2PC_GET_PC_VERSION: {
      const std::string version = m_options.versionText ? m_options.versionText() : CDeviceCmdApi::GetVersionString();
      if (version.empty()) return;
      body = TextBody(version);
      break;
    }
    case QRY_TCR2PC_TCD_VALUE: break;
    case QRY_TCR2PC_GET_SERIAL: {
      const std::string serial = m_options.serial ? m_options.serial->GetSerialNumber() : std::string();
      if (serial.empty()) return;
      body = TextBody(serial);
      LogPrint(LOG_NETWORK, "SN answered");  // never the serial itself
      break;
    }
    case QRY_TCR2PC_SHARE_EVENT:
    case QRY_TCR2PC_AUDIO_OUTPUT:
    case QRY_TCR2PC_CAMERA_RESOLUTION:
    case QRY_TCR2PC_EVENT_32:
    case QRY_TCR2PC_PLUGIN_STATE:
    case QRY_TCR2PC_MIC_PARAMS: passOn = true; break;
    default: return;
  }
  SendResponse(packet, body);
  if (packet.code == QRY_TCR2PC_TCD_VALUE) {
    const std::string value = std::to_string(static_cast<int>(static_cast<std::int8_t>(packet.payload[0])));
    m_cmd.PushTcdRequest(1, value.c_str(), value.size());
  }
  if (passOn) PassOn(NOTIFY_RECEIVER_EVENT, packet);
}

int CNetClient::SendAnswer(const DeviceCmdRecord& answered, std::uint8_t kind,
                           const std::array<std::uint8_t, kCmdPayloadSize>& body) {
  const int segment = m_nLocalSegment.load();
  if (!m_bCmdOpen.load() || segment == 0) return 0;
  const DeviceCmdRecord answer = BuildAnswer(answered, static_cast<std::uint8_t>(segment), kind, body);
  const std::vector<std::uint8_t> bytes = EncodeLinkPacket(answer);
  return SendCommandBytes(bytes.data(), bytes.size()) == 0 ? 1 : 0;
}

int CNetClient::SendResponse(const DeviceCmdRecord& answered, const std::array<std::uint8_t, kCmdPayloadSize>& body) {
  return SendAnswer(answered, CMD_KIND_ANSWER, body);
}

int CNetClient::SendScrambledResponse(const DeviceCmdRecord& answered) {
  return SendAnswer(answered, CMD_KIND_ACK, {});
}

int CNetClient::SendCommandBytes(const std::uint8_t* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(m_csCmdWrite);
  const LinkConnectionPtr conn = CommandConnection();
  if (!conn) return kTcpSendError;
  const int result = TCPSendData(conn->socket, data, length, m_options.sendStallMs, &conn->shut);
  // Part of a packet may have gone out, or the unit stopped reading: either
  // way this stream is done, and the link thread rebuilds it.
  if (result != 0) {
    conn->Shutdown();
    // Under the handle lock: a connection published meanwhile (its flag just
    // cleared) must not be marked for this one's failure.
    std::lock_guard<std::mutex> handle(m_csCmdHandle);
    if (m_cmdConn == conn) m_bCmdBroken.store(true);
  }
  return result;
}

int CNetClient::SendMediaBytes(int type, const std::uint8_t* data, std::size_t length) {
  const bool video = type == 5;
  std::lock_guard<std::mutex> write(video ? m_csVideoWrite : m_csAudioWrite);
  LinkConnectionPtr conn;
  {
    std::lock_guard<std::mutex> lock(m_csMedia);
    conn = video ? m_videoConn : m_audioConn;
  }
  if (!conn) return -1;
  const int result = TCPSendData(conn->socket, data, length, m_options.sendStallMs, &conn->shut);
  if (result != 0) {
    // The media thread connects again.
    conn->Shutdown();
    std::lock_guard<std::mutex> lock(m_csMedia);
    LinkConnectionPtr& current = video ? m_videoConn : m_audioConn;
    if (current == conn) current.reset();
  }
  return result;
}

// ---- UDP -----------------------------------------------------------------

// Both with m_csUdp held, so that no one replaces the socket in between.
void CNetClient::StopUdpReceiver() {
  m_bStopUdp.store(true);
  // An empty datagram to the socket's own port ends the receiver's wait for
  // readability now rather than at the end of its slice. It comes from
  // loopback and is read and dropped like any datagram that is not a unit's.
  net::Endpoint local;
  std::uint32_t loopback = 0;
  if (m_hUdpThread.joinable() && m_sockUdp.IsValid() && m_sockUdp.LocalEndpoint(&local) &&
      net::ParseIpv4("127.0.0.1", &loopback)) {
    m_sockUdp.SendTo("", 0, net::Endpoint{loopback, local.port});
  }
  if (m_hUdpThread.joinable()) m_hUdpThread.join();
}

void CNetClient::StartUdpReceiver() {
  if (!m_bUdpWanted.load() || m_bUdpRunning.load()) return;
  if (m_hUdpThread.joinable()) m_hUdpThread.join();  // ended by itself
  m_bStopUdp.store(false);
  m_bUdpRunning.store(true);
  m_hUdpThread = std::thread([this] { UdpRecvThread(); });
}

void CNetClient::OpenUdp(const std::string& address) {
  std::uint32_t peerAddress = 0;
  if (!net::ParseIpv4(address.c_str(), &peerAddress)) return;
  {
    std::lock_guard<std::mutex> lock(m_csUdp);
    StopUdpReceiver();
    m_sockUdp.Close();
    m_udpPeerAddress.store(peerAddress);
    net::Socket socket = net::Socket::OpenUdp();
    if (!socket.IsValid()) {
      LogPrint(LOG_NETWORK, "UDP socket create error:%d", net::LastSocketError());
    } else if (!socket.SetReuseAddress(true) || !socket.SetNonBlocking(true)) {
      LogPrint(LOG_NETWORK, "UDP ioctlsocket error:%d", net::LastSocketError());
    } else if (!socket.Bind(net::Endpoint{0, 0})) {
      LogPrint(LOG_NETWORK, "UDP bind error:%d", net::LastSocketError());
    } else {
      net::Endpoint local;
      socket.LocalEndpoint(&local);
      m_cmd.m_nUdpPort.store(local.port);
      m_udpDestination = net::Endpoint{peerAddress, m_options.udpPort};
      LogPrint(LOG_NETWORK, "create UDP socket handle = %d,udp port = %d", static_cast<int>(socket.Native()),
               local.port);
      m_sockUdp = std::move(socket);
    }
    // The receiver runs before the hello goes out: once the unit has the
    // hello, whatever it sends this way is heard.
    StartUdpReceiver();
    if (m_sockUdp.IsValid()) {
      std::uint32_t localAddress = 0;
      net::ParseIpv4(LocalIp().c_str(), &localAddress);
      const auto hello = BuildUdpHello(ClientKind(), localAddress);
      m_sockUdp.SendTo(hello.data(), hello.size(), net::Endpoint{peerAddress, m_options.helloPort});
    }
  }
}

void CNetClient::UdpRecvThread() {
  SetThreadName("NetUdpRecv");
  while (!m_bStopUdp.load()) {
    // Only this thread reads the socket; it is replaced only after this
    // thread has been joined.
    if (!m_sockUdp.IsValid() || Target().empty()) {
      SleepMs(kIdleMs);
      continue;
    }
    if (!ReadUdpDatagram(m_sockUdp, m_udpPeerAddress.load(), kUdpWaitSliceMs)) SleepMs(50);
  }
  m_bUdpRunning.store(false);
}

bool CNetClient::ReadUdpDatagram(net::Socket& socket, std::uint32_t peerAddress, int waitMs) {
  if (socket.WaitReadable(waitMs) != net::WaitResult::kReady) return true;
  std::uint8_t buffer[kUdpReceiveBuffer];
  std::memset(buffer, 0, sizeof buffer);
  net::Endpoint from;
  const std::ptrdiff_t n = socket.ReceiveFrom(buffer, sizeof buffer, &from);
  if (n < 0) return false;
  // Anyone on the network can send here; only the base unit is heard.
  if (from.address != peerAddress) return true;
  const auto size = static_cast<std::size_t>(n);
  // A short or foreign datagram is dropped; the receiver goes on, since
  // touch and control come only this way.
  if (size < kUdpHeadSize || !IsBaseUnitDatagram(buffer, size)) {
    const std::uint64_t dropped = m_nUdpDropped.fetch_add(1) + 1;
    if ((dropped & (dropped - 1)) == 0)  // 1, 2, 4, 8 ...: a flood does not flood the log
      LogPrint(LOG_NETWORK, "udp datagram of %d bytes dropped (%d so far)", static_cast<int>(size),
               static_cast<int>(dropped));
    return true;
  }
  NotifyRecord record;
  record.type = NOTIFY_CONTROL_PACKET;
  record.data.assign(buffer, buffer + size);
  record.source.address = from.address;
  m_cmd.PushNotify(std::move(record));
  TouchTicks();  // UDP traffic keeps the command link standing
  return true;
}

int CNetClient::UdpSend(const std::uint8_t* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(m_csUdp);
  if (!m_sockUdp.IsValid()) return -1;
  return m_sockUdp.SendTo(data, length, m_udpDestination) > 0 ? 0 : -1;
}

int CNetClient::UdpSendOnce(const char* address, const std::uint8_t* packet, std::size_t length) {
  net::Endpoint to{0, m_options.udpPort};
  if (!net::ParseIpv4(address, &to.address)) return -1;
  net::Socket socket = net::Socket::OpenUdp();
  if (!socket.IsValid()) {
    LogPrint(LOG_NETWORK, "UDP socket create error:%d", net::LastSocketError());
    return -1;
  }
  return socket.SendTo(packet, length, to) == static_cast<std::ptrdiff_t>(length) ? 0 : -1;
}

// ---- media connections ---------------------------------------------------

int CNetClient::StartMediaThreads(bool on) {
  std::lock_guard<std::mutex> lock(m_csThreads);
  if (on) {
    if (!m_hVideoThread.joinable()) {
      m_bStopVideo.store(false);
      m_hVideoThread = std::thread([this] { MediaThread(true); });
    }
    if (!m_hAudioThread.joinable()) {
      m_bStopAudio.store(false);
      m_hAudioThread = std::thread([this] { MediaThread(false); });
    }
    return 0;
  }
  m_bStopVideo.store(true);
  m_bStopAudio.store(true);
  CloseMediaSockets();
  if (m_hVideoThread.joinable()) m_hVideoThread.join();
  if (m_hAudioThread.joinable()) m_hAudioThread.join();
  CloseMediaSockets();  // one may have connected while the threads ended
  return 0;
}

void CNetClient::MediaThread(bool video) {
  SetThreadName(video ? "NetVideo" : "NetAudio");
  const std::atomic<bool>& stop = video ? m_bStopVideo : m_bStopAudio;
  const std::uint16_t port = video ? m_options.videoPort : m_options.audioPort;
  while (!stop.load()) {
    if (!video && m_bAudioReconnect.exchange(false)) {
      LinkConnectionPtr audio;
      {
        std::lock_guard<std::mutex> lock(m_csMedia);
        audio = std::move(m_audioConn);
        m_audioConn.reset();
      }
      if (audio) audio->Shutdown();
    }
    const std::string target = Target();
    const bool open = video ? VideoOpen() : AudioOpen();
    if (!target.empty() && m_cmd.m_bShareOn.load() && m_bCmdOpen.load() && !open) {
      net::Socket socket = ConnectWithTimeout(target, port, m_options.connectTimeoutMs, &stop);
      if (socket.IsValid() && !stop.load()) {
        LogPrint(LOG_NETWORK, video ? "create video socket handle = %d" : "create audio socket handle = %d",
                 static_cast<int>(socket.Native()));
        std::lock_guard<std::mutex> lock(m_csMedia);
        (video ? m_videoConn : m_audioConn) = std::make_shared<LinkConnection>(std::move(socket));
      }
    }
    SleepMs(kIdleMs);
  }
  LogPrint(LOG_NETWORK, video ? "exit video socket thread!" : "exit audio socket thread!");
}

// ---- password check on TCP -----------------------------------------------

int CNetClient::PwdConnect(bool on, const char* address) {
  if (!on) {
    LinkConnectionPtr conn;
    {
      std::lock_guard<std::mutex> lock(m_csPassword);
      conn = std::move(m_pwdConn);
    }
    if (conn) conn->Shutdown();
    return 0;
  }
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard<std::mutex> lock(m_csPassword);
    if (m_pwdConn) return 0;
    cancel = m_pwdCancel;
  }
  net::Socket socket =
      ConnectWithTimeout(address ? address : "", m_options.passwordPort, m_options.passwordTimeoutMs, cancel.get());
  std::lock_guard<std::mutex> lock(m_csPassword);
  // A stop during the connect: nothing is published.
  if (!socket.IsValid() || cancel->load()) return -1;
  if (!m_pwdConn) m_pwdConn = std::make_shared<LinkConnection>(std::move(socket));
  return 0;
}

int CNetClient::PwdVerifyText(const char* password) {
  std::string text = password ? password : "";
  WipeOnExit<std::string> wipe(text);
  return PwdVerify(text, "", "", true);
}

int CNetClient::PwdVerifyDevice(const DeviceInfo& device) {
  auto text = [](const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); };
  std::string password = text(device.szPassword, sizeof device.szPassword);
  std::string admin = text(device.szAdminPassword, sizeof device.szAdminPassword);
  WipeOnExit<std::string> wipePassword(password), wipeAdmin(admin);
  return PwdVerify(password, admin, text(device.szDongleSerial, sizeof device.szDongleSerial), false);
}

int CNetClient::PwdVerify(const std::string& password, const std::string& admin, const std::string& serial,
                          bool plain) {
  constexpr int kNoAnswer = 2;
  if (m_bPwdChecking.exchange(true)) {
    LogPrint(LOG_NETWORK, "password check refused: another one is under way");
    return kNoAnswer;
  }
  struct EndCheck {
    std::atomic<bool>& checking;
    ~EndCheck() { checking.store(false); }
  } endCheck{m_bPwdChecking};
  LinkConnectionPtr conn;
  {
    std::lock_guard<std::mutex> lock(m_csPassword);
    conn = m_pwdConn;
  }
  if (!conn || conn->shut.load()) return kNoAnswer;
  net::Socket& socket = conn->socket;
  net::Endpoint peer;
  if (!socket.PeerEndpoint(&peer)) return kNoAnswer;
  std::vector<std::uint8_t> request;
  WipeOnExit<std::vector<std::uint8_t>> wipe(request);
  const bool built = plain ? BuildPasswordDatagram(ClientKind(), peer.address, password, "", "", &request)
                           : BuildPasswordDatagram(ClientKind(), peer.address, password, admin, serial, &request);
  if (!built) return kNoAnswer;
  ScrambleWithMakerKey(request.data(), request.size());
  if (socket.WaitWritable(m_options.passwordTimeoutMs) != net::WaitResult::kReady) return kNoAnswer;
  if (TCPSendData(socket, request.data(), request.size(), kTcpSendStallMs, &conn->shut) != 0) return kNoAnswer;

  // The reply may come in pieces: its head, then as many bytes as it announces.
  const std::uint32_t start = TickCountMs();
  auto left = [&] { return m_options.passwordTimeoutMs - static_cast<int>(TickCountMs() - start); };
  std::vector<std::uint8_t> reply(kDiscoveryHeadSize);
  if (TCPReceiveData(socket, reply.data(), reply.size(), m_options.passwordTimeoutMs) != kTcpReceiveOk)
    return kNoAnswer;
  std::uint8_t clearHead[kDiscoveryHeadSize];
  std::memcpy(clearHead, reply.data(), sizeof clearHead);
  ScrambleWithMakerKey(clearHead, sizeof clearHead);
  DiscoveryDatagramHead head;
  ParseDiscoveryHead(clearHead, sizeof clearHead, &head);
  if (head.payloadLength == 0 || head.payloadLength > kMaxPasswordReply - kDiscoveryHeadSize) return kNoAnswer;
  reply.resize(kDiscoveryHeadSize + head.payloadLength);
  const int remaining = left();
  if (remaining <= 0 ||
      TCPReceiveData(socket, reply.data() + kDiscoveryHeadSize, head.payloadLength, remaining) !=
          kTcpReceiveOk)
    return kNoAnswer;
  ScrambleWithMakerKey(reply.data(), reply.size());
  switch (ParsePasswordReply(reply.data(), reply.size())) {
    case PasswordReply::kAccepted: return 0;
    case PasswordReply::kRefused: return -1;
    case PasswordReply::kNotReply: break;
  }
  return kNoAnswer;
}

}  // namespace quorvex
