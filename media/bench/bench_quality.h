// Picture quality for the benchmark and the converter's quality test: a
// reference conversion through swscale (native builds only) and PSNR
// between two 4:2:0 pictures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/video_encoder.h"

namespace quorvex::bench {

// A 4:2:0 picture with rows packed tight, so pictures compare sample by sample.
struct I420Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> planes[3];

  I420Image(int w, int h) : width(w), height(h) {
    planes[0].resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    planes[1].resize(static_cast<std::size_t>(w / 2) * static_cast<std::size_t>(h / 2));
    planes[2].resize(planes[1].size());
  }
  int Stride(int plane) const { return plane == 0 ? width : width / 2; }
};

// BGRA (rows width * 4 bytes apart) to I420 of the given size through
// swscale with the given flags; an empty picture when swscale refuses.
inline I420Image SwscaleToI420(const std::uint8_t* bgra, int srcW, int srcH, int dstW, int dstH, int flags) {
  I420Image out(dstW, dstH);
  SwsContext* sws =
      sws_getContext(srcW, srcH, AV_PIX_FMT_BGRA, dstW, dstH, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  if (sws == nullptr) return I420Image(0, 0);
  const std::uint8_t* const src[4] = {bgra, nullptr, nullptr, nullptr};
  const int srcStride[4] = {srcW * 4, 0, 0, 0};
  std::uint8_t* const dst[4] = {out.planes[0].data(), out.planes[1].data(), out.planes[2].data(), nullptr};
  const int dstStride[4] = {out.Stride(0), out.Stride(1), out.Stride(2), 0};
  sws_scale(sws, src, srcStride, 0, srcH, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

inline I420Image CopyPicture(const YuvPicture& p) {
  I420Image out(p.nWidth, p.nHeight);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? p.nHeight : p.nHeight / 2;
    for (int row = 0; row < rows; ++row) {
      std::copy_n(p.aPlanes[plane] + static_cast<std::ptrdiff_t>(row) * p.aStrides[plane], out.Stride(plane),
                  out.planes[plane].begin() + static_cast<std::ptrdiff_t>(row) * out.Stride(plane));
    }
  }
  return out;
}

// PSNR over the three planes together, in dB; 99 for equal pictures, 0 for
// pictures of different sizes.
inline double Psnr(const I420Image& a, const I420Image& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  double squares = 0;
  std::size_t samples = 0;
  for (int plane = 0; plane < 3; ++plane) {
    for (std::size_t i = 0; i < a.planes[plane].size(); ++i) {
      const double d = static_cast<double>(a.planes[plane][i]) - static_cast<double>(b.planes[plane][i]);
      squares += d * d;
    }
    samples += a.planes[plane].size();
  }
  if (samples == 0) return 0;
  const double mse = squares / static_cast<double>(samples);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace quorvex::bench
