// BGRA to I420 at exactly half the size in one pass over the source: each
// luma sample from the average of a 2x2 block of pixels, each chroma sample
// from the average of a 4x4 block, BT.601 limited range (Y = (66 R + 129 G
// + 25 B) / 256 + 16, U = (-38 R - 74 G + 112 B) / 256 + 128, V = (112 R -
// 94 G - 18 B) / 256 + 128), rounded to nearest once. Reading the source
// once is what a 2160p screen costs; converting at full size and scaling
// the planes afterwards costs about twice that. Only CPUs with AVX2 take
// this road: without vector code it would be slower than libyuv's.
#pragma once

#include <cstdint>

#include "media/video_encoder.h"

namespace quorvex {

// True when this CPU runs HalveBgraToI420 (checked once).
bool CanHalveInOnePass();

// nSrcWidth x nSrcHeight BGRA (both multiples of 4; rows nSrcStride bytes
// apart) into the planes of `to`, which hold nSrcWidth / 2 x nSrcHeight / 2.
// Only where CanHalveInOnePass() is true.
void HalveBgraToI420(const std::uint8_t* pBgra, int nSrcStride, int nSrcWidth, int nSrcHeight, const YuvPicture& to);

}  // namespace quorvex
