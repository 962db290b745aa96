// The simulator's last-picture decoder against a stream encoded here: the
// picture it keeps is the last one sent, not the first or a mix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "tools/basesim/last_frame.h"

namespace quorvex::basesim {
namespace {

// Grey pictures of the given brightness, one after the other, as Annex B.
std::vector<std::uint8_t> Encode(const std::vector<int>& lumas, int width, int height) {
  x264_param_t param;
  // The ultrafast and zerolatency presets, together with the baseline profile applied below, keep
  // the encoder's output simple for the decoder under test.
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_log_level = X264_LOG_NONE;
  x264_param_apply_profile(&param, "baseline");
  x264_t* encoder = x264_encoder_open(&param);
  std::vector<std::uint8_t> out;
  x264_picture_t in, coded;
  x264_picture_alloc(&in, X264_CSP_I420, width, height);
  int pts = 0;
  auto append = [&](x264_nal_t* nals, int count) {
    for (int i = 0; i < count; ++i) out.insert(out.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  };
  for (const int luma : lumas) {
    // The luma plane is filled to the full stride times height; the I420 chroma planes have half
    // as many rows, and 128 in each makes the picture grey.
    std::memset(in.img.plane[0], luma, static_cast<std::size_t>(in.img.i_stride[0]) * height);
    std::memset(in.img.plane[1], 128, static_cast<std::size_t>(in.img.i_stride[1]) * height / 2);
    std::memset(in.img.plane[2], 128, static_cast<std::size_t>(in.img.i_stride[2]) * height / 2);
    in.i_pts = pts++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    // A positive return means this call produced NAL bytes; the encoder may hold back pictures,
    // and they are collected in the drain loop.
    if (x264_encoder_encode(encoder, &nals, &count, &in, &coded) > 0) append(nals, count);
  }
  // Passing a null picture flushes the delayed frames, so the last, bright picture is always in
  // the stream.
  while (x264_encoder_delayed_frames(encoder) > 0) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_encode(encoder, &nals, &count, nullptr, &coded) <= 0) break;
    append(nals, count);
  }
  x264_picture_clean(&in);
  x264_encoder_close(encoder);
  return out;
}

std::string WriteTemp(const std::vector<std::uint8_t>& bytes, const char* name) {
  const std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

TEST(BasesimLastFrame, KeepsTheLastPictureOfTheStream) {
  // Five dark pictures then one bright one: a decoder that kept the first picture, or blended
  // pictures, would fail the brightness check below.
  const std::vector<std::uint8_t> stream = Encode({40, 40, 40, 40, 40, 220}, 96, 64);
  ASSERT_FALSE(stream.empty());
  const std::string path = WriteTemp(stream, "last_frame.h264");
  Picture picture;
  std::string error;
  ASSERT_TRUE(DecodeLastPicture(path, &picture, &error)) << error;
  EXPECT_EQ(picture.decoded, 6);
  ASSERT_EQ(picture.width, 96);
  ASSERT_EQ(picture.height, 64);
  ASSERT_EQ(picture.rgb.size(), 96u * 64u * 3u);
  // The pixel at row 32 and column 48 with 3 bytes per pixel is at (32*96+48)*3 = 9360; because
  // the picture is grey, every channel follows its luma of 220.
  const std::size_t centre = (32u * 96u + 48u) * 3u;
  EXPECT_GT(picture.rgb[centre], 200) << "not the bright last picture";

  const std::string jpeg = ::testing::TempDir() + "last_frame.jpg";
  ASSERT_TRUE(WriteJpeg(picture, jpeg, &error)) << error;
  FILE* f = std::fopen(jpeg.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char magic[2] = {};
  EXPECT_EQ(std::fread(magic, 1, 2, f), 2u);
  std::fclose(f);
  // Every JPEG file starts with the start-of-image marker FF D8.
  EXPECT_EQ(magic[0], 0xFF);
  EXPECT_EQ(magic[1], 0xD8);
}

TEST(BasesimLastFrame, NoPictureIsAnError) {
  Picture picture;
  std::string error;
  EXPECT_FALSE(DecodeLastPicture(::testing::TempDir() + "missing.h264", &picture, &error));
  EXPECT_FALSE(error.empty());
  // 4096 bytes of 0x5A contain no start code, so no picture can be decoded and the count stays 0.
  const std::string garbage = WriteTemp(std::vector<std::uint8_t>(4096, 0x5A), "garbage.h264");
  EXPECT_FALSE(DecodeLastPicture(garbage, &picture, &error));
  EXPECT_EQ(picture.decoded, 0);
}

}  // namespace
}  // namespace quorvex::basesim
