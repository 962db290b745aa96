// The preview pictures a PC sends the unit on UDP 20005: chunks reassembled,
// decrypted with the unit's private key when encrypted, decoded as JPEG to
// check them, and saved as preview.jpg in the output folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/basesim/unit_keys.h"

namespace quorvex::basesim {

class PreviewSink {
 public:
  PreviewSink(std::string path, const UnitKeys* keys) : m_path(std::move(path)), m_keys(keys) {}

  // A preview chunk datagram (message types 512, 513, 768, 769).
  static bool IsPreview(const std::uint8_t* data, std::size_t size);
  void Take(const std::uint8_t* data, std::size_t size);

  // "got COUNT WIDTH HEIGHT ENCRYPTED MODE" of the last whole picture, or "none".
  std::string Last() const;
  // Counters for stats.
  std::string Stats() const;

 private:
  void Finish();

  const std::string m_path;
  const UnitKeys* m_keys;
  mutable std::mutex m_lock;
  // The picture being reassembled.
  std::uint16_t m_count = 0, m_have = 0;
  bool m_encrypted = false;
  int m_mode = 0;
  std::vector<std::uint8_t> m_iv, m_key, m_bytes;
  std::uint32_t m_total = 0;
  // Results.
  int m_chunks = 0, m_pictures = 0, m_bad = 0;
  int m_width = 0, m_height = 0;
  bool m_lastEncrypted = false;
  int m_lastMode = 0;
};

}  // namespace quorvex::basesim
