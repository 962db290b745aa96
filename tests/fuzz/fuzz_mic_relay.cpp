// The microphone relay on a stream of arbitrary packets, in the record
// layout of the camera fuzzer. One relay serves every input: it took one
// genuine encrypted packet of key id 1 at the start (so packets with that id
// reach decryption), and each input begins with its list emptied. A selector
// with bit 7 set hands the packet over as the dispatch does: a microphone
// notification (type 9), or with bit 6 a media notification (type 8) that the
// device manager passes on by its message type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_dispatch.h"
#include "fuzz_relay_keys.h"
#include "link/relay/mic_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorvex::CMicRelay& relay = [] () -> quorvex::CMicRelay& {
    quorvex::fuzz::RelayKeys& keys = quorvex::fuzz::RelayKeys::Get();
    static quorvex::CMicRelay opened(&keys.store);
    const std::vector<std::uint8_t>& opening = keys.MicOpening();
    opened.PushEncryptedMicData(opening.data(), opening.size());
    return opened;
  }();
  std::vector<std::uint8_t> drained;
  while (relay.TakeFrame(&drained)) {
  }

  static quorvex::fuzz::DispatchRig rig(nullptr, &relay);
  quorvex::fuzz::ForEachPacket(data, size, [&](std::uint8_t selector, const std::vector<std::uint8_t>& packet) {
    if (selector & 0x80) {
      rig.Deliver((selector & 0x40) ? quorvex::NOTIFY_MEDIA_FROM_TCR : quorvex::NOTIFY_MIC_DATA, packet);
      selector = 2;  // then the frame checks below
    }
    switch (selector % 3) {
      case 0: relay.PushMicData(packet.data(), packet.size()); break;
      case 1: relay.PushEncryptedMicData(packet.data(), packet.size()); break;
      default: {
        std::vector<std::uint8_t> frame;
        if (relay.TakeFrame(&frame)) {
          const std::uint32_t n = static_cast<std::uint32_t>(frame[24] | frame[25] << 8 | frame[26] << 16) |
                                  static_cast<std::uint32_t>(frame[27]) << 24;
          if (n + quorvex::CMicRelay::kFrameHeadSize != frame.size()) __builtin_trap();
        }
      }
    }
    if (relay.GetFrameCount() > quorvex::CMicRelay::kMaxFrames) __builtin_trap();
  });
  return 0;
}
