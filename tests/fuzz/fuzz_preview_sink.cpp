// The simulator's preview sink on a stream of datagrams as its UDP loop hands
// them over (only those it takes for preview chunks): chunks reassembled, the
// key part read, the picture decoded. The input is split into datagrams by a
// 16-bit length before each; each is an exact-size copy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/basesim/preview_sink.h"
#include "tools/basesim/unit_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex::basesim;
  static const UnitKeys keys;
  // A fresh sink per input, writing no file.
  PreviewSink sink("", &keys);
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t length = static_cast<std::size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (length > size - at) length = size - at;
    const std::vector<std::uint8_t> datagram(data + at, data + at + length);
    at += length;
    if (PreviewSink::IsPreview(datagram.data(), datagram.size())) sink.Take(datagram.data(), datagram.size());
  }
  (void)sink.Last();
  return 0;
}
