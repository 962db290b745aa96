// Figures for the video path at 1920x1080 BGRA, one thread: the colour
// conversion beside a plain memcpy of the same frame, x264 and OpenH264
// frames per second through our converter and encoders, and a comparison
// with ffmpeg at equal work: one x264 settings string given to libx264 on
// both sides, ffmpeg's scaler flags set explicitly, and libavcodec's libx264
// run in this process on the same frames in memory (so neither ffmpeg's
// start-up nor its reading of the raw file counts). The ffmpeg command is
// run too, for reference. Build it in a Release configuration without
// sanitizers:
//   bash media/bench/run-video-bench.sh [--frames N] [--loops N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
#include <x264.h>
}

#include "media/frame_data.h"
#include "media/video_convert.h"
#include "media/video_encoder.h"
#include "media/video_encoder_x264.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvex::CFrameData;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kFps = 25;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kW) * kH * 4;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::uint32_t Hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

void Put(std::uint8_t* frame, int x, int y, std::uint32_t bgra) { std::memcpy(frame + (static_cast<std::size_t>(y) * kW + x) * 4, &bgra, 4); }

// A desktop: a wallpaper gradient, two windows with title bars and lines
// of "text", a task bar; between frames a block of text scrolls by a line,
// a caret blinks and the pointer-sized block moves.
void DesktopFrame(std::uint8_t* f, int n) {
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) Put(f, x, y, 0xFF000000U | static_cast<std::uint32_t>(40 + y / 12) << 8 | static_cast<std::uint32_t>(90 + x / 20));
  }
  auto window = [&](int x0, int y0, int w, int h, int scroll) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) {
        std::uint32_t c = 0xFFF4F4F4U;
        if (y < y0 + 30) c = 0xFF2B579AU;
        const int row = (y - y0 - 40 + scroll) / 18;
        const int inRow = (y - y0 - 40 + scroll) % 18;
        if (y >= y0 + 40 && inRow >= 4 && inRow < 14 && x > x0 + 20 && x < x0 + w - 40) {
          // Glyph-like strokes: fixed per text row and column.
          const std::uint32_t glyph = Hash(static_cast<std::uint32_t>(row * 977 + (x - x0) / 9));
          if ((glyph & 7) != 0 && ((glyph >> (3 + (x - x0) % 9 + inRow % 5)) & 1) != 0) c = 0xFF202020U;
        }
        Put(f, x, y, c);
      }
    }
  };
  window(120, 80, 1100, 760, 0);
  window(900, 300, 860, 640, (n * 18) % 360);  // the scrolling one, on top
  for (int y = kH - 48; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) Put(f, x, y, 0xFF1E1E1EU);
  }
  if (n % 2 == 0) {
    for (int y = 400; y < 418; ++y) Put(f, 600, y, 0xFF000000U);
  }
  const int px = 300 + (n * 23) % 1200;
  const int py = 200 + (n * 11) % 600;
  for (int y = py; y < py + 20; ++y) {
    for (int x = px; x < px + 12; ++x) Put(f, x, y, 0xFFFFFFFFU);
  }
}

// Full motion: moving colour waves with fine grain, every pixel changing.
void MotionFrame(std::uint8_t* f, int n) {
  std::vector<float> sx(kW);
  std::vector<float> sy(kH);
  for (int x = 0; x < kW; ++x) sx[static_cast<std::size_t>(x)] = std::sin(static_cast<float>(x + n * 7) * 0.011F);
  for (int y = 0; y < kH; ++y) sy[static_cast<std::size_t>(y)] = std::cos(static_cast<float>(y - n * 5) * 0.017F);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float v = sx[static_cast<std::size_t>(x)] * sy[static_cast<std::size_t>(y)];
      const std::uint32_t grain = Hash(static_cast<std::uint32_t>((y * kW + x) ^ (n * 0x9E3779B9U))) & 15;
      const auto r = static_cast<std::uint32_t>(128.0F + 100.0F * v) + grain;
      const auto g = static_cast<std::uint32_t>(128.0F + 100.0F * sx[static_cast<std::size_t>((x + y) % kW)]) + grain;
      const auto b = static_cast<std::uint32_t>(128.0F - 100.0F * v) + grain;
      Put(f, x, y, 0xFF000000U | std::min(r, 255U) << 16 | std::min(g, 255U) << 8 | std::min(b, 255U));
    }
  }
}

struct Content {
  const char* name;
  std::vector<std::unique_ptr<CFrameData>> frames;  // as the capturer hands them over
};

Content MakeContent(const char* name, int count, void (*fill)(std::uint8_t*, int)) {
  Content c{name, {}};
  for (int i = 0; i < count; ++i) {
    auto f = std::make_unique<CFrameData>();
    if (f->Grow(static_cast<int>(kFrameBytes)) == 0) std::exit(1);
    fill(f->m_pData, i);
    f->m_nDataLen = static_cast<int>(kFrameBytes);
    f->m_nWidth = kW;
    f->m_nHeight = kH;
    c.frames.push_back(std::move(f));
  }
  return c;
}

// Copies of the frames whose rows start at the given offset from a 64-byte
// boundary; -1 keeps the capturer's own records.
struct Sources {
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<const std::uint8_t*> rows;
};
Sources MakeSources(const Content& c, int offset) {
  Sources s;
  for (const auto& f : c.frames) {
    if (offset < 0) {
      s.rows.push_back(f->m_pData);
      continue;
    }
    s.buffers.emplace_back(kFrameBytes + 128);
    auto base = reinterpret_cast<std::uintptr_t>(s.buffers.back().data());
    std::uint8_t* p = s.buffers.back().data() + ((64 - base % 64) % 64) + static_cast<std::size_t>(offset);
    std::memcpy(p, f->m_pData, kFrameBytes);
    s.rows.push_back(p);
  }
  return s;
}

// Milliseconds per frame of one conversion set-up over all frames, best of
// five rounds (the first warms the context).
double ConvertMs(const Sources& sources, int flags, int loops) {
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  quorvex::CVideoConverter planes;
  planes.Setup(kW, kH, kW, kH);
  const quorvex::YuvPicture& p = planes.Picture();
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    int n = 0;
    for (int l = 0; l < loops; ++l) {
      for (const std::uint8_t* src : sources.rows) {
        const std::uint8_t* const s[4] = {src, nullptr, nullptr, nullptr};
        const int ss[4] = {kW * 4, 0, 0, 0};
        std::uint8_t* const d[4] = {p.aPlanes[0], p.aPlanes[1], p.aPlanes[2], nullptr};
        const int ds[4] = {p.aStrides[0], p.aStrides[1], p.aStrides[2], 0};
        sws_scale(ctx, s, ss, 0, kH, d, ds);
        ++n;
      }
    }
    best = std::min(best, Seconds(t0, Clock::now()) * 1000.0 / n);
  }
  sws_freeContext(ctx);
  return best;
}

// Our encoder's settings as an x264 settings string, given to libx264 the
// same way on both sides of the equal-work comparison. x264's string has no
// key for the intra partitions, so those stay at x264's default on both
// sides (ours turns them off); ParityReport names every such difference.
std::string X264SettingsString() {
  return "threads=1:sync-lookahead=0:ref=1:keyint=2000:scenecut=0:bframes=0:b-adapt=0:no-deblock=1:no-cabac=1:"
         "partitions=none:no-8x8dct=1:weightp=0:no-weightb=1:me=dia:subme=0:no-mixed-refs=1:trellis=0:"
         "bitrate=" + std::to_string(quorvex::kX264BitrateKbps) + ":vbv-maxrate=" + std::to_string(quorvex::kX264VbvKbps) +
         ":vbv-bufsize=" + std::to_string(quorvex::kX264VbvKbps) +
         ":aq-mode=0:no-mbtree=1:rc-lookahead=0:repeat-headers=1:force-cfr=1:log=1";
}

// x264's defaults with the string applied, as libx264 in ffmpeg builds them.
bool ParamsFromString(x264_param_t* p, int fps) {
  x264_param_default(p);
  p->i_width = kW;
  p->i_height = kH;
  p->i_fps_num = static_cast<std::uint32_t>(fps);
  const std::string all = X264SettingsString();
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(at, end - at);
    const std::size_t eq = item.find('=');
    const std::string name = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "1" : item.substr(eq + 1);
    if (x264_param_parse(p, name.c_str(), value.c_str()) != 0) {
      std::fprintf(stderr, "x264 refuses %s\n", item.c_str());
      return false;
    }
    at = end + 1;
  }
  return true;
}

// Where the string's parameters differ from our encoder's.
void ParityReport() {
  x264_param_t ours;
  x264_param_t str;
  quorvex::FillX264Param(&ours, kW, kH, kFps);
  if (!ParamsFromString(&str, kFps)) return;
  int differences = 0;
  auto check = [&](const char* name, long long a, long long b) {
    if (a == b) return;
    ++differences;
    std::printf("         settings string differs: %s ours %lld, string %lld\n", name, a, b);
  };
  check("i_threads", ours.i_threads, str.i_threads);
  check("i_sync_lookahead", ours.i_sync_lookahead, str.i_sync_lookahead);
  check("i_frame_reference", ours.i_frame_reference, str.i_frame_reference);
  check("i_keyint_max", ours.i_keyint_max, str.i_keyint_max);
  check("i_scenecut_threshold", ours.i_scenecut_threshold, str.i_scenecut_threshold);
  check("i_bframe", ours.i_bframe, str.i_bframe);
  check("i_bframe_adaptive", ours.i_bframe_adaptive, str.i_bframe_adaptive);
  check("b_deblocking_filter", ours.b_deblocking_filter, str.b_deblocking_filter);
  check("b_cabac", ours.b_cabac, str.b_cabac);
  check("analyse.intra", ours.analyse.intra, str.analyse.intra);
  check("analyse.inter", ours.analyse.inter, str.analyse.inter);
  check("analyse.b_transform_8x8", ours.analyse.b_transform_8x8, str.analyse.b_transform_8x8);
  check("analyse.i_weighted_pred", ours.analyse.i_weighted_pred, str.analyse.i_weighted_pred);
  check("analyse.b_weighted_bipred", ours.analyse.b_weighted_bipred, str.analyse.b_weighted_bipred);
  check("analyse.i_me_method", ours.analyse.i_me_method, str.analyse.i_me_method);
  check("analyse.i_subpel_refine", ours.analyse.i_subpel_refine, str.analyse.i_subpel_refine);
  check("analyse.b_mixed_references", ours.analyse.b_mixed_references, str.analyse.b_mixed_references);
  check("analyse.i_trellis", ours.analyse.i_trellis, str.analyse.i_trellis);
  check("rc.i_rc_method", ours.rc.i_rc_method, str.rc.i_rc_method);
  check("rc.i_bitrate", ours.rc.i_bitrate, str.rc.i_bitrate);
  check("rc.i_vbv_max_bitrate", ours.rc.i_vbv_max_bitrate, str.rc.i_vbv_max_bitrate);
  check("rc.i_vbv_buffer_size", ours.rc.i_vbv_buffer_size, str.rc.i_vbv_buffer_size);
  check("rc.i_aq_mode", ours.rc.i_aq_mode, str.rc.i_aq_mode);
  check("rc.b_mb_tree", ours.rc.b_mb_tree, str.rc.b_mb_tree);
  check("rc.i_lookahead", ours.rc.i_lookahead, str.rc.i_lookahead);
  check("b_repeat_headers", ours.b_repeat_headers, str.b_repeat_headers);
  std::printf("         settings string: %d difference(s) from our encoder's parameters\n", differences);
}

// Our converter (libyuv at the same size) alone, milliseconds per frame,
// best of five rounds.
double ConvertOursMs(const Sources& sources, int loops) {
  quorvex::CVideoConverter converter;
  converter.Setup(kW, kH, kW, kH);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    int n = 0;
    for (int l = 0; l < loops; ++l) {
      for (const std::uint8_t* src : sources.rows) {
        converter.Convert(src, kW * 4);
        ++n;
      }
    }
    best = std::min(best, Seconds(t0, Clock::now()) * 1000.0 / n);
  }
  return best;
}

// memcpy of a frame and our conversion of it, alternating round by round so
// that a busy machine weighs on both alike; best round of each.
void CopyAndConvertMs(const Content& c, const Sources& sources, int loops, double* pCopyMs, double* pConvertMs) {
  std::vector<std::uint8_t> dst(kFrameBytes);
  quorvex::CVideoConverter converter;
  converter.Setup(kW, kH, kW, kH);
  *pCopyMs = 1e9;
  *pConvertMs = 1e9;
  for (int round = 0; round < 9; ++round) {
    auto t0 = Clock::now();
    int n = 0;
    for (int l = 0; l < loops; ++l) {
      for (const auto& f : c.frames) {
        std::memcpy(dst.data(), f->m_pData, kFrameBytes);
        ++n;
      }
    }
    *pCopyMs = std::min(*pCopyMs, Seconds(t0, Clock::now()) * 1000.0 / n);
    t0 = Clock::now();
    n = 0;
    for (int l = 0; l < loops; ++l) {
      for (const std::uint8_t* src : sources.rows) {
        converter.Convert(src, kW * 4);
        ++n;
      }
    }
    *pConvertMs = std::min(*pConvertMs, Seconds(t0, Clock::now()) * 1000.0 / n);
  }
  volatile std::uint8_t sink = dst[12345];
  (void)sink;
}

// Equal work, our side: the frames converted (our converter, or swscale with
// the given flags) and encoded by libx264 opened from the settings string.
double StringX264Fps(const Content& c, int loops, int swsFlags, double* pBitrateKbps) {
  x264_param_t param;
  if (!ParamsFromString(&param, kFps)) return -1;
  x264_t* enc = x264_encoder_open(&param);
  if (enc == nullptr) return -1;
  quorvex::CVideoConverter converter;
  converter.Setup(kW, kH, kW, kH);
  const quorvex::YuvPicture& p = converter.Picture();
  SwsContext* sws = swsFlags != 0 ? sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P, swsFlags,
                                                   nullptr, nullptr, nullptr)
                                  : nullptr;
  long long bytes = 0;
  int n = 0;
  CFrameData out;
  const auto t0 = Clock::now();
  for (int l = 0; l < loops; ++l) {
    for (const auto& f : c.frames) {
      if (sws != nullptr) {
        const std::uint8_t* const s[4] = {f->m_pData, nullptr, nullptr, nullptr};
        const int ss[4] = {kW * 4, 0, 0, 0};
        std::uint8_t* const d[4] = {p.aPlanes[0], p.aPlanes[1], p.aPlanes[2], nullptr};
        const int ds[4] = {p.aStrides[0], p.aStrides[1], p.aStrides[2], 0};
        sws_scale(sws, s, ss, 0, kH, d, ds);
      } else {
        converter.Convert(f->m_pData, kW * 4);
      }
      x264_picture_t in;
      x264_picture_init(&in);
      in.img.i_csp = X264_CSP_I420;
      in.img.i_plane = 3;
      for (int i = 0; i < 3; ++i) {
        in.img.plane[i] = p.aPlanes[i];
        in.img.i_stride[i] = p.aStrides[i];
      }
      in.i_pts = n;
      x264_picture_t pic;
      x264_nal_t* nals = nullptr;
      int count = 0;
      if (x264_encoder_encode(enc, &nals, &count, &in, &pic) > 0) {
        for (int i = 0; i < count; ++i) {
          out.Grow(nals[i].i_payload + 32);
          std::memcpy(out.m_pData, nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload));
          bytes += nals[i].i_payload;
        }
      }
      ++n;
    }
  }
  const double s = Seconds(t0, Clock::now());
  sws_freeContext(sws);
  x264_encoder_close(enc);
  *pBitrateKbps = static_cast<double>(bytes) * 8.0 / 1000.0 / (n / static_cast<double>(kFps));
  return n / s;
}

// Equal work, ffmpeg's side in this process: swscale with the given flags
// (what `-vf scale=flags=...` sets) into an AVFrame, then libavcodec's
// libx264 with the settings string as its x264-params, packets copied out.
double LibavcodecFps(const Content& c, int loops, int swsFlags, double* pBitrateKbps) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return -1;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, kFps};
  ctx->framerate = AVRational{kFps, 1};
  ctx->thread_count = 1;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "x264-params", X264SettingsString().c_str(), 0);
  const int rc = avcodec_open2(ctx, codec, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    avcodec_free_context(&ctx);
    return -1;
  }
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P, swsFlags, nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kW;
  frame->height = kH;
  av_frame_get_buffer(frame, 64);
  AVPacket* pkt = av_packet_alloc();
  CFrameData out;
  long long bytes = 0;
  int n = 0;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.Grow(pkt->size + 32);
      std::memcpy(out.m_pData, pkt->data, static_cast<std::size_t>(pkt->size));
      bytes += pkt->size;
      av_packet_unref(pkt);
    }
  };
  const auto t0 = Clock::now();
  for (int l = 0; l < loops; ++l) {
    for (const auto& f : c.frames) {
      av_frame_make_writable(frame);
      const std::uint8_t* const s[4] = {f->m_pData, nullptr, nullptr, nullptr};
      const int ss[4] = {kW * 4, 0, 0, 0};
      sws_scale(sws, s, ss, 0, kH, frame->data, frame->linesize);
      frame->pts = n;
      avcodec_send_frame(ctx, frame);
      drain();
      ++n;
    }
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  const double s = Seconds(t0, Clock::now());
  av_packet_free(&pkt);
  av_frame_free(&frame);
  sws_freeContext(sws);
  avcodec_free_context(&ctx);
  *pBitrateKbps = static_cast<double>(bytes) * 8.0 / 1000.0 / (n / static_cast<double>(kFps));
  return n / s;
}

// Our pipeline on one thread: convert, encode, copy each record into a
// queue-sized frame record, as the encode worker does. Frames per second.
double PipelineFps(const Content& c, bool x264, int loops, double* pBitrateKbps) {
  quorvex::CVideoConverter converter;
  converter.Setup(kW, kH, kW, kH);
  auto encoder = x264 ? quorvex::CreateX264Encoder() : quorvex::CreateOpenH264Encoder();
  if (!encoder->Open(kW, kH, kFps, x264 ? 0 : 1)) {
    std::fprintf(stderr, "encoder did not open\n");
    std::exit(1);
  }
  CFrameData out;
  std::vector<quorvex::EncodedRecord> records;
  long long bytes = 0;
  int n = 0;
  const auto t0 = Clock::now();
  for (int l = 0; l < loops; ++l) {
    for (const auto& f : c.frames) {
      converter.Convert(f->m_pData, f->m_nWidth * 4);
      encoder->Encode(converter.Picture(), n == 0, &records);
      for (const auto& r : records) {
        out.Grow(r.nSize + 32);
        std::memcpy(out.m_pData, r.pData, static_cast<std::size_t>(r.nSize));
        out.m_nDataLen = r.nSize;
        bytes += r.nSize;
      }
      ++n;
    }
  }
  const double s = Seconds(t0, Clock::now());
  *pBitrateKbps = static_cast<double>(bytes) * 8.0 / 1000.0 / (n / static_cast<double>(kFps));
  return n / s;
}

// The same raw frames through the `ffmpeg` command with the same settings
// string, its scaler given the flags explicitly (a bare -sws_flags does not
// reach the scaler ffmpeg inserts by itself); frames per second over the
// whole command, start-up and the reading of the raw file included.
double FfmpegFps(const Content& c, int loops, double* pBitrateKbps) {
  char path[] = "/dev/shm/qv_video_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  for (const auto& f : c.frames) {
    if (write(fd, f->m_pData, kFrameBytes) != static_cast<ssize_t>(kFrameBytes)) {
      close(fd);
      unlink(path);
      return -1;
    }
  }
  close(fd);
  const std::string out = std::string(path) + ".h264";
  const std::string params = X264SettingsString();
  const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 -filter_threads 1 "
                              "-f rawvideo -pix_fmt bgra -s " + std::to_string(kW) + "x" + std::to_string(kH) +
                              " -r " + std::to_string(kFps) + " -stream_loop " + std::to_string(loops - 1) + " -i " + path +
                              " -vf scale=flags=neighbor,format=yuv420p -c:v libx264 -threads 1 -x264-params " + params +
                              " -f h264 " + out;
  const auto t0 = Clock::now();
  const int rc = std::system(command.c_str());
  const double s = Seconds(t0, Clock::now());
  FILE* file = std::fopen(out.c_str(), "rb");
  long size = 0;
  if (file != nullptr) {
    std::fseek(file, 0, SEEK_END);
    size = std::ftell(file);
    std::fclose(file);
  }
  unlink(path);
  unlink(out.c_str());
  if (rc != 0) return -1;
  const int n = static_cast<int>(c.frames.size()) * loops;
  *pBitrateKbps = static_cast<double>(size) * 8.0 / 1000.0 / (n / static_cast<double>(kFps));
  return n / s;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 40;
  int loops = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--loops") == 0) loops = std::max(1, std::atoi(argv[i + 1]));
  }
  std::printf("video path, %dx%d BGRA, one thread, %d frames x %d loops per figure\n", kW, kH, frames, loops);
  std::fflush(stdout);
  Content contents[] = {MakeContent("desktop", frames, DesktopFrame), MakeContent("motion", frames, MotionFrame)};
  std::printf("x264 settings string (both sides of the equal-work lines): %s\n", X264SettingsString().c_str());
  ParityReport();
  std::fflush(stdout);
  for (const Content& c : contents) {
    const Sources own = MakeSources(c, -1);
    double copy = 0;
    double conv = 0;
    CopyAndConvertMs(c, own, loops, &copy, &conv);
    std::printf("%-8s memcpy of one frame                 %7.3f ms\n", c.name, copy);
    std::printf("%-8s conversion, libyuv (ours)            %7.3f ms  = %.2f x memcpy (goal <= 1.3)\n", c.name, conv,
                conv / copy);
    const double point = ConvertMs(own, SWS_POINT, loops);
    std::printf("%-8s conversion, swscale SWS_POINT        %7.3f ms  = %.2f x memcpy, ours = %.2f of it\n", c.name, point,
                point / copy, conv / point);
    std::printf("%-8s conversion, swscale SWS_FAST_BILINEAR %6.3f ms\n", c.name, ConvertMs(own, SWS_FAST_BILINEAR, loops));
    std::printf("%-8s conversion, swscale SWS_BICUBIC      %7.3f ms\n", c.name, ConvertMs(own, SWS_BICUBIC, loops));
    {
      const Sources aligned = MakeSources(c, 0);
      std::printf("%-8s conversion (ours), source aligned    %7.3f ms\n", c.name, ConvertOursMs(aligned, loops));
    }
    {
      const Sources shifted = MakeSources(c, 4);
      std::printf("%-8s conversion (ours), source off by 4   %7.3f ms\n", c.name, ConvertOursMs(shifted, loops));
    }
    std::fflush(stdout);
    double kbpsX = 0;
    double kbpsO = 0;
    const double x264 = PipelineFps(c, true, loops, &kbpsX);
    std::printf("%-8s x264, our encoder (convert+encode+copy) %6.1f fps  %6.0f kbit/s\n", c.name, x264, kbpsX);
    std::fflush(stdout);
    const double openh264 = PipelineFps(c, false, loops, &kbpsO);
    std::printf("%-8s OpenH264 q1 (convert+encode+copy)   %7.1f fps  %6.0f kbit/s\n", c.name, openh264, kbpsO);
    std::fflush(stdout);

    // Equal work: the same libx264 settings, the same frames in memory, one
    // thread, the output copied once; only the conversion differs between
    // the first two lines and the third (ffmpeg's scaler with our flags).
    double kbpsS = 0;
    double kbpsP = 0;
    double kbpsL = 0;
    // Three rounds, the three runs taking turns; the best of each.
    double stringYuv = 0;
    double stringPoint = 0;
    double lavc = 0;
    for (int round = 0; round < 3; ++round) {
      stringYuv = std::max(stringYuv, StringX264Fps(c, loops, 0, &kbpsS));
      stringPoint = std::max(stringPoint, StringX264Fps(c, loops, SWS_POINT, &kbpsP));
      lavc = std::max(lavc, LibavcodecFps(c, loops, SWS_POINT, &kbpsL));
    }
    std::printf("%-8s equal work: libyuv + libx264           %7.1f fps  %6.0f kbit/s\n", c.name, stringYuv, kbpsS);
    std::printf("%-8s equal work: swscale point + libx264    %7.1f fps  %6.0f kbit/s\n", c.name, stringPoint, kbpsP);
    if (lavc > 0) {
      std::printf("%-8s equal work: libavcodec libx264 (in process, swscale point) %6.1f fps  %6.0f kbit/s\n", c.name,
                  lavc, kbpsL);
      std::printf("%-8s equal work ratio, same conversion (ours/ffmpeg's) %7.3f\n", c.name, stringPoint / lavc);
      std::printf("%-8s equal work ratio, our conversion (ours/ffmpeg's)  %7.3f\n", c.name, stringYuv / lavc);
    } else {
      std::printf("%-8s libavcodec libx264                    failed\n", c.name);
    }
    std::fflush(stdout);
    double kbpsF = 0;
    const double ffmpeg = FfmpegFps(c, loops, &kbpsF);
    if (ffmpeg <= 0) {
      std::printf("%-8s ffmpeg command                       failed\n", c.name);
      continue;
    }
    std::printf("%-8s ffmpeg command (start-up and file reading included) %6.1f fps  %6.0f kbit/s\n", c.name, ffmpeg,
                kbpsF);
    std::fflush(stdout);
  }
  return 0;
}
