// The simulator's own reading and writing of the discovery head, kept apart
// from the PC side's code so that the two check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::basesim {

inline constexpr std::size_t kHeadSize = 20;

inline void PutLe(std::vector<std::uint8_t>* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint32_t GetLe(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return value;
}

// "1TCD", command, client kind, address, zero, payload length.
inline std::vector<std::uint8_t> Head(std::uint16_t command, std::uint32_t payloadLength) {
  std::vector<std::uint8_t> out = {'1', 'T', 'C', 'D'};
  PutLe(&out, command, 2);
  PutLe(&out, 0, 2);
  PutLe(&out, 0, 4);
  PutLe(&out, 0, 4);
  PutLe(&out, payloadLength, 4);
  return out;
}

inline std::string DottedFromHostOrder(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

}  // namespace quorvex::basesim
