// The base unit's answer to a password check, both ways the PC asks: over
// TCP (the network client's PwdVerify reads the reply from a loopback
// connection to the unit) and over UDP (the discovery side's reply reader
// takes one datagram from a loopback socket, once from the unit and once
// from a stranger). The input is the clear reply; it is scrambled as a whole,
// as the unit sends it.
//
// A reply is accepted only when it is a 515 reply of exactly 21 bytes (over
// TCP: a head that announces exactly one payload byte) whose byte 20 is 1; a
// stranger's datagram decides nothing; and the request the PC sent is a
// well-formed password datagram carrying the credentials.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "core/text.h"
#include "fuzz_loopback.h"
#include "link/net/device_search.h"
#include "link/net/discovery_wire.h"
#include "link/net/net_client.h"
#include "quorvex/build_settings.h"

namespace {

using namespace quorvex;

bool Is515(const std::uint8_t* clear, std::size_t size) {
  return size >= kDiscoveryHeadSize && GetLe16(clear + 4) == DISCOVERY_CMD_PASSWORD_REPLY;
}

// The strings of a clear password datagram, or false when it is not one.
bool PasswordStrings(const std::vector<std::uint8_t>& clear, std::vector<std::string>* strings) {
  DiscoveryDatagramHead head;
  if (!ParseDiscoveryHead(clear.data(), clear.size(), &head) || std::memcmp(clear.data(), "1TCD", 4) != 0 ||
      head.command != DISCOVERY_CMD_PASSWORD || head.payloadLength != clear.size() - kDiscoveryHeadSize)
    return false;
  for (std::size_t at = kDiscoveryHeadSize; at < clear.size();) {
    const std::size_t n = clear[at];
    if (at + 1 + n > clear.size()) return false;
    strings->emplace_back(reinterpret_cast<const char*>(clear.data() + at + 1), n);
    at += 1 + n;
  }
  return true;
}

void CheckTcp(CNetClient& client, fuzz::LoopbackListener& listener, const std::vector<std::uint8_t>& clear,
              bool asDevice) {
  std::vector<std::uint8_t> wire(clear);
  ScrambleWithMakerKey(wire.data(), wire.size());
  if (client.PwdConnect(true, "127.0.0.1") != 0) __builtin_trap();
  fuzz::TcpPair pair;
  pair.unit = listener.Accept();
  pair.SendAndEnd(wire.data(), wire.size());
  DeviceInfo device{};
  std::strcpy(device.szPassword, "482913");
  std::strcpy(device.szAdminPassword, "admin-7");
  std::strcpy(device.szDongleSerial, "SN0042");
  const int result = asDevice ? client.PwdVerifyDevice(device) : client.PwdVerifyText("482913");
  std::vector<std::uint8_t> request = pair.Received();
  client.PwdConnect(false, nullptr);

  // Accepted: exactly one payload byte announced and it is 1; refused: a 515
  // head with its whole payload; anything else is no answer.
  const bool whole = clear.size() >= kDiscoveryHeadSize &&
                     GetLe32(clear.data() + 16) >= 1 && clear.size() - kDiscoveryHeadSize >= GetLe32(clear.data() + 16);
  switch (result) {
    case 0:
      if (!Is515(clear.data(), clear.size()) || GetLe32(clear.data() + 16) != 1 || clear[20] != 1) __builtin_trap();
      break;
    case -1:
      if (!Is515(clear.data(), clear.size()) || !whole) __builtin_trap();
      break;
    case 2: break;
    default: __builtin_trap();
  }

  ScrambleWithMakerKey(request.data(), request.size());
  std::vector<std::string> strings;
  if (!PasswordStrings(request, &strings)) __builtin_trap();
  const std::vector<std::string> want =
      asDevice ? std::vector<std::string>{settings::DEFAULT_DEVICE_PASSWORD, "admin-7", "SN0042"}
               : std::vector<std::string>{"482913"};
  if (strings != want) __builtin_trap();
}

void CheckUdp(fuzz::UnitUdp& unit, fuzz::UnitUdp& stranger, const std::vector<std::uint8_t>& clear) {
  // Not tied to the unit as the check's own socket is, so that a stranger's
  // datagram reaches the reader's own sender check.
  static net::Socket reader = fuzz::ReaderUdp();
  static const net::Endpoint readerAt = fuzz::LocalEndpointOf(reader);
  if (clear.size() > kDiscoveryReceiveBuffer) return;  // a datagram the buffer cuts is another input
  std::vector<std::uint8_t> wire(clear);
  ScrambleWithMakerKey(wire.data(), wire.size());

  stranger.SendTo(wire.data(), wire.size(), readerAt);
  if (CDeviceSearch::ReadPasswordReply(reader, unit.Endpoint(), 1000) != kPasswordPending) __builtin_trap();

  unit.SendTo(wire.data(), wire.size(), readerAt);
  const std::int32_t verdict = CDeviceSearch::ReadPasswordReply(reader, unit.Endpoint(), 1000);
  const bool reply = clear.size() >= kPasswordReplySize && Is515(clear.data(), clear.size());
  switch (verdict) {
    case kPasswordAccepted:
      if (!reply || clear.size() != kPasswordReplySize || clear[20] != 1) __builtin_trap();
      break;
    case kPasswordRefused:
      if (!reply || (clear.size() == kPasswordReplySize && clear[20] == 1)) __builtin_trap();
      break;
    case kPasswordPending:
      if (reply) __builtin_trap();
      break;
    default: __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::LoopbackListener listener;
  static CDeviceCmd cmd;
  static CNetClient& client = *[] {
    CNetClient::Options options;
    options.passwordPort = listener.Port();
    options.passwordTimeoutMs = 1000;  // the stream always ends; this is only a deadline
    return new CNetClient(cmd, options);
  }();
  static fuzz::UnitUdp unit("127.0.0.1");
  static fuzz::UnitUdp stranger("127.0.0.2");
  if (size == 0) return 0;
  // The first byte picks the credentials; the rest is the reply.
  const std::vector<std::uint8_t> clear(data + 1, data + size);
  CheckTcp(client, listener, clear, (data[0] & 1) != 0);
  CheckUdp(unit, stranger, clear);
  return 0;
}
