// Discovery answers (514, 516) and password replies (515) as the receive loops
// read them. The input is the clear datagram; it is scrambled as the base unit
// sends it, cut to the receive buffer, descrambled and parsed. Then the
// receive threads' handling of it (CDeviceSearch::HandleDiscoveryDatagram)
// on a search of its own: a good announcement becomes one record per sender,
// the first answer of a unit stands, the record list stays within its bound,
// and each record handed on is the parsed one with its sender's address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "link/net/device_search.h"
#include "link/net/discovery_wire.h"
#include "link/shared/net_socket.h"

namespace {

// A text field must end inside its width, whatever the datagram said.
template <std::size_t N>
void CheckTerminated(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) __builtin_trap();
}

class FoundList : public quorvex::IDeviceFoundSink {
 public:
  void OnDeviceFound(const quorvex::DeviceInfo& info) override { found.push_back(info); }
  std::vector<quorvex::DeviceInfo> found;
};

// The parsed record as the search keeps it for `sender`.
bool SameRecord(const quorvex::DeviceInfo& kept, quorvex::DeviceInfo parsed, std::uint32_t sender) {
  const std::string address = quorvex::net::FormatIpv4(sender);
  std::memcpy(parsed.szIpAddress, address.c_str(), address.size() + 1);
  return std::memcmp(&kept, &parsed, sizeof kept) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  std::vector<std::uint8_t> wire(data, data + std::min(size, kDiscoveryReceiveBuffer));
  ScrambleWithMakerKey(wire.data(), wire.size());
  // An exact-size copy, so that ASan sees any read past the received bytes.
  std::vector<std::uint8_t> got(wire);
  ScrambleWithMakerKey(got.data(), got.size());
  if (!std::equal(got.begin(), got.end(), data)) __builtin_trap();

  DiscoveryDatagramHead head;
  const bool hasHead = ParseDiscoveryHead(got.data(), got.size(), &head);
  if (hasHead != (got.size() >= kDiscoveryHeadSize)) __builtin_trap();

  DeviceInfo info;
  std::memset(&info, 0, sizeof info);
  const AnnouncementStatus status = ParseAnnouncement(got.data(), got.size(), &info);
  if (status == AnnouncementStatus::kOk) {
    if (!hasHead || (head.command != DISCOVERY_CMD_DEVICE_INFO && head.command != DISCOVERY_CMD_DEVICE_UPDATE))
      __builtin_trap();
    CheckTerminated(info.szRoomName);
    CheckTerminated(info.szAnnounceText2);
    CheckTerminated(info.szAnnounceText3);
    CheckTerminated(info.szDeviceId);
    // The address is the receiver's to fill, never the datagram's.
    if (info.szIpAddress[0] != 0) __builtin_trap();
  }
  (void)AnnouncementStatusText(status);

  // Two units answer, the first twice; a third finds the list full.
  CDeviceSearch::Options options;
  options.maxDevices = 2;
  CDeviceSearch search(options);
  FoundList sink;
  search.SetDeviceFoundSink(&sink);
  const std::uint32_t senders[] = {net::Ipv4FromOctets(192, 168, 1, 20), net::Ipv4FromOctets(192, 168, 1, 20),
                                   net::Ipv4FromOctets(10, 0, 0, 7), net::Ipv4FromOctets(172, 16, 0, 9)};
  for (const std::uint32_t sender : senders) search.HandleDiscoveryDatagram(wire.data(), wire.size(), sender);
  const bool recorded = status == AnnouncementStatus::kOk && wire.size() >= kPasswordReplySize;
  if (sink.found.size() != (recorded ? 2u : 0u)) __builtin_trap();
  if (recorded && (!SameRecord(sink.found[0], info, senders[0]) || !SameRecord(sink.found[1], info, senders[2])))
    __builtin_trap();
  std::vector<DeviceInfo> list;
  search.TakeDeviceList(list);
  if (list.size() != sink.found.size() || search.HasDevice(senders[0])) __builtin_trap();

  const PasswordReply reply = ParsePasswordReply(got.data(), got.size());
  if (reply == PasswordReply::kAccepted &&
      (got.size() != kPasswordReplySize || got[20] != 1 || head.command != DISCOVERY_CMD_PASSWORD_REPLY))
    __builtin_trap();
  if (reply != PasswordReply::kNotReply && got.size() < kPasswordReplySize) __builtin_trap();
  return 0;
}
