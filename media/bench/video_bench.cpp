// Figures for the video path at 1920x1080 BGRA, one thread: the colour
// conversion beside a plain memcpy of the same frame, x264 and OpenH264
// frames per second through our converter and encoders, and the same raw
// frames encoded by the ffmpeg command (libx264, the same settings) in the
// same run. Build it in a Release configuration without sanitizers:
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
#include <libswscale/swscale.h>
}

#include "media/frame_data.h"
#include "media/video_convert.h"
#include "media/video_encoder.h"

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

double MemcpyMs(const Content& c, int loops) {
  std::vector<std::uint8_t> dst(kFrameBytes);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    int n = 0;
    for (int l = 0; l < loops; ++l) {
      for (const auto& f : c.frames) {
        std::memcpy(dst.data(), f->m_pData, kFrameBytes);
        ++n;
      }
    }
    best = std::min(best, Seconds(t0, Clock::now()) * 1000.0 / n);
  }
  volatile std::uint8_t sink = dst[12345];
  (void)sink;
  return best;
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

// The same raw frames through `ffmpeg` with libx264 at our settings; frames
// per second over the whole run of the command.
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
  const std::string params =
      "threads=1:sync-lookahead=0:ref=1:keyint=2000:scenecut=0:bframes=0:b-adapt=0:no-deblock=1:no-cabac=1:"
      "partitions=none:no-8x8dct=1:weightp=0:no-weightb=1:me=dia:subme=0:no-mixed-refs=1:trellis=0:"
      "bitrate=" + std::to_string(quorvex::kX264BitrateKbps) + ":vbv-maxrate=" + std::to_string(quorvex::kX264VbvKbps) +
      ":vbv-bufsize=" + std::to_string(quorvex::kX264VbvKbps) + ":aq-mode=0:no-mbtree=1:rc-lookahead=0:repeat-headers=1";
  const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 -filter_threads 1 "
                              "-f rawvideo -pix_fmt bgra -s " + std::to_string(kW) + "x" + std::to_string(kH) +
                              " -r " + std::to_string(kFps) + " -stream_loop " + std::to_string(loops - 1) + " -i " + path +
                              " -sws_flags neighbor -pix_fmt yuv420p -c:v libx264 -threads 1 -x264-params " + params +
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
  const int ours = quorvex::CVideoConverter::ChooseFlags(kW, kH, kW, kH);
  for (const Content& c : contents) {
    const double copy = MemcpyMs(c, loops);
    const Sources own = MakeSources(c, -1);
    const double conv = ConvertMs(own, ours, loops);
    std::printf("%-8s memcpy of one frame                 %7.3f ms\n", c.name, copy);
    std::printf("%-8s conversion, SWS_POINT (ours)         %7.3f ms  = %.2f x memcpy\n", c.name, conv, conv / copy);
    std::printf("%-8s conversion, SWS_FAST_BILINEAR        %7.3f ms\n", c.name, ConvertMs(own, SWS_FAST_BILINEAR, loops));
    std::printf("%-8s conversion, SWS_BILINEAR             %7.3f ms\n", c.name, ConvertMs(own, SWS_BILINEAR, loops));
    std::printf("%-8s conversion, SWS_BICUBIC (ffmpeg's)   %7.3f ms\n", c.name, ConvertMs(own, SWS_BICUBIC, loops));
    {
      const Sources aligned = MakeSources(c, 0);
      std::printf("%-8s conversion, source 64-byte aligned   %7.3f ms\n", c.name, ConvertMs(aligned, ours, loops));
    }
    {
      const Sources shifted = MakeSources(c, 4);
      std::printf("%-8s conversion, source off by 4 bytes    %7.3f ms\n", c.name, ConvertMs(shifted, ours, loops));
    }
    std::fflush(stdout);
    double kbpsX = 0;
    double kbpsO = 0;
    double kbpsF = 0;
    const double x264 = PipelineFps(c, true, loops, &kbpsX);
    std::printf("%-8s x264 (convert+encode+copy)          %7.1f fps  %6.0f kbit/s\n", c.name, x264, kbpsX);
    std::fflush(stdout);
    const double openh264 = PipelineFps(c, false, loops, &kbpsO);
    std::printf("%-8s OpenH264 q1 (convert+encode+copy)   %7.1f fps  %6.0f kbit/s\n", c.name, openh264, kbpsO);
    std::fflush(stdout);
    const double ffmpeg = FfmpegFps(c, loops, &kbpsF);
    if (ffmpeg <= 0) {
      std::printf("%-8s ffmpeg libx264                      failed\n", c.name);
      continue;
    }
    std::printf("%-8s ffmpeg libx264 (same settings)      %7.1f fps  %6.0f kbit/s\n", c.name, ffmpeg, kbpsF);
    std::printf("%-8s x264 ours/ffmpeg                     %7.3f\n", c.name, x264 / ffmpeg);
    std::fflush(stdout);
  }
  return 0;
}
