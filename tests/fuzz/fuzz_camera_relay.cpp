// The camera relay on a stream of arbitrary packets. The input is a list of
// records: one selector byte, a 16-bit little-endian length, that many
// packet bytes. Every relay starts with one genuine encrypted fragment of
// key id 1, so packets with that id reach decryption and reassembly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_relay_keys.h"
#include "media/camera_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvex::fuzz::RelayKeys& keys = quorvex::fuzz::RelayKeys::Get();
  quorvex::CCameraRelay relay(&keys.store);
  const std::vector<std::uint8_t>& opening = keys.CameraOpening();
  relay.InsertEncryptedFrame(opening.data(), opening.size());
  relay.TakeFrame(nullptr);

  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t selector = data[at];
    std::size_t length = static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (length > size - at) length = size - at;
    // An exact-size copy, so that ASan sees any read beyond the packet.
    const std::vector<std::uint8_t> packet(data + at, data + at + length);
    at += length;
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
  }
  return 0;
}
