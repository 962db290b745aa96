// Figures for the share's video path on Windows (under Wine: the GDI capture
// path), at the desktop's own size:
//  - the share pipeline as one piece, the program's real workers: capture,
//    conversion and H.264 encoding up to the encoded frame taken off the
//    queue the device manager reads (the frame leaving for the wire), per
//    picture (median, 99th percentile) and in pictures a second against the
//    capture rate;
//  - the encoder alone: the same encode stream fed a captured desktop picture
//    (a block moving on it) as fast as it takes them.
// The encoder is the stream settings' (x264 by default). Build win64, then:
//   tests/harness/wine-run.sh --wine-dir build/win64/wine
//       build/win64/media/bench/share_bench.exe [--seconds N] [--pictures N]
// (one command line)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/logic/share_pipeline.h"
#include "app/share_workers.h"
#include "media/display_config.h"
#include "media/frame_queue.h"
#include "media/stream_config.h"
#include "media/video_encode.h"
#include "media/video_share_link.h"

namespace {

using namespace quorvex;
using namespace quorvex::app;
using Clock = std::chrono::steady_clock;

constexpr int kCaptureRate = 25;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Figures {
  double median = 0, p99 = 0;
};

Figures Percentiles(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.median = v[v.size() / 2];
  f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return f;
}

// Takes encoded records off a queue: a picture leaves with its last record
// (the records of one picture share its time stamp).
class Drain {
 public:
  // Called for every picture that has left, with its last record's stamps
  // and when that record was taken (steady clock, and time of day in ms as
  // the capturer stamps).
  using OnPicture = std::function<void(const CFrameData& last, Clock::time_point left, std::uint32_t leftMs)>;
  void Start(IFrameQueue<CFrameData>* queue, OnPicture onPicture) {
    m_queue = queue;
    m_on = std::move(onPicture);
    m_stop.store(false);
    m_thread = std::thread([this] { Run(); });
  }
  void Stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    CFrameData held;
    bool holding = false;
    while (!m_stop.load()) {
      CFrameData* frame = nullptr;
      if (!m_queue->HasFrame() || !m_queue->GetReadFrame(&frame) || frame == nullptr) {
        Sleep(1);
        continue;
      }
      const Clock::time_point now = Clock::now();
      const std::uint32_t nowMs = LocalTimeOfDayMs();
      if (frame->m_byFrameType != FRAME_TYPE_PLAIN && frame->m_byFrameType != FRAME_TYPE_AES_VIDEO) {
        m_queue->ReleaseReadFrame();
        continue;
      }
      if (holding && frame->m_nTimeStamp != held.m_nTimeStamp) m_on(held, m_lastLeft, m_lastLeftMs);
      held.m_nTimeStamp = frame->m_nTimeStamp;
      held.m_nCaptureStartTime = frame->m_nCaptureStartTime;
      held.m_nCaptureEndTime = frame->m_nCaptureEndTime;
      held.m_nEncodeEndTime = frame->m_nEncodeEndTime;
      holding = true;
      m_lastLeft = now;
      m_lastLeftMs = nowMs;
      m_queue->ReleaseReadFrame();
    }
  }

  IFrameQueue<CFrameData>* m_queue = nullptr;
  OnPicture m_on;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  Clock::time_point m_lastLeft;
  std::uint32_t m_lastLeftMs = 0;
};

// The device manager's side of the share: connected, drains the H.264 queue.
class BenchDevice : public IShareDevice {
 public:
  int DeviceStatus() const override { return kShareMinDeviceStatus; }
  void SetAudioQueue(IFrameQueue<CFrameData>* queue) override { m_audio.store(queue); }
  void SetVideoQueue(IFrameQueue<CFrameData>* queue) override { m_video.store(queue); }
  int SetDisplaySize(int, bool, int width, int height) override {
    m_width.store(width);
    m_height.store(height);
    return 0;
  }
  void SetSourceSize(int, int) override {}
  void SetScreenRects(const ShareRect&, const ShareRect&) override {}
  int SetTouchEnable(int) override { return 0; }
  int SetCursorMode(int) override { return 0; }
  void StoreCursorMode(int) override {}
  void StartShare() override {
    m_drain.Start(m_video.load(), [this](const CFrameData& last, Clock::time_point, std::uint32_t left) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_wire.push_back(static_cast<double>(left - last.m_nCaptureStartTime));
      m_capture.push_back(static_cast<double>(last.m_nCaptureEndTime - last.m_nCaptureStartTime));
      m_encode.push_back(static_cast<double>(last.m_nEncodeEndTime - last.m_nCaptureEndTime));
    });
  }
  void StopShare() override { m_drain.Stop(); }
  bool WaitShareIdle(std::chrono::milliseconds) override { return true; }

  void Take(std::vector<double>* wire, std::vector<double>* capture, std::vector<double>* encode) {
    std::lock_guard<std::mutex> lock(m_lock);
    *wire = m_wire;
    *capture = m_capture;
    *encode = m_encode;
  }
  int Width() const { return m_width.load(); }
  int Height() const { return m_height.load(); }

 private:
  std::atomic<IFrameQueue<CFrameData>*> m_audio{nullptr}, m_video{nullptr};
  std::atomic<int> m_width{0}, m_height{0};
  Drain m_drain;
  std::mutex m_lock;
  std::vector<double> m_wire, m_capture, m_encode;
};

class BenchHost : public IShareHost {
 public:
  void PostMainEvent(int, std::intptr_t) override {}
  void SetDisplayRequired(bool) override {}
  int StreamSetting(int index) const override { return CStreamConfig::Instance().GetValue(index); }
  void SetStreamSetting(int value, int index) override { CStreamConfig::Instance().SetValue(value, index); }
  bool DongleMode() const override { return false; }
  int Volume() const override { return 100; }
  int OsVersionClass() const override { return 10; }
  int ScreenCount() const override {
    ScreenList screens;
    CDisplayHelper::Instance().GetScreenList(&screens);
    return screens.Count();
  }
  int DongleVolumeId() const override { return 0; }
  int ShareButtonState() const override { return -1; }
};

void PrintLine(const char* what, const std::vector<double>& v, double seconds) {
  const Figures f = Percentiles(v);
  const double fps = seconds > 0 ? static_cast<double>(v.size()) / seconds : 0;
  std::printf("%-44s %6zu pictures  median %7.1f ms  p99 %7.1f ms  %6.1f pictures/s (%.0f%% of %d)\n", what, v.size(),
              f.median, f.p99, fps, 100.0 * fps / kCaptureRate, kCaptureRate);
}

void RunPipeline(double seconds) {
  std::unique_ptr<IShareWorkerFactory> workers = CreateMediaShareWorkers();
  BenchDevice device;
  BenchHost host;
  std::atomic<int> startShare{0};
  SharePipeline pipeline(*workers, device, host, startShare);
  const Clock::time_point start = Clock::now();
  if (pipeline.Start() != SharePipeline::StartResult::kStarted) {
    std::printf("share pipeline: did not start\n");
    return;
  }
  // The first picture sets the encoder up: the steady state counts from there.
  std::vector<double> wire, capture, encode;
  while (wire.empty() && Ms(start, Clock::now()) < 20000) {
    Sleep(10);
    device.Take(&wire, &capture, &encode);
  }
  const std::size_t skip = wire.size();
  const Clock::time_point steady = Clock::now();
  Sleep(static_cast<DWORD>(seconds * 1000));
  device.Take(&wire, &capture, &encode);
  const double elapsed = Ms(steady, Clock::now()) / 1000.0;
  pipeline.Stop();
  auto tail = [skip](std::vector<double>& v) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(skip, v.size()))); };
  tail(wire);
  tail(capture);
  tail(encode);
  std::printf("share pipeline at %dx%d (GDI capture, stream settings' encoder), %.1f s steady:\n", device.Width(),
              device.Height(), elapsed);
  PrintLine("  capture start to frame off the wire queue", wire, elapsed);
  PrintLine("  of which capture", capture, elapsed);
  PrintLine("  of which conversion and encoding", encode, elapsed);
}

// One GDI picture of the virtual desktop, BGRA.
std::vector<std::uint8_t> GrabDesktop(int* width, int* height) {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  *width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  *height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(*width) * *height * 4);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, *width, *height, screen, left, top, SRCCOPY);
    GdiFlush();
    std::memcpy(pixels.data(), bits, pixels.size());
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

void RunEncoderAlone(int pictures) {
  int width = 0, height = 0;
  const std::vector<std::uint8_t> desktop = GrabDesktop(&width, &height);
  auto in = std::make_shared<CCycleFrameQueue<CFrameData>>(3);
  auto out = std::make_shared<CCycleFrameQueue<CFrameData>>(64);
  CVideoEncode encoder;
  encoder.SetQueues(in, out);
  LARGE_INTEGER frequency{}, now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  encoder.SetClock(frequency.QuadPart, now.QuadPart);
  encoder.SetFrameRate(kCaptureRate);
  encoder.Start();

  std::mutex lock;
  std::vector<Clock::time_point> fed(static_cast<std::size_t>(pictures) + 1);
  std::vector<double> times, gaps;
  Clock::time_point firstLeft{}, lastLeft{};
  Drain drain;
  drain.Start(out.get(), [&](const CFrameData& last, Clock::time_point left, std::uint32_t) {
    std::lock_guard<std::mutex> guard(lock);
    if (last.m_nTimeStamp == 0 || last.m_nTimeStamp > static_cast<std::uint32_t>(pictures)) return;
    if (times.empty()) firstLeft = left;
    else gaps.push_back(Ms(lastLeft, left));
    lastLeft = left;
    times.push_back(Ms(fed[last.m_nTimeStamp], left));
  });
  for (int i = 1; i <= pictures; ++i) {
    CFrameData* frame = nullptr;
    while (in->GetWriteFrame(&frame) != 1 || frame == nullptr) Sleep(1);
    frame->Grow(static_cast<int>(desktop.size()));
    std::memcpy(frame->m_pData, desktop.data(), desktop.size());
    // A block moves and a line scrolls: every picture differs a little.
    for (int y = 0; y < 64 && y < height; ++y)
      std::memset(frame->m_pData + (static_cast<std::size_t>(y) * width + (i * 16) % std::max(1, width - 64)) * 4,
                  0x40 + (i & 0x7F), 64 * 4);
    frame->m_nDataLen = static_cast<int>(desktop.size());
    frame->m_nWidth = width;
    frame->m_nHeight = height;
    frame->m_nTimeStamp = static_cast<std::uint32_t>(i);
    frame->m_nCaptureStartTime = frame->m_nCaptureEndTime = LocalTimeOfDayMs();
    {
      std::lock_guard<std::mutex> guard(lock);
      fed[static_cast<std::size_t>(i)] = Clock::now();
    }
    in->CommitWriteFrame();
  }
  // Until the last picture is out (it leaves when a later one comes, or at the stop).
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (times.size() + 1 >= static_cast<std::size_t>(pictures)) break;
    }
    if (Clock::now() > deadline) break;
    Sleep(5);
  }
  encoder.Stop();
  drain.Stop();
  std::lock_guard<std::mutex> guard(lock);
  // The first picture sets the encoder up: left out.
  if (!times.empty()) times.erase(times.begin());
  if (!gaps.empty()) gaps.erase(gaps.begin());
  const double seconds = Ms(firstLeft, lastLeft) / 1000.0;
  std::printf("encoder alone at %dx%d (same encode stream, fed as fast as it takes pictures):\n", width, height);
  // The input queue never runs dry: the gap between pictures leaving is the
  // encoder's own time per picture; in-to-out adds the wait in the queue.
  PrintLine("  per picture (gap between pictures out)", gaps, seconds);
  PrintLine("  picture in to frame out (3-slot queue full)", times, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int pictures = 150;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--pictures") == 0) pictures = std::atoi(argv[i + 1]);
  }
  // The GDI path, as under Wine (no desktop duplication there), at the
  // stream settings' rate (25) as with a second-model base unit: with the
  // first model the GDI path runs at 15.
  CStreamConfig::Instance().SetValue(0, STREAM_CFG_HIGH_FRAME_RATE);
  CStreamConfig::Instance().SetValue(kCaptureRate, STREAM_CFG_FRAME_RATE);
  CShareLinkState::Instance().SetModel2Receiver(true);
  std::printf("desktop %dx%d, capture rate %d pictures/s\n", GetSystemMetrics(SM_CXVIRTUALSCREEN),
              GetSystemMetrics(SM_CYVIRTUALSCREEN), kCaptureRate);
  RunPipeline(seconds);
  RunEncoderAlone(pictures);
  return 0;
}
