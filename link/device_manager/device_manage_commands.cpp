// CDeviceManage: one-command operations with the base unit and the dongle,
// the version rules and the feature bits.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/le_bytes.h"
#include "core/log.h"
#include "core/secure_wipe.h"
#include "core/text.h"
#include "link/device_manager/device_manage.h"
#include "link/device_manager/user_name.h"
#include "link/shared/tcp_io.h"

namespace quorvex {
namespace {

int LastNumber(const std::string& version) {
  const std::size_t dot = version.rfind('.');
  if (dot == std::string::npos) return 0;
  int value = 0;
  return std::sscanf(version.c_str() + dot + 1, "%d", &value) == 1 ? value : 0;
}

}  // namespace

// Every waiting command goes through here. The reply record is zeroed first, so a failed or short
// answer reads as zeros, and a null `reply` uses a local record. The result is `WaitCmdResult`'s
// own, which callers treat as success only when it is 0.
int CDeviceManage::Wait(int code, int kind, const void* payload, std::size_t length, CmdBytes* reply, int timeoutMs) {
  CmdBytes local{};
  CmdBytes* out = reply ? reply : &local;
  out->fill(0);
  return m_deps.cmd->WaitCmdResult(code, kind, payload, length, out, static_cast<std::uint32_t>(timeoutMs));
}

// The reply's text starts at byte 8 and ends at the first NUL. If there is no NUL, it ends after
// `kCmdPayloadSize` bytes, so an unterminated payload still gives a bounded string.
std::string CDeviceManage::ReplyText(const CmdBytes& reply) const {
  const char* text = reinterpret_cast<const char*>(reply.data() + 8);
  std::size_t n = 0;
  while (n < kCmdPayloadSize && text[n] != '\0') ++n;
  return std::string(text, n);
}

// The last numbers decide first. For example, expected "3.0.12" against own "3.0.9" gives 12 > 9,
// so the result is 1. A larger own last number gives 0 whatever the earlier parts say. Only when
// the last numbers are equal are the whole strings compared, character by character. For example,
// own "3.0.5" sorts below "3.1.5", so the result is 1.
int CDeviceManage::ComparePcVersion(const std::string& expected, const std::string& own) {
  const int e = LastNumber(expected);
  const int p = LastNumber(own);
  if (e > p) return 1;
  return e == p && Utf8ToWide(own) < Utf8ToWide(expected) ? 1 : 0;
}

// The comparison is by characters, not by number. "3.0.5" and "3.1" give true. "3.0.3" gives
// false, and so does "3.0.10", because '1' sorts below '4'. An empty version, as after a failed
// read, also gives false.
bool CDeviceManage::VersionAllowsTcpPassword(const std::string& version) {
  return Utf8ToWide(version) >= Utf8ToWide("3.0.4");
}

// A failed query returns 0 and also clears the stored mismatch. Without a host, `own` is empty and
// its last number counts as 0, so any expected version with a positive last number gives 1.
int CDeviceManage::CheckPcVersion() {
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_CHECK_PC_VERSION, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "get pc version match failed!");
    m_bPcVersionMismatch.store(0);
    return 0;
  }
  IDeviceHost* host = Host();
  const int older = ComparePcVersion(ReplyText(reply), host ? host->ProgramVersion() : std::string());
  // Kept for the About pane, which must not ask again on the GUI thread.
  m_bPcVersionMismatch.store(older);
  return older;
}

int CDeviceManage::CheckTcdVersion() {
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_CHECK_TCD_VERSION, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "get tcd version match  failed!");
    return 0;
  }
  // Only a first payload byte of exactly 1 gives 1. Any other byte, or a failed wait, gives 0.
  return reply[8] == 1 ? 1 : 0;
}

std::string CDeviceManage::GetTcrIp() {
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_GET_IP, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "get tcr ip failed!");
    return std::string();
  }
  // A zero byte 8 means the reply carries no address. Otherwise bytes 9 to 12 are printed in that
  // order.
  if (reply[8] == 0) return std::string();
  return FormatString("%d.%d.%d.%d", reply[9], reply[10], reply[11], reply[12]);
}

std::string CDeviceManage::GetHostName() {
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_GET_HOST_NAME, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "get host name failed!");
    return std::string();
  }
  return ReplyText(reply);
}

std::string CDeviceManage::GetTcrType() {
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_GET_TYPE, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "get tcr type failed!");
    return std::string();
  }
  return ReplyText(reply);
}

std::string CDeviceManage::GetTcrVersion() {
  // The flag is cleared before asking, so a failed query or an older unit leaves the TCP password
  // check off. This query uses the shorter `versionWaitMs`.
  m_bTcpPassword.store(0);
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_GET_VERSION, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.versionWaitMs) != 0)
    return std::string();
  const std::string version = ReplyText(reply);
  if (VersionAllowsTcpPassword(version)) m_bTcpPassword.store(1);
  return version;
}

// The name goes first. If it fails, -2 is returned and the touch setting is not sent. With `wait`
// each command waits for its answer, otherwise it is only sent. The result is the touch command's.
int CDeviceManage::SetBasicInfo(bool wait, bool skipTouch) {
  LogPrint(LOG_GENERAL, "enter SetBasicInfo");
  // Cut on a whole character: a split one reaches the room display as garbage.
  const std::string name = CutUtf8(m_deps.userName ? m_deps.userName() : ReadSystemUserName(), kCmdPayloadSize);
  auto send = [&](int code, const void* payload, std::size_t length) {
    return wait ? Wait(code, CMD_KIND_REQUEST, payload, length, nullptr, m_options.commandWaitMs)
                : m_deps.cmd->SendCmd(code, CMD_KIND_REQUEST, payload, length);
  };
  if (send(CMD_PC2TCR_SET_NAME, name.data(), name.size()) != 0) {
    LogPrint(LOG_GENERAL, "send CMD_PC2TCR_SET_NAME failed");
    return -2;
  }
  if (skipTouch) return 0;
  // The stored value already reads 0 with several screens or the second
  // screen shared.
  std::uint8_t touch = m_deps.config->GetValue(STREAM_CFG_EXTEND_SCREEN) > 0
                           ? 0
                           : static_cast<std::uint8_t>(m_deps.config->GetValue(STREAM_CFG_TOUCH_ENABLE) != 0);
  return send(CMD_PC2TCR_SET_TOUCH_ENABLE, &touch, 1);
}

int CDeviceManage::SendUdpPort(bool wait) {
  const int port = m_deps.cmd->m_nUdpPort.load();
  // A port of 0 sends nothing and counts as success. Otherwise the port goes out as 4
  // little-endian bytes.
  if (port == 0) return 0;
  std::uint8_t payload[4];
  PutLe32(payload, static_cast<std::uint32_t>(port));
  return wait ? Wait(CMD_PC2TCR_SET_UDP_PORT, CMD_KIND_REQUEST, payload, 4, nullptr, m_options.commandWaitMs)
              : m_deps.cmd->SendCmd(CMD_PC2TCR_SET_UDP_PORT, CMD_KIND_REQUEST, payload, 4);
}

// Without an admin password, the payload is just the user password in UTF-8. With one, the payload
// is 0xFF, then the admin password, then the dongle serial, and the user password is left out. The
// serial is cut to its last 23 bytes before conversion: a 30-byte serial keeps bytes 7 to 29.
std::vector<std::uint8_t> CDeviceManage::TcpPasswordPayload(const DeviceInfo& target) {
  auto field = [](const char* text, std::size_t width) { return std::string(text, strnlen(text, width)); };
  std::string password = AnsiToUtf8(field(target.szPassword, sizeof target.szPassword));
  std::string admin = AnsiToUtf8(field(target.szAdminPassword, sizeof target.szAdminPassword));
  WipeOnExit<std::string> wipePassword(password), wipeAdmin(admin);
  if (admin.empty()) return std::vector<std::uint8_t>(password.begin(), password.end());
  std::string serial = field(target.szDongleSerial, sizeof target.szDongleSerial);
  if (serial.size() > 23) serial = serial.substr(serial.size() - 23);
  serial = AnsiToUtf8(serial);
  std::vector<std::uint8_t> out{0xFF};
  out.insert(out.end(), admin.begin(), admin.end());
  out.insert(out.end(), serial.begin(), serial.end());
  return out;
}

int CDeviceManage::TcpPasswordVerify() {
  DeviceInfo target = ConnectTarget();
  std::vector<std::uint8_t> payload = TcpPasswordPayload(target);
  // The copied target, and with it its passwords, is wiped as soon as the payload exists. The
  // payload itself is wiped when this method returns.
  SecureWipe(&target, sizeof target);
  WipeOnExit<std::vector<std::uint8_t>> wipe(payload);
  CmdBytes reply{};
  const int result =
      Wait(CMD_PC2TCR_VERIFY_PASSWORD, CMD_KIND_REQUEST, payload.data(), payload.size(), &reply, m_options.commandWaitMs);
  // A time-out is passed through unchanged, so callers can tell it apart from a refusal. Success
  // needs both a 0 result and a byte 8 of 1; everything else is -1.
  if (result == kCmdTimeout) return kCmdTimeout;
  return result == 0 && reply[8] == 1 ? 0 : -1;
}

int CDeviceManage::SetTouchEnable(int flag) {
  LogPrint(LOG_GENERAL, "set touch enable %d", flag);
  // Only the low byte of `flag` is sent; `SetCursorMode` below does the same with `mode`.
  const std::uint8_t b = static_cast<std::uint8_t>(flag);
  return Wait(CMD_PC2TCR_SET_TOUCH_ENABLE, CMD_KIND_REQUEST, &b, 1, nullptr, m_options.commandWaitMs);
}

int CDeviceManage::SetCursorMode(int mode) {
  const std::uint8_t b = static_cast<std::uint8_t>(mode);
  return Wait(CMD_PC2TCR_SET_CURSOR_MODE, CMD_KIND_REQUEST, &b, 1, nullptr, m_options.commandWaitMs);
}

// Sent as a query without waiting, so the result only says whether it was sent.
int CDeviceManage::NotifyTcdLinkUp() { return m_deps.cmd->SendCmd(CMD_PC2TCD_LINK_UP, CMD_KIND_QUERY, nullptr, 0); }

int CDeviceManage::SetLauncher() {
  // If the local address cannot be parsed, -1 is returned and nothing is sent.
  const std::optional<std::uint32_t> address = AddressValue(m_deps.cmd->GetLocalIpString());
  if (!address) {
    LogPrint(LOG_GENERAL, "set launcher failed!");
    return -1;
  }
  // The octets reversed: d, c, b, a.
  std::uint8_t payload[4];
  PutLe32(payload, *address);
  if (Wait(CMD_PC2TCR_SET_LAUNCHER, CMD_KIND_REQUEST, payload, 4, nullptr, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "set launcher failed!");
    return -1;
  }
  return 0;
}

int CDeviceManage::SetTcdLauncher() {
  if (Wait(CMD_PC2TCD_SET_LAUNCHER, CMD_KIND_QUERY, nullptr, 0, nullptr, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "set launcher failed!");
    return -1;
  }
  return 0;
}

int CDeviceManage::RequestGetTCRInfo() {
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_GET_INFO, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "RequestGetTCRInfo failed!");
    return -1;
  }
  // Byte 8 is read as signed, so 0xFF arrives as -1.
  const int autoShare = static_cast<std::int8_t>(reply[8]);
  IDeviceHost* host = Host();
  if (host) host->SetAutoShareValue(autoShare);
  LogPrint(LOG_GENERAL, "RequestGetTCRInfo auto share = %d", autoShare);
  // The stream-mode event is posted only for the first reply this object ever receives, and only
  // when byte 11 is 1. Nothing here sets the flag back to true.
  if (m_bFirstInfoReply.exchange(false) && reply[11] == 1) Post(EVT_STREAM_MODE, 1);
  const std::uint8_t b12 = reply[12];
  const std::uint8_t b13 = reply[13];
  m_bSplitButtonEnabled.store((b12 >> 1) & 1);
  m_bReceiverCamera.store((b12 >> 2) & 1);
  m_bToggleButtonEnabled.store((b12 >> 3) & 1);
  m_bPeerScopeEnabled.store((b12 >> 4) & 1);
  m_bSettingsBit5.store((b12 >> 5) & 1);
  m_bAutoShareEnabled.store((b12 >> 6) & 1);
  m_bSettingsBit7.store((b12 >> 7) & 1);
  m_bConnTypeBit5.store((b13 >> 5) & 1);
  m_bConnTypeBit6.store((b13 >> 6) & 1);
  m_bConnTypeBit7.store((b13 >> 7) & 1);
  // This check runs on every successful reply. Each time the peer-scope bit is set and the viewer
  // files are missing, a download is asked for the current target.
  if (m_bPeerScopeEnabled.load() && host && !host->ViewerFilesPresent(m_bConnTypeBit6.load()))
    host->RequestViewerDownload(ConnectTarget());
  return 0;
}

int CDeviceManage::GetRemoteControlStatus() {
  const std::uint32_t start = TickCountMs();
  CmdBytes reply{};
  if (Wait(CMD_PC2TCR_GET_REMOTE_CONTROL_STATUS, CMD_KIND_REQUEST, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "GetRemoteControlStatus failed!");
    return -1;
  }
  LogPrint(LOG_GENERAL, "GetRemoteControlStatus time = %d", static_cast<int>(TickCountMs() - start));
  // The remote-control status byte is posted as the event's WPARAM. The elapsed time is only
  // logged.
  Post(EVT_REMOTE_CONTROL_STATUS, reply[8]);
  return 0;
}

int CDeviceManage::RequestGetTcdFeature() {
  // Only the flag this query owns is cleared.
  m_bVideoPackage.store(0);
  CmdBytes reply{};
  if (Wait(CMD_PC2TCD_GET_FEATURE, CMD_KIND_QUERY, nullptr, 0, &reply, m_options.commandWaitMs) != 0) {
    LogPrint(LOG_GENERAL, "RequestGetTcdFeature failed!");
    return -1;
  }
  // Only bit 0 of the feature byte is kept.
  m_bVideoPackage.store(reply[8] & 1);
  LogPrint(LOG_GENERAL, "FunFeature_Video_Package = %d", m_bVideoPackage.load());
  return 0;
}

int CDeviceManage::SetHdmiDongleState(bool wait, int value) {
  // Nothing is sent in dongle mode. A non-zero value is sent only when a host reports a dongle
  // volume id, while 0 is always sent. Both skips return 0.
  if (m_bDongleMode.load()) return 0;
  IDeviceHost* host = Host();
  if (value != 0 && (host == nullptr || host->DongleVolumeId() == 0)) return 0;
  const std::uint8_t b = static_cast<std::uint8_t>(value);
  return wait ? Wait(CMD_PC2TCR_SET_HDMI_DONGLE_STATE, CMD_KIND_REQUEST, &b, 1, nullptr, m_options.commandWaitMs)
              : m_deps.cmd->SendCmd(CMD_PC2TCR_SET_HDMI_DONGLE_STATE, CMD_KIND_REQUEST, &b, 1);
}

int CDeviceManage::SendValue43(int value) {
  const std::uint8_t b = static_cast<std::uint8_t>(value);
  // If the waited command fails for any reason, time-out included, the value is sent once more
  // without waiting. The result is then that send's.
  if (Wait(CMD_PC2TCR_VALUE_43, CMD_KIND_REQUEST, &b, 1, nullptr, m_options.commandWaitMs) == 0) return 0;
  return m_deps.cmd->SendCmd(CMD_PC2TCR_VALUE_43, CMD_KIND_REQUEST, &b, 1);
}

int CDeviceManage::SendUdpConnectRequest(const std::string& address) {
  UdpPacketHead head;
  head.kind = static_cast<std::uint8_t>(m_nLauncherState.load());
  head.messageType = UDP_MSG_CONNECT_REQUEST;
  head.clientKind = static_cast<std::uint32_t>(ClientKind());
  const auto bytes = SerializeUdpHead(head);
  // The head goes out once over UDP with no answer awaited. Without a network link nothing is
  // sent, yet 1 is still returned.
  if (INetLink* net = m_deps.cmd->NetLink()) net->UdpSendOnce(address.c_str(), bytes.data(), bytes.size());
  return 1;
}

}  // namespace quorvex
