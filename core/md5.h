// MD5 digests as RFC 1321 defines them. A context lives on the caller's
// stack and gives one digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {

class CMd5 {
 public:
  CMd5() { Init(); }

  // Back to the RFC 1321 start values, ready for a new digest.
  void Init();
  // Adds bytes to the digest; ignored once Final has run.
  void Update(const void* pData, std::size_t nLength);
  // Appends the padding and the bit count and produces the digest; a
  // second call does nothing.
  void Final();
  // The digest as 32 lowercase hexadecimal characters; empty before Final.
  std::string HexDigest() const;
  // The 16 digest bytes (zeros before Final).
  const std::uint8_t* Digest() const { return m_abyDigest; }

  // One 64-byte block into the chaining words (little-endian words).
  void Transform(const std::uint8_t* pBlock);

 private:
  std::uint32_t m_aState[4];
  std::uint32_t m_aCount[2];  // bits processed, low word first
  std::uint8_t m_abyBuffer[64];
  bool m_bFinished;
  std::uint8_t m_abyDigest[16];
};

// MD5 of all the string's bytes (its length, not up to a zero byte) as 32
// lowercase hexadecimal characters.
std::string Md5OfString(const std::string& text);

}  // namespace quorvex
