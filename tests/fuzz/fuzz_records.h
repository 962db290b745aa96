// Splits the fuzzer's input into records: a selector byte, a 16-bit length
// (cut to what is left), then that many bytes, each handed over as an
// exact-size copy so that ASan sees any read beyond the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex::fuzz {

template <typename Handle>
void ForEachPacket(const std::uint8_t* data, std::size_t size, Handle&& handle) {
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t selector = data[at];
    std::size_t length = static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (length > size - at) length = size - at;
    const std::vector<std::uint8_t> packet(data + at, data + at + length);
    at += length;
    handle(selector, packet);
  }
}

}  // namespace quorvex::fuzz
