// The x264 parameters the encoder opens with, for whoever must compare
// against them (the benchmark). Include x264.h before using the result.
#pragma once

struct x264_param_t;

namespace quorvex {

// x264's defaults with our low-latency, single-threaded settings on top.
void FillX264Param(x264_param_t* p, int nWidth, int nHeight, int nFrameRate);

}  // namespace quorvex
