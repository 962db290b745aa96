// The command link as the base unit writes it: the input is the byte stream
// on the wire (each packet's head and extra bytes scrambled on their own).
// The target writes it into a loopback connection that the network client's
// own reading step (CNetClient::ReviceCmdData) reads until the stream ends;
// replies then sit on the reply list and requests and events go through the
// dispatch into the device manager, as the dispatch thread hands them over.
//
// Whatever the reader queued must be a packet of the stream, unchanged and in
// the order sent: re-encoded, each record is found in what was sent, after
// the one before it. A packet carrying more than a record holds is never
// queued, and each list holds only its kind. A whole first packet, a reply or
// a request, is never lost.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/text.h"
#include "fuzz_dispatch.h"
#include "fuzz_loopback.h"
#include "link/net/net_client.h"
#include "link/shared/device_cmd_wire.h"

namespace {

using quorvex::CmdBytes;
using quorvex::kCmdHeadSize;
using quorvex::kCmdMaxExtra;

// Finds the record's wire form (the head, then its extra bytes, each
// scrambled) in `sent` at or after *cursor, and moves the cursor past it.
void ExpectInStream(const std::uint8_t* record, std::size_t size, const std::uint8_t* sent, std::size_t sentSize,
                    std::size_t* cursor) {
  if (size < kCmdHeadSize) __builtin_trap();
  const std::size_t extra = static_cast<std::size_t>(record[4] | record[5] << 8);
  if (extra > kCmdMaxExtra || kCmdHeadSize + extra > size) __builtin_trap();
  // Nothing beyond the packet's own bytes.
  for (std::size_t i = kCmdHeadSize + extra; i < size; ++i)
    if (record[i] != 0) __builtin_trap();
  std::vector<std::uint8_t> wire(record, record + kCmdHeadSize);
  quorvex::ScrambleWithMakerKey(wire.data(), kCmdHeadSize);
  std::vector<std::uint8_t> tail(record + kCmdHeadSize, record + kCmdHeadSize + extra);
  quorvex::ScrambleWithMakerKey(tail.data(), tail.size());
  wire.insert(wire.end(), tail.begin(), tail.end());
  const std::uint8_t* from = sent + *cursor;
  const std::uint8_t* end = sent + sentSize;
  const std::uint8_t* at = std::search(from, end, wire.begin(), wire.end());
  if (at == end) __builtin_trap();
  *cursor = static_cast<std::size_t>(at - sent) + wire.size();
}

bool PassedOnQuery(std::uint8_t code) {
  switch (code) {
    case quorvex::QRY_TCR2PC_SHARE_EVENT:
    case quorvex::QRY_TCR2PC_AUDIO_OUTPUT:
    case quorvex::QRY_TCR2PC_CAMERA_RESOLUTION:
    case quorvex::QRY_TCR2PC_EVENT_32:
    case quorvex::QRY_TCR2PC_PLUGIN_STATE:
    case quorvex::QRY_TCR2PC_MIC_PARAMS: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  static fuzz::DispatchRig rig;
  static fuzz::LoopbackListener listener;
  static CNetClient& client = *[] {
    CNetClient::Options options;
    options.receiveDeadlineMs = 1000;  // the stream always ends; this is only a deadline
    options.versionText = [] { return std::string("1.2.3.4"); };
    return new CNetClient(rig.Cmd(), options);
  }();
  rig.Reset();

  fuzz::TcpPair pair = listener.Connect();
  const std::size_t sent = pair.SendAndEnd(data, size);
  bool broken = false;
  // Each packet takes at least a head, so the stream ends within this many turns.
  for (std::size_t turn = 0; turn <= sent / kCmdHeadSize + 1; ++turn) {
    if (client.ReviceCmdData(pair.reader, &broken) != kTcpReceiveOk) break;
  }

  // The replies, in the order queued.
  CDeviceCmd& cmd = rig.Cmd();
  std::vector<ResponseRecord> replies;
  for (int code = 0; code < 256; ++code) {
    while (auto reply = cmd.TakeResponse(code)) replies.push_back(*reply);
  }
  std::sort(replies.begin(), replies.end(),
            [](const ResponseRecord& a, const ResponseRecord& b) { return a.sequence < b.sequence; });
  std::size_t cursor = 0;
  for (const ResponseRecord& r : replies) {
    if (r.record[2] != CMD_KIND_REPLY) __builtin_trap();
    ExpectInStream(r.record.data(), r.record.size(), data, sent, &cursor);
  }

  // Requests and passed-on queries, as the dispatch delivered them.
  cursor = 0;
  const std::vector<fuzz::DispatchRig::Notified> notified = rig.DispatchAll();
  for (const fuzz::DispatchRig::Notified& n : notified) {
    switch (n.type) {
      case NOTIFY_RECEIVER_REQUEST:
        if (n.data.size() != kCmdRecordSize || n.data[2] != CMD_KIND_TCR_REQUEST) __builtin_trap();
        ExpectInStream(n.data.data(), n.data.size(), data, sent, &cursor);
        break;
      case NOTIFY_RECEIVER_EVENT:
        if (n.data.size() != kCmdRecordSize || n.data[2] != CMD_KIND_QUERY || !PassedOnQuery(n.data[3]))
          __builtin_trap();
        ExpectInStream(n.data.data(), n.data.size(), data, sent, &cursor);
        break;
      case NOTIFY_TCD_REQUEST:
        // Query 21's value, made into a transmitter request.
        if (n.data[3] != 1) __builtin_trap();
        break;
      default: __builtin_trap();  // the command link queues nothing else
    }
  }

  // Nor is anything lost: a first packet that came whole, a reply or a
  // request, reaches its list.
  if (sent >= kCmdHeadSize) {
    std::uint8_t kind = 0;
    std::uint16_t extra = 0;
    PeekLinkHead(data, &kind, &extra);
    const bool whole = extra <= kCmdMaxExtra && sent - kCmdHeadSize >= extra;
    const bool requested = std::any_of(notified.begin(), notified.end(), [](const fuzz::DispatchRig::Notified& n) {
      return n.type == NOTIFY_RECEIVER_REQUEST;
    });
    if (whole && ((kind == CMD_KIND_REPLY && replies.empty()) || (kind == CMD_KIND_TCR_REQUEST && !requested)))
      __builtin_trap();
  }
  rig.Reset();
  return 0;
}
