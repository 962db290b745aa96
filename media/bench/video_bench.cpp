// Figures for the video path, one thread, at screens of 720p, 1080p, 1440p
// and 2160p (every screen above 1080p is encoded at 1080p), on a desktop
// and on full motion:
//  - the conversion alone (our converter, beside a memcpy of the frame and,
//    where the picture is scaled, swscale's fast bilinear scaler that it
//    replaced, the other libyuv order, scaling in BGRA first, and libyuv's
//    conversion then scaling over the whole picture at once), with each
//    scaled picture's PSNR against swscale's bicubic output;
//  - the encoder alone, equal work: the project's x264 encoder through its
//    own code against libavcodec's libx264 opened with preset=ultrafast and
//    the same parameters, fed the same converted pictures from the same
//    memory, each stream copied out once, the two streams checked
//    bit-identical; OpenH264 through our code beside them;
//  - the per-frame cost (conversion and encoder) at each size relative to
//    1080p.
// Every figure is the median over rounds in which the contenders take turns,
// so a busy machine weighs on all alike, in the thread's CPU time. Build it
// in a Release configuration without sanitizers and pin it to one core:
//   bash media/bench/run-video-bench.sh [--frames N] [--loops N] [--rounds N]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <x264.h>
}

#include "core/frame_data.h"
#include "media/bench/bench_pictures.h"
#include "media/bench/bench_quality.h"
#include "media/video_convert.h"
#include "media/video_encoder.h"
#include "media/video_encoder_x264.h"
#include "media/video_geometry.h"

namespace {

using quorvex::CFrameData;
using quorvex::PictureSize;
using quorvex::YuvPicture;

constexpr int kFps = 25;

// The thread's own CPU time: on a shared machine wall time would also count
// the turns other programs take on this core.
struct CpuClock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
  }
};
using Clock = CpuClock;

double MsSince(double t0) { return Clock::now() - t0; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Screen {
  int width;
  int height;
};

struct Content {
  const char* name;
  void (*draw)(std::uint8_t*, int, int, int);
};

// The captured frames of one screen, as the capturer hands them over.
std::vector<std::unique_ptr<CFrameData>> MakeFrames(const Screen& s, const Content& c, int count) {
  std::vector<std::unique_ptr<CFrameData>> frames;
  const int bytes = s.width * s.height * 4;
  for (int i = 0; i < count; ++i) {
    auto f = std::make_unique<CFrameData>();
    if (f->Grow(bytes) == 0) std::exit(1);
    c.draw(f->m_pData, s.width, s.height, i);
    f->m_nDataLen = bytes;
    f->m_nWidth = s.width;
    f->m_nHeight = s.height;
    frames.push_back(std::move(f));
  }
  return frames;
}

// The x264 parameters that libavcodec's preset=ultrafast leaves different
// from ours: x264's own settings string, given as x264-params.
std::string UltrafastExtras() {
  return "threads=1:sync-lookahead=0:keyint=2000:bitrate=" + std::to_string(quorvex::kX264BitrateKbps) +
         ":vbv-maxrate=" + std::to_string(quorvex::kX264VbvKbps) +
         ":vbv-bufsize=" + std::to_string(quorvex::kX264VbvKbps) + ":repeat-headers=1:force-cfr=1";
}

// The converted pictures both encoders take, in libavcodec's reference-
// counted frames, so that libavcodec takes them without a copy and ours
// reads the very same memory.
struct EncoderInput {
  std::vector<AVFrame*> frames;
  ~EncoderInput() {
    for (AVFrame* f : frames) av_frame_free(&f);
  }
};

void FillEncoderInput(const std::vector<std::unique_ptr<CFrameData>>& raw, PictureSize dst, EncoderInput* in) {
  quorvex::CVideoConverter converter;
  converter.Setup(raw[0]->m_nWidth, raw[0]->m_nHeight, dst.width, dst.height);
  for (const auto& f : raw) {
    converter.Convert(f->m_pData, f->m_nWidth * 4);
    const YuvPicture& p = converter.Picture();
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = dst.width;
    frame->height = dst.height;
    if (av_frame_get_buffer(frame, 64) < 0) std::exit(1);
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 ? dst.height : dst.height / 2;
      const int bytes = plane == 0 ? dst.width : dst.width / 2;
      for (int row = 0; row < rows; ++row) {
        std::memcpy(frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane],
                    p.aPlanes[plane] + static_cast<std::ptrdiff_t>(row) * p.aStrides[plane], static_cast<std::size_t>(bytes));
      }
    }
    in->frames.push_back(frame);
  }
}

YuvPicture View(const AVFrame* f) {
  YuvPicture p;
  for (int i = 0; i < 3; ++i) {
    p.aPlanes[i] = f->data[i];
    p.aStrides[i] = f->linesize[i];
  }
  p.nWidth = f->width;
  p.nHeight = f->height;
  return p;
}

// One encoder run over the pictures, `loops` times: milliseconds per
// picture, and the stream when asked for. The encoder is opened before the
// clock starts.
double OursMs(bool x264, const EncoderInput& in, int loops, std::vector<std::uint8_t>* pStream) {
  auto encoder = x264 ? quorvex::CreateX264Encoder() : quorvex::CreateOpenH264Encoder();
  const AVFrame* first = in.frames[0];
  if (!encoder->Open(first->width, first->height, kFps, x264 ? 0 : 1)) {
    std::fprintf(stderr, "our encoder did not open\n");
    std::exit(1);
  }
  CFrameData out;
  std::vector<quorvex::EncodedRecord> records;
  int n = 0;
  const auto t0 = Clock::now();
  for (int l = 0; l < loops; ++l) {
    for (const AVFrame* f : in.frames) {
      encoder->Encode(View(f), false, &records);
      // As the encode worker: each record into an output frame record.
      for (const auto& r : records) {
        out.Grow(r.nSize + 32);
        std::memcpy(out.m_pData, r.pData, static_cast<std::size_t>(r.nSize));
        out.m_nDataLen = r.nSize;
        if (pStream != nullptr) pStream->insert(pStream->end(), r.pData, r.pData + r.nSize);
      }
      ++n;
    }
  }
  return MsSince(t0) / n;
}

double LibavcodecMs(const EncoderInput& in, int loops, std::vector<std::uint8_t>* pStream) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return -1;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = in.frames[0]->width;
  ctx->height = in.frames[0]->height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, kFps};
  ctx->framerate = AVRational{kFps, 1};
  ctx->thread_count = 1;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", "ultrafast", 0);
  av_dict_set(&opts, "x264-params", UltrafastExtras().c_str(), 0);
  const int rc = avcodec_open2(ctx, codec, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    avcodec_free_context(&ctx);
    return -1;
  }
  AVPacket* pkt = av_packet_alloc();
  CFrameData out;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.Grow(pkt->size + 32);
      std::memcpy(out.m_pData, pkt->data, static_cast<std::size_t>(pkt->size));
      out.m_nDataLen = pkt->size;
      if (pStream != nullptr) pStream->insert(pStream->end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  int n = 0;
  const auto t0 = Clock::now();
  for (int l = 0; l < loops; ++l) {
    for (AVFrame* f : in.frames) {
      f->pts = n;
      avcodec_send_frame(ctx, f);
      drain();
      ++n;
    }
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  const double ms = MsSince(t0) / n;
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return ms;
}

// Where two streams first differ, or -1 when they are identical.
long long FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<long long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long long>(common);
}

// A contender of the conversion: milliseconds per frame over the frames.
using ConvertRun = std::function<void(const std::uint8_t* bgra)>;

struct SizeFigures {
  double convertMs = 0;
  double encodeMs = 0;
  // False when the two encoders' streams differ: then they did not do the
  // same work, and the comparison means nothing.
  bool equalWork = true;
};

SizeFigures RunScreen(const Screen& s, const Content& c, int count, int loops, int rounds) {
  const PictureSize dst = quorvex::FitEncodeSize(s.width, s.height);
  const bool scaled = dst.width != s.width || dst.height != s.height;
  const auto raw = MakeFrames(s, c, count);
  const std::size_t frameBytes = static_cast<std::size_t>(s.width) * s.height * 4;
  std::printf("%dx%d %s -> %dx%d, %d pictures x %d loops, %d rounds\n", s.width, s.height, c.name, dst.width,
              dst.height, count, loops, rounds);

  // The conversion's contenders, each set up before the clock starts.
  quorvex::CVideoConverter ours;
  ours.Setup(s.width, s.height, dst.width, dst.height);
  std::vector<std::uint8_t> copy(frameBytes);
  SwsContext* fast = scaled ? sws_getContext(s.width, s.height, AV_PIX_FMT_BGRA, dst.width, dst.height,
                                             AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr)
                            : nullptr;
  quorvex::bench::I420Image fastOut(dst.width, dst.height);
  std::vector<std::uint8_t> argbSmall(static_cast<std::size_t>(dst.width) * dst.height * 4);
  quorvex::bench::I420Image argbFirstOut(dst.width, dst.height);
  quorvex::bench::I420Image wholeOut(scaled ? s.width : 2, scaled ? s.height : 2);
  quorvex::bench::I420Image wholeScaled(dst.width, dst.height);
  struct Contender {
    const char* name;
    ConvertRun run;
    std::vector<double> ms;
  };
  std::vector<Contender> contenders;
  contenders.push_back({"memcpy of the frame", [&](const std::uint8_t* p) { std::memcpy(copy.data(), p, frameBytes); }, {}});
  // Where AVX2 is present a halved picture goes through in one pass, every
  // other one through libyuv.
  contenders.push_back({"conversion, ours", [&](const std::uint8_t* p) { ours.Convert(p, s.width * 4); }, {}});
  if (scaled) {
    contenders.push_back({"conversion, swscale fast bilinear (before)",
                          [&](const std::uint8_t* p) {
                            const std::uint8_t* const src[4] = {p, nullptr, nullptr, nullptr};
                            const int ss[4] = {s.width * 4, 0, 0, 0};
                            std::uint8_t* const d[4] = {fastOut.planes[0].data(), fastOut.planes[1].data(),
                                                        fastOut.planes[2].data(), nullptr};
                            const int ds[4] = {fastOut.Stride(0), fastOut.Stride(1), fastOut.Stride(2), 0};
                            sws_scale(fast, src, ss, 0, s.height, d, ds);
                          },
                          {}});
    contenders.push_back({"conversion, libyuv scaling BGRA first",
                          [&](const std::uint8_t* p) {
                            libyuv::ARGBScale(p, s.width * 4, s.width, s.height, argbSmall.data(), dst.width * 4,
                                              dst.width, dst.height, libyuv::kFilterBox);
                            libyuv::ARGBToI420(argbSmall.data(), dst.width * 4, argbFirstOut.planes[0].data(),
                                               argbFirstOut.Stride(0), argbFirstOut.planes[1].data(),
                                               argbFirstOut.Stride(1), argbFirstOut.planes[2].data(),
                                               argbFirstOut.Stride(2), dst.width, dst.height);
                          },
                          {}});
    // Ours without the bands and the one-pass halving: the whole picture
    // converted, then scaled (the same picture to the last sample where
    // ours goes in bands).
    contenders.push_back({"conversion, whole picture, then scaling",
                          [&](const std::uint8_t* p) {
                            libyuv::ARGBToI420(p, s.width * 4, wholeOut.planes[0].data(), wholeOut.Stride(0),
                                               wholeOut.planes[1].data(), wholeOut.Stride(1),
                                               wholeOut.planes[2].data(), wholeOut.Stride(2), s.width, s.height);
                            libyuv::I420Scale(wholeOut.planes[0].data(), wholeOut.Stride(0), wholeOut.planes[1].data(),
                                              wholeOut.Stride(1), wholeOut.planes[2].data(), wholeOut.Stride(2),
                                              s.width, s.height, wholeScaled.planes[0].data(), wholeScaled.Stride(0),
                                              wholeScaled.planes[1].data(), wholeScaled.Stride(1),
                                              wholeScaled.planes[2].data(), wholeScaled.Stride(2), dst.width,
                                              dst.height, libyuv::kFilterBox);
                          },
                          {}});
  }

  EncoderInput input;
  FillEncoderInput(raw, dst, &input);
  std::vector<double> oursX264, lavc, openh264;
  std::vector<std::uint8_t> streamOurs, streamLavc;
  for (int round = 0; round < rounds; ++round) {
    // Turns: forwards in even rounds, backwards in odd ones.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& ct = contenders[round % 2 == 0 ? k : contenders.size() - 1 - k];
      const auto t0 = Clock::now();
      for (int l = 0; l < loops; ++l) {
        for (const auto& f : raw) ct.run(f->m_pData);
      }
      ct.ms.push_back(MsSince(t0) / (loops * count));
    }
    const bool keep = round == 0;
    if (round % 2 == 0) {
      oursX264.push_back(OursMs(true, input, loops, keep ? &streamOurs : nullptr));
      lavc.push_back(LibavcodecMs(input, loops, keep ? &streamLavc : nullptr));
    } else {
      lavc.push_back(LibavcodecMs(input, loops, nullptr));
      oursX264.push_back(OursMs(true, input, loops, nullptr));
    }
    openh264.push_back(OursMs(false, input, loops, nullptr));
  }

  const double copyMs = Median(contenders[0].ms);
  for (const Contender& ct : contenders) {
    const double ms = Median(ct.ms);
    std::printf("  %-44s %7.3f ms  %5.2f x memcpy\n", ct.name, ms, ms / copyMs);
  }
  if (scaled) {
    // Quality of each scaled picture against swscale's bicubic output, on a
    // picture of the set.
    const std::uint8_t* p = raw[std::min<std::size_t>(3, raw.size() - 1)]->m_pData;
    const auto reference =
        quorvex::bench::SwscaleToI420(p, s.width, s.height, dst.width, dst.height, SWS_BICUBIC);
    contenders[1].run(p);
    contenders[2].run(p);
    contenders[3].run(p);
    std::printf("  PSNR against swscale bicubic: ours %.2f dB, fast bilinear (before) %.2f dB, BGRA first %.2f dB\n",
                quorvex::bench::Psnr(quorvex::bench::CopyPicture(ours.Picture()), reference),
                quorvex::bench::Psnr(fastOut, reference), quorvex::bench::Psnr(argbFirstOut, reference));
  }
  const double x264Ms = Median(oursX264);
  const double lavcMs = Median(lavc);
  const long long diff = FirstDifference(streamOurs, streamLavc);
  std::printf("  %-44s %7.3f ms\n", "encoder, ours (x264 through our code)", x264Ms);
  if (lavcMs > 0) {
    std::printf("  %-44s %7.3f ms  ours / libavcodec = %.3f\n", "encoder, libavcodec libx264 ultrafast + ours", lavcMs,
                x264Ms / lavcMs);
    if (diff < 0) {
      std::printf("  streams bit-identical (%zu bytes)\n", streamOurs.size());
    } else {
      std::printf("  STREAMS DIFFER at byte %lld (ours %zu bytes, libavcodec %zu bytes)\n", diff, streamOurs.size(),
                  streamLavc.size());
    }
  } else {
    std::printf("  libavcodec libx264 did not open\n");
  }
  std::printf("  %-44s %7.3f ms\n", "encoder, ours (OpenH264 quality 1)", Median(openh264));
  std::printf("  %-44s %7.3f ms  (%.1f pictures/s on one core)\n", "per frame, conversion + x264 (ours)",
              Median(contenders[1].ms) + x264Ms, 1000.0 / (Median(contenders[1].ms) + x264Ms));
  std::fflush(stdout);
  if (fast != nullptr) sws_freeContext(fast);
  return SizeFigures{Median(contenders[1].ms), x264Ms, lavcMs > 0 && diff < 0};
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 12;
  int loops = 2;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(4, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--loops") == 0) loops = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  av_log_set_level(AV_LOG_ERROR);
  std::printf("video path, one thread, milliseconds of the thread's CPU time per frame; load average at the start: %s\n",
              LoadAverage().c_str());
  std::printf("libavcodec: preset=ultrafast, x264-params=%s\n", UltrafastExtras().c_str());
  std::fflush(stdout);
  const Screen screens[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  const Content contents[] = {{"desktop", quorvex::bench::DesktopPicture}, {"motion", quorvex::bench::MotionPicture}};
  bool equalWork = true;
  for (const Content& c : contents) {
    SizeFigures figures[4];
    for (int i = 0; i < 4; ++i) {
      figures[i] = RunScreen(screens[i], c, frames, loops, rounds);
      equalWork = equalWork && figures[i].equalWork;
    }
    const double base = figures[1].convertMs + figures[1].encodeMs;
    // Above 1080p the encoder takes a 1080p picture too, but not the same
    // one: the screen's finer detail survives the scaling in part. The last
    // column holds the encoder at its 1080p figure, so that it shows what
    // the size itself costs.
    std::printf("%s, per-frame cost relative to 1080p (conversion + encoder, medians):\n", c.name);
    for (int i = 0; i < 4; ++i) {
      const double total = figures[i].convertMs + figures[i].encodeMs;
      const double sameEncoder = figures[i].convertMs + (i >= 1 ? figures[1].encodeMs : figures[i].encodeMs);
      std::printf("  %4dx%-4d  conversion %6.3f ms  encoder %6.3f ms  total %6.3f ms  = %.2f x 1080p"
                  "  (with the 1080p encoder figure: %.2f x)%s\n",
                  screens[i].width, screens[i].height, figures[i].convertMs, figures[i].encodeMs, total, total / base,
                  sameEncoder / base, i == 3 ? "  goal <= 1.3" : i == 2 ? "  goal <= 1.15" : "");
    }
    std::fflush(stdout);
  }
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  if (!equalWork) {
    // The encoder comparison rests on equal streams: a difference (or no
    // libavcodec to compare with) fails the run.
    std::printf("FAILED: the encoders' streams were not bit-identical at every size\n");
    return 1;
  }
  return 0;
}
