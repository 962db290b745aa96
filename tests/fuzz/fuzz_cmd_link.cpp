// Command-link packets as the network client reads them from the stream: a
// 20-byte head (scrambled on its own), then as many extra bytes as the head
// announces (scrambled on their own). The input is the clear stream; each
// packet is scrambled as the base unit sends it, then peeked, decoded and
// handed on by kind: replies to the reply list, the base unit's requests and
// queries to the device manager's dispatch.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "fuzz_dispatch.h"
#include "link/device_cmd_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  fuzz::DispatchRig& rig = fuzz::DispatchRig::Instance();
  std::size_t at = 0;
  while (size - at >= kCmdHeadSize) {
    std::uint8_t head[kCmdHeadSize];
    std::memcpy(head, data + at, kCmdHeadSize);
    at += kCmdHeadSize;
    const std::uint16_t clearExtra = static_cast<std::uint16_t>(head[4] | (head[5] << 8));
    ScrambleWithMakerKey(head, sizeof head);

    std::uint8_t kind = 0;
    std::uint16_t extra = 0;
    PeekLinkHead(head, &kind, &extra);
    if (extra != clearExtra || kind != data[at - kCmdHeadSize + 2]) __builtin_trap();
    if (kind != CMD_KIND_REPLY && kind != CMD_KIND_QUERY && kind != CMD_KIND_TCR_REQUEST) return 0;  // out of step
    const std::size_t want = extra;
    const std::size_t take = std::min(want, size - at);
    if (want > kCmdMaxExtra) {
      at += take;  // read past and dropped
      continue;
    }
    if (take < want) return 0;  // the stream ended inside the packet
    std::vector<std::uint8_t> extraBytes(data + at, data + at + take);
    at += take;
    ScrambleWithMakerKey(extraBytes.data(), extraBytes.size());

    const DeviceCmdRecord record = DecodeLinkPacket(head, extraBytes);
    const CmdBytes bytes = SerializeCmdRecord(record);
    // The clear head and extra bytes come back unchanged.
    if (std::memcmp(bytes.data(), data + at - take - kCmdHeadSize, kCmdHeadSize) != 0) __builtin_trap();
    if (take > 0 && std::memcmp(bytes.data() + kCmdHeadSize, data + at - take, take) != 0) __builtin_trap();

    switch (kind) {
      case CMD_KIND_REPLY:
        rig.Cmd().PushReply(bytes);
        (void)rig.Cmd().TakeResponse(bytes[7]);
        break;
      case CMD_KIND_QUERY:
        rig.Dispatch(NOTIFY_RECEIVER_EVENT, bytes.data(), bytes.size());
        break;
      default:
        rig.Dispatch(NOTIFY_RECEIVER_REQUEST, bytes.data(), bytes.size());
        break;
    }
  }
  return 0;
}
