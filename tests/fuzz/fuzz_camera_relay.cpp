// The camera relay on a stream of arbitrary packets. The input is a list of
// records: one selector byte, a 16-bit little-endian length, that many
// packet bytes. One relay serves every input: it took one genuine encrypted
// fragment of key id 1 at the start (so packets with that id reach
// decryption and reassembly), and each input begins with its frames taken
// and its partial frame dropped, which leaves no state from the input before.
// A selector with bit 7 set hands the packet over as the dispatch does: a
// media notification (type 8, or 10 with bit 6) to the device manager, which
// passes it on by its message type.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_dispatch.h"
#include "fuzz_relay_keys.h"
#include "media/camera_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorvex::CCameraRelay& relay = [] () -> quorvex::CCameraRelay& {
    quorvex::fuzz::RelayKeys& keys = quorvex::fuzz::RelayKeys::Get();
    static quorvex::CCameraRelay opened(&keys.store);
    const std::vector<std::uint8_t>& opening = keys.CameraOpening();
    opened.InsertEncryptedFrame(opening.data(), opening.size());
    return opened;
  }();
  std::vector<std::uint8_t> drained;
  while (relay.TakeFrame(&drained)) {
  }
  // Fragment 0 of 0: not a fragment, so the frame in progress goes.
  const std::vector<std::uint8_t> reset = quorvex::fuzz::RelayKeys::CameraReset();
  relay.InsertFrame(reset.data(), reset.size());

  static quorvex::fuzz::DispatchRig rig(&relay, nullptr);
  quorvex::fuzz::ForEachPacket(data, size, [&](std::uint8_t selector, const std::vector<std::uint8_t>& packet) {
    if (selector & 0x80) {
      rig.Deliver((selector & 0x40) ? quorvex::NOTIFY_MEDIA_FROM_TCR_2 : quorvex::NOTIFY_MEDIA_FROM_TCR, packet);
      selector = 0xFF;  // then the frame checks below
    }
    switch (selector % 4) {
      case 0: relay.InsertFrame(packet.data(), packet.size()); break;
      case 1: relay.InsertEncryptedFrame(packet.data(), packet.size()); break;
      case 2: relay.ReviceCameraResolution(packet.data(), packet.size()); break;
      default: {
        std::vector<std::uint8_t> frame;
        if (relay.TakeFrame(&frame)) {
          // A kept frame's length field always matches what it holds.
          const std::uint32_t n = static_cast<std::uint32_t>(frame[12] | frame[13] << 8 | frame[14] << 16) |
                                  static_cast<std::uint32_t>(frame[15]) << 24;
          if (n + quorvex::CCameraRelay::kFrameHeadSize != frame.size()) __builtin_trap();
        }
      }
    }
    if (relay.GetFrameCount() > quorvex::CCameraRelay::kMaxFrames) __builtin_trap();
  });
  return 0;
}
