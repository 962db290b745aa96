// The scaled conversion's picture quality, judged against swscale's bicubic
// scaler: on screens above 1080p, on a desktop and on full motion, our
// pictures must come at least as close to it as swscale's fast bilinear
// output, the scaler this converter replaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "media/bench/bench_pictures.h"
#include "media/bench/bench_quality.h"
#include "media/video_convert.h"
#include "media/video_geometry.h"

namespace quorvex {
namespace {

// Per screen size, the mean PSNR of the desktop and the motion picture (as
// a video's PSNR is the mean of its pictures'); each picture's own figures
// are printed for the record.
TEST(VideoConverterQuality, ScaledPicturesAtLeastAsCloseToBicubicAsFastBilinear) {
  struct Screen {
    int width, height;
  };
  struct Content {
    const char* name;
    void (*draw)(std::uint8_t*, int, int, int);
  };
  const Screen screens[] = {{2560, 1440}, {3840, 2160}};
  const Content contents[] = {{"desktop", bench::DesktopPicture}, {"motion", bench::MotionPicture}};
  for (const Screen& s : screens) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    const PictureSize dst = FitEncodeSize(s.width, s.height);
    double ours = 0;
    double fastBilinear = 0;
    for (const Content& c : contents) {
      std::vector<std::uint8_t> bgra(static_cast<std::size_t>(s.width) * s.height * 4);
      c.draw(bgra.data(), s.width, s.height, 3);
      const bench::I420Image reference =
          bench::SwscaleToI420(bgra.data(), s.width, s.height, dst.width, dst.height, SWS_BICUBIC);
      ASSERT_EQ(reference.width, dst.width);
      CVideoConverter converter;
      ASSERT_TRUE(converter.Setup(s.width, s.height, dst.width, dst.height));
      ASSERT_TRUE(converter.Convert(bgra.data(), s.width * 4));
      const double o = bench::Psnr(bench::CopyPicture(converter.Picture()), reference);
      const double f = bench::Psnr(
          bench::SwscaleToI420(bgra.data(), s.width, s.height, dst.width, dst.height, SWS_FAST_BILINEAR), reference);
      std::printf("%dx%d -> %dx%d %-8s PSNR against bicubic: ours %.2f dB, fast bilinear %.2f dB\n", s.width,
                  s.height, dst.width, dst.height, c.name, o, f);
      ours += o / 2;
      fastBilinear += f / 2;
    }
    EXPECT_GE(ours, fastBilinear);
  }
}

}  // namespace
}  // namespace quorvex
