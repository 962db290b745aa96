// Clearing memory that held a secret (passwords, keys) so that a freed
// buffer does not keep it; the compiler may not drop these writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {

void SecureWipe(void* data, std::size_t size);

inline void SecureWipe(std::vector<std::uint8_t>& bytes) { SecureWipe(bytes.data(), bytes.size()); }
inline void SecureWipe(std::string& text) { SecureWipe(&text[0], text.size()); }

// Wipes a buffer when the scope ends, on every path out of it.
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : m_buffer(buffer) {}
  ~WipeOnExit() { SecureWipe(m_buffer); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& m_buffer;
};

}  // namespace quorvex
