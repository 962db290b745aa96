// Discovery answers (514, 516) and password replies (515) as the receive loops
// read them. The input is the clear datagram; it is scrambled as the base unit
// sends it, cut to the receive buffer, descrambled and parsed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "link/discovery_wire.h"

namespace {

// A text field must end inside its width, whatever the datagram said.
template <std::size_t N>
void CheckTerminated(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) __builtin_trap();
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

  const PasswordReply reply = ParsePasswordReply(got.data(), got.size());
  if (reply == PasswordReply::kAccepted &&
      (got.size() != kPasswordReplySize || got[20] != 1 || head.command != DISCOVERY_CMD_PASSWORD_REPLY))
    __builtin_trap();
  if (reply != PasswordReply::kNotReply && got.size() < kPasswordReplySize) __builtin_trap();
  return 0;
}
