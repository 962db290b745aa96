// Picture geometry, NAL typing, the two encoders and the encode worker.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include "core/crypto_store.h"
#include "media/bench/bench_pictures.h"
#include "media/frame_queue.h"
#include "media/stream_config.h"
#include "media/video_convert.h"
#include "media/video_encode.h"
#include "media/video_encoder.h"
#include "media/video_geometry.h"
#include "media/video_nal.h"
#include "media/video_share_link.h"
#include "video_test_decoder.h"

namespace quorvex {
namespace {

// ---------------------------------------------------------------- geometry

TEST(VideoGeometry, FitEncodeSizeTable) {
  struct Case {
    int w, h;
    int ew, eh;
    bool forced;
  };
  const Case cases[] = {
      {2560, 1440, 1920, 1080, true},
      {3840, 1600, 1920, 800, true},
      {3840, 2160, 1920, 1080, true},
      {1366, 768, 1366, 768, false},
      {1920, 1080, 1920, 1080, false},
      // Odd sides would make both encoders refuse the picture.
      {1365, 767, 1366, 768, false},
      {1921, 1081, 1920, 1080, true},
      {1919, 1079, 1920, 1080, false},
      {7, 5, 16, 16, false},
      {0, 1080, 0, 0, false},
      {-1920, 1080, 0, 0, false},
  };
  for (const Case& c : cases) {
    bool forced = false;
    const PictureSize s = FitEncodeSize(c.w, c.h, &forced);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(forced, c.forced) << c.w << "x" << c.h;
  }
}

TEST(VideoGeometry, ReceiverLimitTable) {
  struct Case {
    int w, h, limitW, limitH;
    int ew, eh;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, 1280, 720},
      {1920, 1080, 1920, 1200, 1920, 1080},
      {1920, 1080, 0, 0, 1920, 1080},
      {1920, 1080, 1280, 0, 1920, 1080},
      {1920, 1080, -1280, -720, 1920, 1080},
      // Odd limits: even sides that stay inside them.
      {1920, 1080, 1279, 719, 1278, 718},
      {1920, 800, 1280, 720, 1280, 534},
      // A limit nothing can honour still leaves a picture.
      {1920, 1080, 1, 1, 16, 16},
  };
  for (const Case& c : cases) {
    const PictureSize s = ApplyReceiverLimit(PictureSize{c.w, c.h}, c.limitW, c.limitH);
    EXPECT_EQ(s.width, c.ew) << c.limitW << "x" << c.limitH;
    EXPECT_EQ(s.height, c.eh) << c.limitW << "x" << c.limitH;
    EXPECT_EQ(s.width % 2, 0);
    EXPECT_EQ(s.height % 2, 0);
  }
}

TEST(VideoGeometry, CentredPlacementAndMapping) {
  // A 800x600 window part shown in a 1920x1080 frame: s = 1.8, 1440x1080 at x 240.
  const FittedPlacement p = FitCentered(1920, 1080, 800, 600);
  EXPECT_FLOAT_EQ(p.scale, 1.8F);
  EXPECT_EQ(p.x, 240);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(p.width, 1440);
  EXPECT_EQ(p.height, 1080);
  EXPECT_TRUE(FitCentered(1920, 1080, 0, 600).IsEmpty());

  const ScreenRect visible{100, 50, 900, 650};
  int x = 240 + 180;
  int y = 90;
  ASSERT_TRUE(MapPicturePointToWindow(1920, 1080, visible, &x, &y));
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  // A touch on the black margin maps nowhere.
  x = 100;
  y = 500;
  EXPECT_FALSE(MapPicturePointToWindow(1920, 1080, visible, &x, &y));
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  // An empty visible part leaves the point alone.
  x = 5;
  y = 6;
  EXPECT_FALSE(MapPicturePointToWindow(1920, 1080, ScreenRect{}, &x, &y));
  EXPECT_EQ(x, 5);

  int cx = 0;
  int cy = 0;
  ASSERT_TRUE(MapCursorToPicture(1920, 1080, visible, 200, 100, &cx, &cy));
  EXPECT_EQ(cx, 420);
  EXPECT_EQ(cy, 90);
  EXPECT_FALSE(MapCursorToPicture(1920, 1080, ScreenRect{}, 200, 100, &cx, &cy));

  EXPECT_EQ(IntersectRects({0, 0, 100, 100}, {50, 60, 200, 200}), (ScreenRect{50, 60, 100, 100}));
  EXPECT_TRUE(IntersectRects({0, 0, 100, 100}, {100, 0, 200, 100}).IsEmpty());
}

// ---------------------------------------------------------------- NAL units

TEST(VideoNal, TypesAndSplitting) {
  const std::uint8_t three[] = {0, 0, 1, 0x65, 0x88};
  const std::uint8_t four[] = {0, 0, 0, 1, 0x67, 0x42};
  const std::uint8_t none[] = {1, 0, 1, 0x65, 0x88};
  EXPECT_EQ(FirstNalType(three, sizeof three), 5);
  EXPECT_EQ(FirstNalType(four, sizeof four), 7);
  EXPECT_EQ(FirstNalType(none, sizeof none), -1);
  EXPECT_EQ(FirstNalType(three, 3), -1);
  EXPECT_EQ(NalTypeToHeaderByte(5), 0x65);
  EXPECT_EQ(NalTypeToHeaderByte(7), 0x67);
  EXPECT_EQ(NalTypeToHeaderByte(8), 0x68);
  EXPECT_EQ(NalTypeToHeaderByte(1), 0);
  EXPECT_EQ(NalTypeToHeaderByte(6), 0);

  const std::uint8_t stream[] = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5, 6};
  const auto units = SplitAnnexB(stream, sizeof stream);
  ASSERT_EQ(units.size(), 3U);
  EXPECT_EQ(units[0].nType, 7);
  EXPECT_EQ(units[0].nLength, 3U);
  EXPECT_EQ(units[1].nType, 8);
  EXPECT_EQ(units[1].nLength, 2U);
  EXPECT_EQ(units[2].nType, 5);
  EXPECT_EQ(units[2].nLength, 4U);
}

// ---------------------------------------------------------------- encoders

// A BGRA test picture: a flat colour with a block that moves with the index.
std::vector<std::uint8_t> MakeBgra(int w, int h, int index, std::uint8_t grey = 0x80) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, grey);
  for (int y = 0; y < h / 4; ++y) {
    for (int x = 0; x < w / 4; ++x) {
      const int px = (x + index * 8) % w;
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y + h / 8) * static_cast<std::size_t>(w) + px) * 4];
      p[0] = 0x20;
      p[1] = 0xE0;
      p[2] = 0x40;
    }
  }
  return bgra;
}

struct EncoderCase {
  const char* name;
  int quality;  // 0 x264, 1..3 OpenH264
};

class EncoderTest : public ::testing::TestWithParam<EncoderCase> {
 protected:
  std::unique_ptr<IH264Encoder> Make() const {
    return GetParam().quality == 0 ? CreateX264Encoder() : CreateOpenH264Encoder();
  }
};

TEST_P(EncoderTest, AnnexBRecordsIdrOnRequestAndDecodable) {
  constexpr int kW = 320;
  constexpr int kH = 240;
  auto encoder = Make();
  ASSERT_TRUE(encoder->Open(kW, kH, 25, GetParam().quality));
  CVideoConverter converter;
  ASSERT_TRUE(converter.Setup(kW, kH, kW, kH));
  test::CTestH264Decoder decoder;
  ASSERT_TRUE(decoder.IsOpen());
  std::vector<test::DecodedPicture> pictures;
  std::vector<EncodedRecord> records;
  for (int i = 0; i < 6; ++i) {
    const auto bgra = MakeBgra(kW, kH, i);
    ASSERT_TRUE(converter.Convert(bgra.data(), kW * 4));
    const bool force = i == 0 || i == 4;
    const EncodeResult result = encoder->Encode(converter.Picture(), force, &records);
    ASSERT_EQ(result, EncodeResult::kOutput) << i;
    EXPECT_EQ(encoder->LastWasIdr(), force) << i;
    std::vector<int> types;
    for (const EncodedRecord& r : records) {
      ASSERT_GT(r.nSize, 4);
      const int first = FirstNalType(r.pData, static_cast<std::size_t>(r.nSize));
      ASSERT_GE(first, 0) << "record without a start code";
      EXPECT_EQ(r.nNalType, first);
      const auto units = SplitAnnexB(r.pData, static_cast<std::size_t>(r.nSize));
      if (GetParam().quality == 0) {
        EXPECT_EQ(units.size(), 1U) << "x264 gives one record per NAL unit";
      }
      for (const auto& u : units) types.push_back(u.nType);
      std::vector<std::uint8_t> bytes(r.pData, r.pData + r.nSize);
      ASSERT_TRUE(decoder.Feed(bytes, &pictures)) << "picture " << i;
    }
    const bool hasIdr = std::find(types.begin(), types.end(), 5) != types.end();
    EXPECT_EQ(hasIdr, force) << i;
    if (force) {
      // Parameter sets go before every IDR picture.
      EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());
      EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());
    }
  }
  ASSERT_EQ(pictures.size(), 6U);
  for (const auto& p : pictures) {
    EXPECT_EQ(p.nWidth, kW);
    EXPECT_EQ(p.nHeight, kH);
  }
  // BGRA grey 0x80 is Y 126 in limited-range BT.601; the centre is grey.
  EXPECT_NEAR(pictures.back().nCenterLuma, 126, 6);
}

INSTANTIATE_TEST_SUITE_P(Both, EncoderTest,
                         ::testing::Values(EncoderCase{"x264", 0}, EncoderCase{"openh264_q1", 1},
                                           EncoderCase{"openh264_q2", 2}, EncoderCase{"openh264_q3", 3}),
                         [](const ::testing::TestParamInfo<EncoderCase>& p) { return std::string(p.param.name); });

TEST(VideoEncoder, QualityRowsAndModes) {
  EXPECT_EQ(OpenH264QualityRow(0).nTargetBitrate, 4194304);
  EXPECT_EQ(OpenH264QualityRow(2).nMinQp, 16);
  EXPECT_EQ(OpenH264QualityRow(2).nMaxQp, 25);
  EXPECT_EQ(OpenH264QualityRow(3).nTargetBitrate, 8388608);
  EXPECT_EQ(CVideoEncode::EncoderModeFromConfig(0), 0);
  EXPECT_EQ(CVideoEncode::EncoderModeFromConfig(2), 2);
  EXPECT_EQ(CVideoEncode::EncoderModeFromConfig(7), 3);
  EXPECT_EQ(CVideoEncode::EncoderModeFromConfig(-3), 0);
  EXPECT_EQ(kX264VbvKbps, 6336);
}

// BT.601 limited range, as both encoders' decoders expect it.
int RefY(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
int RefU(int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
int RefV(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

struct ConvertCase {
  const char* name;
  int width;
  int height;
  int stridePad;  // bytes past each source row
  bool gradient;  // else a solid colour
  std::uint8_t b, g, r;
};

// The same-size conversion and the scaled one both land within 2 levels of
// the reference, on every plane, whatever the row pitch.
TEST(VideoConverter, ConvertsWithinTwoLevelsOfTheReference) {
  const ConvertCase cases[] = {
      {"white", 64, 32, 0, false, 255, 255, 255},  {"black", 64, 32, 0, false, 0, 0, 0},
      {"red", 48, 16, 0, false, 0, 0, 255},        {"green", 48, 16, 16, false, 0, 255, 0},
      {"blue", 30, 10, 8, false, 255, 0, 0},       {"gradient", 320, 240, 0, true, 0, 0, 0},
      {"gradient_1080p", 1920, 1080, 0, true, 0, 0, 0}, {"gradient_padded", 200, 100, 64, true, 0, 0, 0},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int stride = c.width * 4 + c.stridePad;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * static_cast<std::size_t>(c.height), 0xCD);
    auto pixel = [&](int x, int y, int* r, int* g, int* b) {
      if (c.gradient) {
        *r = x * 255 / (c.width - 1);
        *g = y * 255 / (c.height - 1);
        *b = 255 - (x + y) * 255 / (c.width + c.height - 2);
      } else {
        *r = c.r;
        *g = c.g;
        *b = c.b;
      }
    };
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        int r = 0, g = 0, b = 0;
        pixel(x, y, &r, &g, &b);
        std::uint8_t* p = &bgra[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x) * 4];
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        p[3] = 0xFF;
      }
    }
    CVideoConverter converter;
    ASSERT_TRUE(converter.Setup(c.width, c.height, c.width, c.height));
    EXPECT_TRUE(converter.IsDirect());
    ASSERT_TRUE(converter.Convert(bgra.data(), stride));
    const YuvPicture& p = converter.Picture();
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        int r = 0, g = 0, b = 0;
        pixel(x, y, &r, &g, &b);
        worst = std::max(worst, std::abs(p.aPlanes[0][y * p.aStrides[0] + x] - RefY(r, g, b)));
      }
    }
    for (int y = 0; y < c.height / 2; ++y) {
      for (int x = 0; x < c.width / 2; ++x) {
        int sr = 0, sg = 0, sb = 0;
        for (int k = 0; k < 4; ++k) {
          int r = 0, g = 0, b = 0;
          pixel(2 * x + k % 2, 2 * y + k / 2, &r, &g, &b);
          sr += r;
          sg += g;
          sb += b;
        }
        const int r = (sr + 2) / 4, g = (sg + 2) / 4, b = (sb + 2) / 4;
        worst = std::max(worst, std::abs(p.aPlanes[1][y * p.aStrides[1] + x] - RefU(r, g, b)));
        worst = std::max(worst, std::abs(p.aPlanes[2][y * p.aStrides[2] + x] - RefV(r, g, b)));
      }
    }
    EXPECT_LE(worst, 2);

    // Scaled down (halved, and to an even size from any source size): a
    // solid colour stays that colour up to the last row and column.
    if (!c.gradient) {
      CVideoConverter small;
      const int w = (c.width / 2 + 1) & ~1;
      const int h = (c.height / 2 + 1) & ~1;
      ASSERT_TRUE(small.Setup(c.width, c.height, w, h));
      EXPECT_FALSE(small.IsDirect());
      ASSERT_TRUE(small.Convert(bgra.data(), stride));
      const YuvPicture& s = small.Picture();
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w / 2 - 1, h / 2 - 1}, std::pair{w - 1, h - 1}}) {
        EXPECT_NEAR(s.aPlanes[0][y * s.aStrides[0] + x], RefY(c.r, c.g, c.b), 2);
        EXPECT_NEAR(s.aPlanes[1][y / 2 * s.aStrides[1] + x / 2], RefU(c.r, c.g, c.b), 2);
        EXPECT_NEAR(s.aPlanes[2][y / 2 * s.aStrides[2] + x / 2], RefV(c.r, c.g, c.b), 2);
      }
    }
  }
}

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// A picture halved in one pass, by its definition: each luma sample the
// average of its 2x2 source pixels, each chroma sample that of its 4x4,
// through the BT.601 weights once, rounded half up (exact in doubles: the
// averages and weights are short binary fractions).
struct HalvedPlanes {
  std::vector<std::uint8_t> y, u, v;
};
HalvedPlanes HalvedReference(const std::uint8_t* bgra, int stride, int srcW, int srcH) {
  auto mean = [&](int x0, int y0, int side, int channel) {
    double sum = 0;
    for (int y = y0; y < y0 + side; ++y) {
      for (int x = x0; x < x0 + side; ++x) sum += bgra[static_cast<std::size_t>(y) * stride + x * 4 + channel];
    }
    return sum / (side * side);
  };
  auto level = [](double v) { return static_cast<std::uint8_t>(std::floor(v + 0.5)); };
  HalvedPlanes out;
  for (int y = 0; y < srcH; y += 2) {
    for (int x = 0; x < srcW; x += 2) {
      const double b = mean(x, y, 2, 0), g = mean(x, y, 2, 1), r = mean(x, y, 2, 2);
      out.y.push_back(level(16 + (66 * r + 129 * g + 25 * b) / 256));
    }
  }
  for (int y = 0; y < srcH; y += 4) {
    for (int x = 0; x < srcW; x += 4) {
      const double b = mean(x, y, 4, 0), g = mean(x, y, 4, 1), r = mean(x, y, 4, 2);
      out.u.push_back(level(128 + (-38 * r - 74 * g + 112 * b) / 256));
      out.v.push_back(level(128 + (112 * r - 94 * g - 18 * b) / 256));
    }
  }
  return out;
}

// Scaled pictures are the whole-frame conversion followed by libyuv's box
// scaling of the planes, to the last sample: also where a picture scaled by
// three quarters (or halved without AVX2) goes through in bands of rows (the
// screens that do, and shorter last bands), and on odd sources that go
// through whole. A picture halved in one pass is its definition above to
// the last sample, in the vector loop and in the columns it leaves, whatever
// the row pitch.
TEST(VideoConverter, ScaledPictureEqualsWholeFrameConversionAndScaling) {
  struct Case {
    int srcW, srcH, dstW, dstH;
    int stridePad;  // bytes past each source row
  };
  const Case cases[] = {
      {3840, 2160, 1920, 1080, 0}, {2560, 1440, 1920, 1080, 0}, {1280, 720, 960, 540, 0}, {1024, 200, 512, 100, 0},
      {1024, 296, 768, 222, 0},    {64, 8, 48, 6, 0},           {2561, 1441, 1920, 1080, 0}, {1279, 721, 960, 540, 0},
      // Halved: 28 columns past the last whole vector step, padded rows;
      // narrower than one step.
      {1052, 36, 526, 18, 36},     {12, 4, 6, 2, 0},
      // Same size, converted two rows at a time: padded rows, a width no
      // vector step divides.
      {1920, 1080, 1920, 1080, 0}, {98, 30, 98, 30, 20},
  };
  using Draw = void (*)(std::uint8_t*, int, int, int);
  for (const Case& c : cases) {
    for (Draw draw : {Draw{bench::DesktopPicture}, Draw{bench::MotionPicture}}) {
      SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH
                                      << (draw == bench::DesktopPicture ? " desktop" : " motion"));
      const int stride = c.srcW * 4 + c.stridePad;
      std::vector<std::uint8_t> tight(static_cast<std::size_t>(c.srcW) * c.srcH * 4);
      draw(tight.data(), c.srcW, c.srcH, 1);
      std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * c.srcH, 0xCD);
      for (int row = 0; row < c.srcH; ++row) {
        std::memcpy(&bgra[static_cast<std::size_t>(row) * stride], &tight[static_cast<std::size_t>(row) * c.srcW * 4],
                    static_cast<std::size_t>(c.srcW) * 4);
      }
      CVideoConverter converter;
      ASSERT_TRUE(converter.Setup(c.srcW, c.srcH, c.dstW, c.dstH));
      ASSERT_TRUE(converter.Convert(bgra.data(), stride));
      // Every CPU with AVX2 takes the one pass: asked of the CPU here, not of
      // the converter, so that a converter left on libyuv there shows.
      const bool onePass = c.srcW == 2 * c.dstW && c.srcH == 2 * c.dstH && CpuHasAvx2();
      std::vector<std::uint8_t> ry, ru, rv;
      if (onePass) {
        HalvedPlanes ref = HalvedReference(bgra.data(), stride, c.srcW, c.srcH);
        ry = std::move(ref.y);
        ru = std::move(ref.u);
        rv = std::move(ref.v);
      } else {
        const int srcCW = (c.srcW + 1) / 2;
        const int srcCH = (c.srcH + 1) / 2;
        std::vector<std::uint8_t> y(static_cast<std::size_t>(c.srcW) * c.srcH);
        std::vector<std::uint8_t> u(static_cast<std::size_t>(srcCW) * srcCH), v(u.size());
        ASSERT_EQ(libyuv::ARGBToI420(bgra.data(), stride, y.data(), c.srcW, u.data(), srcCW, v.data(), srcCW, c.srcW,
                                     c.srcH),
                  0);
        ry.resize(static_cast<std::size_t>(c.dstW) * c.dstH);
        ru.resize(ry.size() / 4);
        rv.resize(ry.size() / 4);
        ASSERT_EQ(libyuv::I420Scale(y.data(), c.srcW, u.data(), srcCW, v.data(), srcCW, c.srcW, c.srcH, ry.data(),
                                    c.dstW, ru.data(), c.dstW / 2, rv.data(), c.dstW / 2, c.dstW, c.dstH,
                                    libyuv::kFilterBox),
                  0);
      }
      const YuvPicture& p = converter.Picture();
      int differing = 0;
      for (int row = 0; row < c.dstH; ++row) {
        differing += std::memcmp(p.aPlanes[0] + row * p.aStrides[0], &ry[static_cast<std::size_t>(row) * c.dstW],
                                 static_cast<std::size_t>(c.dstW)) != 0;
      }
      for (int row = 0; row < c.dstH / 2; ++row) {
        const std::size_t at = static_cast<std::size_t>(row) * (c.dstW / 2);
        differing += std::memcmp(p.aPlanes[1] + row * p.aStrides[1], &ru[at], static_cast<std::size_t>(c.dstW / 2)) != 0;
        differing += std::memcmp(p.aPlanes[2] + row * p.aStrides[2], &rv[at], static_cast<std::size_t>(c.dstW / 2)) != 0;
      }
      EXPECT_EQ(differing, 0) << "rows differing from the reference";
    }
  }
}

TEST(VideoConverter, RefusesUnusableSizesAndScalesOnlyWhenSizesDiffer) {
  CVideoConverter c;
  EXPECT_FALSE(c.Setup(0, 100, 100, 100));
  EXPECT_FALSE(c.Setup(100, 100, 101, 100));
  const std::vector<std::uint8_t> grey(101 * 4 * 75, 0x80);
  EXPECT_FALSE(c.Convert(grey.data(), 101 * 4));  // not set up yet
  EXPECT_TRUE(c.Setup(101, 75, 102, 76));
  EXPECT_FALSE(c.IsDirect());
  EXPECT_TRUE(c.Convert(grey.data(), 101 * 4));
  // An odd source keeps its last row and column.
  EXPECT_NEAR(c.Picture().aPlanes[0][75 * c.Picture().aStrides[0] + 101], RefY(128, 128, 128), 2);
  EXPECT_NEAR(c.Picture().aPlanes[2][37 * c.Picture().aStrides[2] + 50], RefV(128, 128, 128), 2);
  EXPECT_FALSE(c.Convert(grey.data(), 100 * 4));  // rows shorter than the picture
  // Every plane row starts aligned for vector code.
  const YuvPicture& p = c.Picture();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.aPlanes[i]) % 64, 0U);
    EXPECT_EQ(p.aStrides[i] % 64, 0);
  }
  EXPECT_TRUE(c.Setup(100, 100, 100, 100));
  EXPECT_TRUE(c.IsDirect());
  // A failed set-up leaves nothing to convert with.
  EXPECT_FALSE(c.Setup(100, 100, 0, 0));
  EXPECT_FALSE(c.Convert(grey.data(), 101 * 4));
}

// Odd, tiny and banded sources: a solid colour whose U and V differ keeps
// its value at every corner of every plane, so a chroma row or column that
// spills into the next plane (a plane sized for an even source) shows.
TEST(VideoConverter, OddAndTinySourcesKeepTheirColourInEveryCorner) {
  struct Case {
    int srcW, srcH, dstW, dstH;
  };
  // Tiny sources grown to the smallest side, odd sides shrunk and grown, a
  // halved picture in one full band and one short one, an odd large screen.
  const Case cases[] = {
      {1, 1, 16, 16},    {3, 1, 16, 16},    {17, 9, 16, 8},   {33, 17, 34, 18},        {101, 75, 102, 76},
      {129, 65, 64, 32}, {131, 67, 66, 34}, {64, 36, 32, 18}, {2561, 1441, 1920, 1080},
  };
  const int r = 200, g = 40, b = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(c.srcW) * static_cast<std::size_t>(c.srcH) * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i] = b;
      bgra[i + 1] = g;
      bgra[i + 2] = r;
      bgra[i + 3] = 0xFF;
    }
    CVideoConverter converter;
    ASSERT_TRUE(converter.Setup(c.srcW, c.srcH, c.dstW, c.dstH));
    ASSERT_TRUE(converter.Convert(bgra.data(), c.srcW * 4));
    const YuvPicture& p = converter.Picture();
    const int want[3] = {RefY(r, g, b), RefU(r, g, b), RefV(r, g, b)};
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? c.dstW : c.dstW / 2;
      const int h = plane == 0 ? c.dstH : c.dstH / 2;
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}}) {
        EXPECT_NEAR(p.aPlanes[plane][y * p.aStrides[plane] + x], want[plane], 2)
            << "plane " << plane << " at " << x << "," << y;
      }
    }
  }
}

// ---------------------------------------------------------------- the worker

struct PemKey {
  std::string publicPem;
};
const PemKey& TestRsaKey() {
  static PemKey key = [] {
    PemKey k;
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, pkey);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    k.publicPem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return k;
  }();
  return key;
}

struct OutRecord {
  std::uint8_t frameType;
  std::uint8_t nalType;
  std::uint32_t timeStamp;
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
};

class CountingCallback : public IVideoEncoderCustom {
 public:
  void OnEncodeStatistics(int nFrames, int, int, int) override {
    pictures.fetch_add(1);
    lastFrames.store(nFrames);
  }
  std::atomic<int> pictures{0};
  std::atomic<int> lastFrames{0};
};

// Restores the process-wide settings the worker reads.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CStreamConfig::Instance().SetValue(0, STREAM_CFG_ENCODER_MODE);
    CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
  }
  void TearDown() override {
    CStreamConfig::Instance().SetValue(0, STREAM_CFG_ENCODER_MODE);
    CStreamConfig::Instance().SetValue(1, STREAM_CFG_HIGH_FRAME_RATE);
  }

  // Runs the worker over nFrames raw w x h frames; calls between(i) before
  // frame i goes in. Returns every output record in order.
  template <typename Between>
  std::vector<OutRecord> Run(CVideoEncode& worker, int w, int h, int nFrames, Between between) {
    auto inOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(4);
    auto& in = *inOwner;
    auto outOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(512);
    auto& out = *outOwner;
    CountingCallback callback;
    worker.SetQueues(inOwner, outOwner);
    worker.SetCallback(&callback);
    worker.Start();
    std::vector<OutRecord> records;
    auto drain = [&] {
      while (out.HasFrame() != 0) {
        CFrameData* f = nullptr;
        if (out.GetReadFrame(&f) != 1 || f == nullptr) break;
        records.push_back(OutRecord{f->m_byFrameType, f->m_byNalType, f->m_nTimeStamp, f->m_nWidth, f->m_nHeight,
                                    std::vector<std::uint8_t>(f->m_pData, f->m_pData + f->m_nDataLen)});
        out.ReleaseReadFrame();
      }
    };
    for (int i = 0; i < nFrames; ++i) {
      between(i);
      const auto bgra = MakeBgra(w, h, i);
      CFrameData* f = nullptr;
      EXPECT_EQ(in.GetWriteFrame(&f), 1);
      EXPECT_NE(f, nullptr);
      if (f == nullptr) break;
      EXPECT_EQ(f->Grow(static_cast<int>(bgra.size())), 1);
      std::memcpy(f->m_pData, bgra.data(), bgra.size());
      f->m_nDataLen = static_cast<int>(bgra.size());
      f->m_nWidth = w;
      f->m_nHeight = h;
      f->m_nTimeStamp = static_cast<std::uint32_t>(1000 + i);
      in.CommitWriteFrame();
      // One picture at a time, so settings changed between frames apply to
      // the next one.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (callback.pictures.load() < i + 1 && std::chrono::steady_clock::now() < deadline) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_GE(callback.pictures.load(), i + 1) << "picture " << i << " never finished";
    }
    drain();
    worker.Stop();
    // The queues end with this call; the worker outlives them.
    worker.SetQueues(nullptr, nullptr);
    EXPECT_GE(callback.lastFrames.load(), 1);
    return records;
  }
};

std::vector<test::DecodedPicture> DecodeAll(const std::vector<OutRecord>& records) {
  test::CTestH264Decoder decoder;
  std::vector<test::DecodedPicture> pictures;
  for (const auto& r : records) EXPECT_TRUE(decoder.Feed(r.bytes, &pictures));
  return pictures;
}

TEST_F(WorkerTest, OddSourceAndReceiverLimitStillEncode) {
  CShareLinkState link;
  CCryptoStore crypto;
  CVideoEncode worker(&crypto, &link);
  // A limit of zero or less is no limit; the picture keeps its fitted size.
  link.SetReceiverMaxSize(-5, 0);
  auto records = Run(worker, 401, 301, 3, [](int) {});
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(worker.GetDestinationSize(), (PictureSize{402, 302}));
  auto pictures = DecodeAll(records);
  ASSERT_EQ(pictures.size(), 3U);
  EXPECT_EQ(pictures[0].nWidth, 402);
  EXPECT_EQ(pictures[0].nHeight, 302);
  // The first picture opens with its parameter sets and an IDR slice.
  EXPECT_EQ(records[0].frameType, FRAME_TYPE_PLAIN);
  bool sps = false, pps = false, idr = false;
  for (const auto& r : records) {
    sps |= r.nalType == NAL_BYTE_SPS;
    pps |= r.nalType == NAL_BYTE_PPS;
    idr |= r.nalType == NAL_BYTE_IDR_SLICE;
    EXPECT_GE(r.timeStamp, 1000U);
  }
  EXPECT_TRUE(sps && pps && idr);

  // A limit of 200x150, then a frame-rate change: the limit holds.
  CVideoEncode limited(&crypto, &link);
  link.SetReceiverMaxSize(200, 150);
  records = Run(limited, 400, 300, 4, [&](int i) {
    if (i == 2) CStreamConfig::Instance().SetValue(0, STREAM_CFG_HIGH_FRAME_RATE);
  });
  EXPECT_EQ(limited.GetDestinationSize(), (PictureSize{200, 150}));
  pictures = DecodeAll(records);
  ASSERT_EQ(pictures.size(), 4U);
  EXPECT_EQ(pictures.back().nWidth, 200);
  EXPECT_EQ(pictures.back().nHeight, 150);
}

TEST_F(WorkerTest, EncoderModeSevenSelectsOpenH264RowThree) {
  CShareLinkState link;
  CCryptoStore crypto;
  CVideoEncode worker(&crypto, &link);
  CStreamConfig::Instance().SetValue(7, STREAM_CFG_ENCODER_MODE);
  auto records = Run(worker, 320, 240, 3, [](int) {});
  EXPECT_EQ(worker.GetEncoderMode(), 3);
  EXPECT_EQ(DecodeAll(records).size(), 3U);
}

TEST_F(WorkerTest, ForcedKeyFrameGivesParameterSetsAndIdr) {
  CShareLinkState link;
  CCryptoStore crypto;
  CVideoEncode worker(&crypto, &link);
  auto records = Run(worker, 320, 240, 4, [&](int i) {
    if (i == 3) worker.ForceKeyFrame();
  });
  // The last picture's records: SPS, PPS and IDR slice.
  std::vector<std::uint8_t> lastTypes;
  for (const auto& r : records) {
    if (r.timeStamp == 1003U) lastTypes.push_back(r.nalType);
  }
  EXPECT_NE(std::find(lastTypes.begin(), lastTypes.end(), NAL_BYTE_SPS), lastTypes.end());
  EXPECT_NE(std::find(lastTypes.begin(), lastTypes.end(), NAL_BYTE_PPS), lastTypes.end());
  EXPECT_NE(std::find(lastTypes.begin(), lastTypes.end(), NAL_BYTE_IDR_SLICE), lastTypes.end());
  // The pictures in between carry no IDR slice.
  for (const auto& r : records) {
    if (r.timeStamp == 1001U || r.timeStamp == 1002U) {
      EXPECT_NE(r.nalType, NAL_BYTE_IDR_SLICE);
    }
  }
}

TEST_F(WorkerTest, EncryptedRecordsFollowTheKeyPacketAndDecrypt) {
  CShareLinkState link;
  CCryptoStore crypto;
  crypto.SetPublicKey(TestRsaKey().publicPem.c_str());
  crypto.SetCurrentKey("0123456789abcdefGHIJKLMNopqrstuv", "fedcba9876543210");
  crypto.SetState(CRYPTO_STATE_ON);
  crypto.SetNewKeyFlag(CRYPTO_SLOT_VIDEO, true);
  CVideoEncode worker(&crypto, &link);
  auto records = Run(worker, 320, 240, 3, [](int) {});
  ASSERT_GE(records.size(), 4U);
  EXPECT_EQ(records[0].frameType, FRAME_TYPE_AES_KEY);
  EXPECT_FALSE(crypto.GetNewKeyFlag(CRYPTO_SLOT_VIDEO));
  std::vector<OutRecord> plain;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.frameType, FRAME_TYPE_AES_VIDEO);
    ASSERT_EQ(r.bytes.size() % 16, 0U);
    std::vector<std::uint8_t> clear(r.bytes.size());
    const int n = crypto.DecryptSlot(r.bytes.data(), static_cast<int>(r.bytes.size()), clear.data(), CRYPTO_SLOT_VIDEO);
    ASSERT_GT(n, 4);
    clear.resize(static_cast<std::size_t>(n));
    EXPECT_GE(FirstNalType(clear.data(), clear.size()), 0);
    plain.push_back(OutRecord{0, r.nalType, r.timeStamp, r.width, r.height, clear});
  }
  EXPECT_EQ(DecodeAll(plain).size(), 3U);
}

TEST_F(WorkerTest, UnusableKeyNeverSendsPlainFramesMarkedEncrypted) {
  CShareLinkState link;
  CCryptoStore crypto;  // no slot key
  crypto.SetState(CRYPTO_STATE_ON);
  CVideoEncode worker(&crypto, &link);
  const auto records = Run(worker, 320, 240, 2, [](int) {});
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace quorvex
