/*
 * Computes MD5 digests incrementally: Update buffers bytes and passes each full 64-byte block to
 * Transform, which mixes it into the four chaining words, and Final pads the message, appends its
 * bit length and writes the digest bytes. The bit count in m_aCount both records the length and,
 * through its low bits, tells how many bytes wait in the buffer. After Final, Update and Final do
 * nothing until Init runs again.
 */
#include "core/md5.h"

#include <cstring>

namespace quorvex {
namespace {

constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// n is 4..23 here, taken from kShift, so neither shift reaches 32.
constexpr std::uint32_t RotateLeft(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The sine table T[i] = floor(2^32 * |sin(i + 1)|).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Per-round shift amounts, four per round.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Low byte first, so 0x12345678 becomes 78 56 34 12; out must hold words * 4 bytes.
void EncodeLittleEndian(std::uint8_t* out, const std::uint32_t* in, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    out[i * 4] = static_cast<std::uint8_t>(in[i] & 0xFF);
    out[i * 4 + 1] = static_cast<std::uint8_t>((in[i] >> 8) & 0xFF);
    out[i * 4 + 2] = static_cast<std::uint8_t>((in[i] >> 16) & 0xFF);
    out[i * 4 + 3] = static_cast<std::uint8_t>((in[i] >> 24) & 0xFF);
  }
}

}  // namespace

void CMd5::Init() {
  m_aState[0] = 0x67452301;
  m_aState[1] = 0xefcdab89;
  m_aState[2] = 0x98badcfe;
  m_aState[3] = 0x10325476;
  m_aCount[0] = m_aCount[1] = 0;
  std::memset(m_abyBuffer, 0, sizeof m_abyBuffer);
  std::memset(m_abyDigest, 0, sizeof m_abyDigest);
  m_bFinished = false;
}

void CMd5::Transform(const std::uint8_t* pBlock) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<std::uint32_t>(pBlock[i * 4]) | (static_cast<std::uint32_t>(pBlock[i * 4 + 1]) << 8) |
           (static_cast<std::uint32_t>(pBlock[i * 4 + 2]) << 16) | (static_cast<std::uint32_t>(pBlock[i * 4 + 3]) << 24);
  }
  std::uint32_t a = m_aState[0];
  std::uint32_t b = m_aState[1];
  std::uint32_t c = m_aState[2];
  std::uint32_t d = m_aState[3];
  // Each step picks its round's function and message word, then shifts the registers so the new
  // value lands in b. For example, round 1 takes words 1, 6, 11, 0 and so on, by (5 * step + 1) %
  // 16.
  for (unsigned step = 0; step < 64; ++step) {
    const unsigned round = step / 16;
    std::uint32_t f = 0;
    unsigned word = 0;
    switch (round) {
      case 0: f = F(b, c, d); word = step; break;
      case 1: f = G(b, c, d); word = (5 * step + 1) % 16; break;
      case 2: f = H(b, c, d); word = (3 * step + 5) % 16; break;
      default: f = I(b, c, d); word = (7 * step) % 16; break;
    }
    const std::uint32_t rotated = b + RotateLeft(a + f + x[word] + kSine[step], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  // Adding to the previous chaining words instead of replacing them links each block to the ones
  // before it.
  m_aState[0] += a;
  m_aState[1] += b;
  m_aState[2] += c;
  m_aState[3] += d;
}

void CMd5::Update(const void* pData, std::size_t nLength) {
  if (m_bFinished || pData == nullptr || nLength == 0) return;
  const std::uint8_t* input = static_cast<const std::uint8_t*>(pData);

  // This is the number of bytes already buffered: after 70 bytes the count is 560 bits and index
  // is 6.
  std::size_t index = (m_aCount[0] >> 3) & 0x3F;
  // 64-bit bit count in two halves; the length in bits may exceed 32 bits.
  const std::uint64_t bits = (static_cast<std::uint64_t>(m_aCount[1]) << 32 | m_aCount[0]) +
                             (static_cast<std::uint64_t>(nLength) << 3);
  m_aCount[0] = static_cast<std::uint32_t>(bits);
  m_aCount[1] = static_cast<std::uint32_t>(bits >> 32);

  // With index 6 and 130 new bytes, 58 bytes complete the buffer, one 64-byte block is hashed
  // straight from input, and 8 bytes remain buffered.
  const std::size_t partLen = 64 - index;
  std::size_t i = 0;
  if (nLength >= partLen) {
    std::memcpy(&m_abyBuffer[index], input, partLen);
    Transform(m_abyBuffer);
    // Whole blocks straight from the caller's bytes.
    for (i = partLen; i + 63 < nLength; i += 64) Transform(&input[i]);
    index = 0;
  }
  std::memcpy(&m_abyBuffer[index], &input[i], nLength - i);
}

void CMd5::Final() {
  if (m_bFinished) return;
  std::uint8_t bitCount[8];
  // The length is taken before padding, because the Update calls below add the padding to the same
  // count.
  EncodeLittleEndian(bitCount, m_aCount, 2);

  static const std::uint8_t kPadding[64] = {0x80};
  const std::size_t index = (m_aCount[0] >> 3) & 0x3F;
  // This leaves index plus padding at 56 modulo 64, which is room for the 8-byte length. Index 3
  // pads 53 bytes; index 60 pads 60 and spills into a second block.
  const std::size_t padLen = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, padLen);
  Update(bitCount, sizeof bitCount);

  // Buffer and count are cleared, while the digest and the final chaining words stay until Init.
  EncodeLittleEndian(m_abyDigest, m_aState, 4);
  std::memset(m_abyBuffer, 0, sizeof m_abyBuffer);
  m_aCount[0] = m_aCount[1] = 0;
  m_bFinished = true;
}

std::string CMd5::HexDigest() const {
  if (!m_bFinished) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[static_cast<std::size_t>(i) * 2] = kHex[m_abyDigest[i] >> 4];
    text[static_cast<std::size_t>(i) * 2 + 1] = kHex[m_abyDigest[i] & 0x0F];
  }
  return text;
}

std::string Md5OfString(const std::string& text) {
  CMd5 md5;
  md5.Update(text.data(), text.size());
  md5.Final();
  return md5.HexDigest();
}

}  // namespace quorvex
