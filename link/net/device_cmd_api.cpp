// The process-wide command interface and network client, and the facade over
// them.
#include <mutex>

#include "link/net/device_cmd.h"
#include "link/net/net_client.h"
#include "link/wifi/usb_device.h"

namespace quorvex {
namespace {

// The network client names the program a transmitter, and answers the
// unit's serial question, while the dongle's volume is found.
CNetClient::Options NetOptions() {
  CNetClient::Options options;
  options.dongle = &CUsbDevice::Instance();
  options.serial = &CUsbDevice::Instance();
  return options;
}

// The command interface is declared first, so it is built before the client that takes a reference
// to it and destroyed after it; the destructor stops its threads before either member is torn
// down.
struct LinkObjects {
  CDeviceCmd cmd;
  CNetClient net{cmd, NetOptions()};
  LinkObjects() { cmd.SetNetLink(&net); }
  ~LinkObjects() { cmd.Stop(); }  // the threads end before either object goes
};

LinkObjects& Objects() {
  // A function-local static is built on the first call, with thread-safe initialisation, and lives
  // until exit; both Instance functions return members of this one pair, so the interface and the
  // client are always wired to each other.
  static LinkObjects objects;
  return objects;
}

std::mutex g_csVersion;
std::string& VersionText() {
  static std::string text;
  return text;
}

}  // namespace

CDeviceCmd& CDeviceCmd::Instance() { return Objects().cmd; }
CNetClient& CNetClient::Instance() { return Objects().net; }

namespace CDeviceCmdApi {

void CreateVersionString() {
  std::lock_guard<std::mutex> lock(g_csVersion);
  // This only forces the static string into existence under the lock; it stays empty until
  // SetVersionString.
  VersionText();
}

std::string GetVersionString() {
  std::lock_guard<std::mutex> lock(g_csVersion);
  return VersionText();
}

void SetVersionString(const std::string& version) {
  std::lock_guard<std::mutex> lock(g_csVersion);
  VersionText() = version;
}

int SetShareState(int on) { return ApiSetShareState(CDeviceCmd::Instance(), on); }

int SetMode(int mode) {
  CDeviceCmd::Instance().SetMode(mode);
  return 0;
}

int Connect(int flag, const char* address) { return ApiConnect(CDeviceCmd::Instance(), flag, address); }

int SendCmd(int code, int kind, const void* payload, int length) {
  // A negative length is clamped to 0 before the conversion; otherwise it would become a huge
  // size_t.
  return CDeviceCmd::Instance().SendCmd(code, kind, payload, length > 0 ? static_cast<std::size_t>(length) : 0);
}

int WaitCmdResult(int code, int kind, const void* payload, int length, std::uint8_t* out, unsigned timeoutMs,
                  const std::atomic<bool>* abandon) {
  CmdBytes reply{};
  const int result = CDeviceCmd::Instance().WaitCmdResult(
      code, kind, payload, length > 0 ? static_cast<std::size_t>(length) : 0, &reply, timeoutMs, abandon);
  // On a time-out the caller's buffer is left as it was. On an accepted or refused reply the whole
  // CmdBytes record is copied, so `out` must have room for it.
  if (out && result != kCmdTimeout) std::copy(reply.begin(), reply.end(), out);
  return result;
}

int SendMedia(const std::uint8_t* data, int length, int type) {
  return CDeviceCmd::Instance().SendMediaPacket(data, length > 0 ? static_cast<std::size_t>(length) : 0, type);
}

int SendData(const std::uint8_t* data, int length, int type) {
  return CDeviceCmd::Instance().SendDataPacket(data, length > 0 ? static_cast<std::size_t>(length) : 0, type);
}

int GetLocalIpLastSegment() { return CDeviceCmd::Instance().m_lLocalIPLastSegment.load(); }
std::string GetLocalIpString() { return CDeviceCmd::Instance().GetLocalIpString(); }
int GetUdpPort() { return CDeviceCmd::Instance().m_nUdpPort.load(); }

int SendUdpOnce(const char* address, const std::uint8_t* packet28) {
  // Exactly 28 bytes are read from packet28, so the caller must supply at least that many.
  return CNetClient::Instance().UdpSendOnce(address, packet28, 28);
}

int SetHidPollPause(int flag) {
  // The flag is only stored here; whoever polls reads m_bHidPollPause itself.
  CDeviceCmd::Instance().m_bHidPollPause.store(flag);
  return 0;
}

int TcpPwdConnect(int flag, const char* address) { return CNetClient::Instance().PwdConnect(flag != 0, address); }
int TcpPwdSend(const char* password) { return CNetClient::Instance().PwdVerifyText(password); }
int TcpPwdSend(const DeviceInfo& device) { return CNetClient::Instance().PwdVerifyDevice(device); }

}  // namespace CDeviceCmdApi
}  // namespace quorvex
