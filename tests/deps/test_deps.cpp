// Every third-party library links into the program and answers a call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" {
#include <lame/lame.h>
#include <unzip.h>
#include <x264.h>
#include <zlib.h>
}
#include <libyuv/scale.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

int OpenH264MajorVersion();  // in its own file: its headers clash with x264's

TEST(Dependencies, EachLibraryAnswers) {
  x264_param_t param;
  // Success needs both the preset and the tune name to be known to the linked x264.
  EXPECT_EQ(x264_param_default_preset(&param, "ultrafast", "zerolatency"), 0);
  EXPECT_GE(X264_BUILD, 155);

  EXPECT_EQ(OpenH264MajorVersion(), 2);

  std::uint8_t big[8 * 8];
  std::uint8_t small[4 * 4] = {};
  std::memset(big, 200, sizeof big);
  // Box-scaling a uniform 8x8 plane to 4x4 keeps every pixel at 200; checking the last one shows
  // the whole output was written.
  libyuv::ScalePlane(big, 8, 8, 8, small, 4, 4, 4, libyuv::kFilterBox);
  EXPECT_EQ(small[15], 200);

  lame_global_flags* lame = lame_init();
  ASSERT_NE(lame, nullptr);
  lame_set_num_channels(lame, 2);
  lame_set_in_samplerate(lame, 44100);
  lame_set_brate(lame, 128);
  EXPECT_EQ(lame_init_params(lame), 0);
  lame_close(lame);

  // OpenSSL must be 3.0 or newer.
  EXPECT_GE(OPENSSL_VERSION_NUMBER, 0x30000000L);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest, &len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(digest[0], 0x90);  // MD5("abc") = 900150983cd24fb0...

  EXPECT_EQ(std::strncmp(zlibVersion(), "1.", 2), 0);
  // A missing archive yields null, which shows minizip answers without needing a real file.
  EXPECT_EQ(unzOpen64("no-such-archive.zip"), nullptr);
}
