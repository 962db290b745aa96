/*
 * Checks CMd5 and Md5OfString against fixed digests of known strings, against each other on input
 * with a zero byte, and against OpenSSL's MD5 on random data fed in random pieces. A digest is
 * read only after Final, and only Init starts a new one.
 */
#include "core/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5OfString(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, HashesTheWholeStringIncludingZeroBytes) {
  // The explicit length keeps the zero byte; building from the bare literal would stop after "a".
  const std::string text("a\0b", 3);
  CMd5 md5;
  md5.Update(text.data(), 3);
  md5.Final();
  EXPECT_EQ(Md5OfString(text), md5.HexDigest());
  EXPECT_NE(Md5OfString(text), Md5OfString("a"));
}

TEST(Md5, HexDigestIsEmptyBeforeFinalAndFinalRunsOnce) {
  CMd5 md5;
  md5.Update("abc", 3);
  // HexDigest stays empty until Final has run.
  EXPECT_EQ(md5.HexDigest(), "");
  md5.Final();
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  md5.Final();
  md5.Update("more", 4);
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  md5.Init();
  md5.Final();
  EXPECT_EQ(md5.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

std::vector<std::uint8_t> OpensslMd5(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> digest(16);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr);
  return digest;
}

TEST(Md5, RandomSplitsOfUpdateMatchOpenssl) {
  std::mt19937 rng(1321);
  // Lengths near 56 and 64 cross the point where MD5 padding needs an extra 64-byte block.
  std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096};
  for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 3000);
  lengths.push_back(1 << 20);
  for (std::size_t length : lengths) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::vector<std::uint8_t> expected = OpensslMd5(data);
    for (int split = 0; split < 4; ++split) {
      CMd5 md5;
      std::size_t done = 0;
      while (done < length) {
        // Pieces from single bytes to several blocks, and empty ones.
        const std::size_t piece = std::min<std::size_t>(length - done, rng() % (split == 3 ? 70000 : 200));
        md5.Update(data.data() + done, piece);
        done += piece;
      }
      md5.Final();
      ASSERT_EQ(std::vector<std::uint8_t>(md5.Digest(), md5.Digest() + 16), expected) << length << " split " << split;
    }
  }
}

}  // namespace
}  // namespace quorvex
