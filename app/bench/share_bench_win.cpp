// Figures for the share's video path on Windows (under Wine: the GDI capture
// path), at the desktop's own size, while moving full-screen content of ours
// plays on the screen:
//  - the share pipeline as one piece, the program's real workers: capture,
//    conversion and H.264 encoding up to the encoded frame taken off the
//    queue the device manager reads (the frame leaving for the wire): the
//    interval between pictures leaving and the time from capture start to
//    leaving, as percentiles over at least --pictures pictures, and
//    pictures a second against the capture rate;
//  - the encoder alone: the same encode stream fed captured screen pictures
//    (with a block moving on them) as fast as it takes them.
// Stamps taken here are in microseconds; the frames' own capture and encode
// stamps are the program's, in milliseconds.
// The content runs in a second process of this program, so that it can be
// pinned to another core than the one measured:
//   share_bench.exe --content SECONDS [--motion]   the moving content
//   share_bench.exe [--pictures N]                 the figures
// app/bench/run-share-bench.sh runs both, pinned, at each desktop size.
// The encoder is the stream settings' (x264 by default).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/logic/share_pipeline.h"
#include "app/share_workers.h"
#include "media/bench/bench_pictures.h"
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
constexpr wchar_t kContentClass[] = L"QuorvexShareBenchContent";
// Set by the content process once its window shows; either process may
// create it first.
constexpr wchar_t kContentReady[] = L"QuorvexShareBenchContentReady";

double Us(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// Local time of day in microseconds: the capturer stamps frames with the
// local time of day in milliseconds.
double LocalTimeOfDayUs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_s(&local, &seconds);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1e6 + static_cast<double>(us);
}

struct Percentiles {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

Percentiles Of(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  auto at = [&](int percent) { return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(percent) / 100)]; };
  p.p50 = at(50);
  p.p90 = at(90);
  p.p99 = at(99);
  p.max = v.back();
  return p;
}

void PrintLine(const char* what, const std::vector<double>& us) {
  const Percentiles p = Of(us);
  std::printf("  %-46s %6zu  p50 %8.2f  p90 %8.2f  p99 %8.2f  max %8.2f ms\n", what, us.size(), p.p50 / 1000,
              p.p90 / 1000, p.p99 / 1000, p.max / 1000);
}

void PrintRate(std::size_t pictures, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(pictures) / seconds : 0;
  std::printf("  %.1f pictures/s over %.1f s (%.0f%% of the capture rate %d)\n", rate, seconds,
              100.0 * rate / kCaptureRate, kCaptureRate);
}

// A 32-bit top-down picture of the given size, as GDI takes and gives it.
BITMAPINFO TopDownInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// ------------------------------------------------------------- the content

struct ContentWindow {
  std::vector<std::vector<std::uint8_t>> pictures;
  BITMAPINFO info{};
  std::size_t next = 0;
};

LRESULT CALLBACK ContentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* content = reinterpret_cast<ContentWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_TIMER:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (content != nullptr && !content->pictures.empty()) {
        const auto& picture = content->pictures[content->next++ % content->pictures.size()];
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(content->info.bmiHeader.biWidth),
                          static_cast<DWORD>(-content->info.bmiHeader.biHeight), 0, 0, 0,
                          static_cast<UINT>(-content->info.bmiHeader.biHeight), picture.data(), &content->info,
                          DIB_RGB_COLORS);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// A topmost window over the whole screen that shows the next of a cycle of
// our pictures every 20 ms (faster than the capture), until closed or for
// `seconds` at most.
int RunContent(double seconds, bool motion) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  ContentWindow content;
  content.info = TopDownInfo(width, height);
  for (int n = 0; n < 8; ++n) {
    content.pictures.emplace_back(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    (motion ? bench::MotionPicture : bench::DesktopPicture)(content.pictures.back().data(), width, height, n);
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = ContentProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kContentClass;
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kContentClass, L"share bench content", WS_POPUP, 0, 0, width, height,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&content));
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetTimer(hwnd, 1, 20, nullptr);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kContentReady);
  if (ready != nullptr) SetEvent(ready);
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  MSG msg;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      DestroyWindow(hwnd);
      break;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quit = true;
      DispatchMessageW(&msg);
    }
    if (quit) break;
  }
  if (ready != nullptr) CloseHandle(ready);
  std::printf("content: %d pictures shown at %dx%d\n", static_cast<int>(content.next), width, height);
  return 0;
}

// The content window of the other process, waited for up to 60 s (it draws
// its pictures first); null when none came.
HWND WaitForContent() {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kContentReady);
  if (ready == nullptr) return nullptr;
  const DWORD wait = WaitForSingleObject(ready, 60000);
  CloseHandle(ready);
  return wait == WAIT_OBJECT_0 ? FindWindowW(kContentClass, nullptr) : nullptr;
}

// ------------------------------------------------------------- the figures

// Takes encoded records off a queue, waiting on it: a picture leaves with its
// last record (the records of one picture share its time stamp). Stopping
// stops the queue, which ends the wait.
class Drain {
 public:
  // Called for every picture that has left, with its last record's stamps
  // and when that record was taken (steady clock, and local time of day in
  // microseconds).
  using OnPicture = std::function<void(const CFrameData& last, Clock::time_point left, double leftUs)>;
  void Start(IFrameQueue<CFrameData>* queue, OnPicture onPicture) {
    m_queue = queue;
    m_on = std::move(onPicture);
    m_stop.store(false);
    m_thread = std::thread([this] { Run(); });
  }
  void Stop() {
    m_stop.store(true);
    if (m_queue != nullptr) m_queue->Stop();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run() {
    CFrameData held;
    bool holding = false;
    while (!m_stop.load()) {
      CFrameData* frame = nullptr;
      if (!m_queue->GetReadFrame(&frame) || frame == nullptr) continue;  // stopped
      const Clock::time_point now = Clock::now();
      const double nowUs = LocalTimeOfDayUs();
      if (frame->m_byFrameType != FRAME_TYPE_PLAIN && frame->m_byFrameType != FRAME_TYPE_AES_VIDEO) {
        m_queue->ReleaseReadFrame();
        continue;
      }
      if (holding && frame->m_nTimeStamp != held.m_nTimeStamp) m_on(held, m_lastLeft, m_lastLeftUs);
      held.m_nTimeStamp = frame->m_nTimeStamp;
      held.m_nCaptureStartTime = frame->m_nCaptureStartTime;
      held.m_nCaptureEndTime = frame->m_nCaptureEndTime;
      held.m_nEncodeEndTime = frame->m_nEncodeEndTime;
      holding = true;
      m_lastLeft = now;
      m_lastLeftUs = nowUs;
      m_queue->ReleaseReadFrame();
    }
  }

  IFrameQueue<CFrameData>* m_queue = nullptr;
  OnPicture m_on;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  Clock::time_point m_lastLeft;
  double m_lastLeftUs = 0;
};

// Pictures counted by a drain, and a wait for a number of them.
class Tally {
 public:
  // skip: pictures left out at the start (the first sets the encoder up).
  explicit Tally(std::size_t skip) : m_skip(skip), m_skipped(skip) {}

  void Add(Clock::time_point left, double wireUs, double captureUs, double encodeUs) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_skip > 0) {
      if (m_skip == m_skipped) m_firstSkipped = left;
      --m_skip;
      m_last = left;
      m_haveLast = true;
      return;
    }
    if (m_haveLast) {
      // The rate spans the intervals counted: from the picture before the
      // first of them.
      if (m_gaps.empty()) m_first = m_last;
      m_gaps.push_back(Us(m_last, left));
    }
    m_last = left;
    m_haveLast = true;
    m_wire.push_back(wireUs);
    m_capture.push_back(captureUs);
    m_encode.push_back(encodeUs);
    m_changed.notify_all();
  }
  // True when `count` pictures were counted before the deadline.
  bool WaitFor(std::size_t count, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_until(lock, deadline, [&] { return m_wire.size() >= count; });
  }
  void Report(const char* wireWhat) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_skipped > 1 && !m_gaps.empty()) {
      std::printf("  left out, the start: %zu pictures in %.0f ms from the first (%.0f ms at the capture rate)\n",
                  m_skipped, Us(m_firstSkipped, m_first) / 1000, static_cast<double>(m_skipped - 1) * 1000.0 / kCaptureRate);
    }
    PrintLine("interval between pictures leaving", m_gaps);
    PrintLine(wireWhat, m_wire);
    if (!m_capture.empty() && m_capture.front() >= 0) PrintLine("of which capture (program's ms stamps)", m_capture);
    if (!m_encode.empty() && m_encode.front() >= 0) PrintLine("of which conversion and encoding (ms stamps)", m_encode);
    PrintRate(m_gaps.size(), Us(m_first, m_last) / 1e6);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_skip;
  const std::size_t m_skipped;
  Clock::time_point m_firstSkipped{};
  bool m_haveLast = false;
  Clock::time_point m_first{}, m_last{};
  std::vector<double> m_gaps, m_wire, m_capture, m_encode;
};

// The device manager's side of the share: connected, drains the H.264 queue.
class BenchDevice : public IShareDevice {
 public:
  explicit BenchDevice(Tally& tally) : m_tally(tally) {}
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
    m_drain.Start(m_video.load(), [this](const CFrameData& last, Clock::time_point left, double leftUs) {
      m_tally.Add(left, leftUs - last.m_nCaptureStartTime * 1000.0,
                  (last.m_nCaptureEndTime - last.m_nCaptureStartTime) * 1000.0,
                  (last.m_nEncodeEndTime - last.m_nCaptureEndTime) * 1000.0);
    });
  }
  void StopShare() override { m_drain.Stop(); }
  bool WaitShareIdle(std::chrono::milliseconds) override { return true; }

  int Width() const { return m_width.load(); }
  int Height() const { return m_height.load(); }

 private:
  Tally& m_tally;
  std::atomic<IFrameQueue<CFrameData>*> m_audio{nullptr}, m_video{nullptr};
  std::atomic<int> m_width{0}, m_height{0};
  Drain m_drain;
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

// Generous: even a share at a few pictures a second gets its count.
Clock::time_point DeadlineFor(std::size_t pictures) {
  return Clock::now() + std::chrono::seconds(60 + static_cast<long long>(pictures) / 4);
}

void RunPipeline(std::size_t pictures) {
  std::unique_ptr<IShareWorkerFactory> workers = CreateMediaShareWorkers();
  // The figures are the share's steady state: its first second's worth of
  // pictures at the capture rate is left out (and said apart). Then the
  // encoder is set up, and each of the capture queue's frames gets its
  // memory on first use: at 2160p under Wine a new bitmap's first screen
  // read took ~100 ms longer than the reads after (a test program here:
  // 167, 104, 105, 103, then 14 and 16 ms).
  Tally tally(kCaptureRate);
  BenchDevice device(tally);
  BenchHost host;
  std::atomic<int> startShare{0};
  SharePipeline pipeline(*workers, device, host, startShare);
  if (pipeline.Start() != SharePipeline::StartResult::kStarted) {
    std::printf("share pipeline: did not start\n");
    return;
  }
  const bool complete = tally.WaitFor(pictures, DeadlineFor(pictures));
  pipeline.Stop();
  std::printf("share pipeline at %dx%d (GDI capture, stream settings' encoder)%s:\n", device.Width(), device.Height(),
              complete ? "" : ", STOPPED AT THE DEADLINE");
  tally.Report("capture start to frame off the wire queue");
}

// One GDI picture of the screen, BGRA.
std::vector<std::uint8_t> GrabScreen(int* width, int* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 4);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = TopDownInfo(*width, *height);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, *width, *height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    std::memcpy(pixels.data(), bits, pixels.size());
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

void RunEncoderAlone(std::size_t pictures) {
  // A few pictures of the content as captured, taken in turn.
  int width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> screens;
  for (int i = 0; i < 4; ++i) {
    screens.push_back(GrabScreen(&width, &height));
    Sleep(45);  // the content moves on
  }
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

  const std::size_t total = pictures + 1;
  std::vector<Clock::time_point> fed(total + 1);
  std::mutex fedLock;
  Tally tally(1);
  Drain drain;
  drain.Start(out.get(), [&](const CFrameData& last, Clock::time_point left, double) {
    Clock::time_point fedAt;
    {
      std::lock_guard<std::mutex> guard(fedLock);
      if (last.m_nTimeStamp == 0 || last.m_nTimeStamp > total) return;
      fedAt = fed[last.m_nTimeStamp];
    }
    tally.Add(left, Us(fedAt, left), -1, -1);
  });
  for (std::size_t i = 1; i <= total; ++i) {
    CFrameData* frame = nullptr;
    if (in->GetWriteFrameFor(&frame, std::chrono::seconds(10)) != 1 || frame == nullptr) break;
    const std::vector<std::uint8_t>& screen = screens[i % screens.size()];
    frame->Grow(static_cast<int>(screen.size()));
    std::memcpy(frame->m_pData, screen.data(), screen.size());
    // A block moves as well: every picture differs from the one before.
    for (int y = 0; y < 64 && y < height; ++y) {
      std::memset(frame->m_pData + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                    (i * 16) % static_cast<std::size_t>(std::max(1, width - 64))) * 4,
                  static_cast<int>(0x40 + (i & 0x7F)), 64 * 4);
    }
    frame->m_nDataLen = static_cast<int>(screen.size());
    frame->m_nWidth = width;
    frame->m_nHeight = height;
    frame->m_nTimeStamp = static_cast<std::uint32_t>(i);
    frame->m_nCaptureStartTime = frame->m_nCaptureEndTime = LocalTimeOfDayMs();
    {
      std::lock_guard<std::mutex> guard(fedLock);
      fed[i] = Clock::now();
    }
    in->CommitWriteFrame();
  }
  // The last picture leaves when a later one comes or at the stop: wait for
  // all but that one.
  const bool complete = tally.WaitFor(pictures - 1, DeadlineFor(pictures));
  // The drain first: once the encoder stops the queue, a drain still
  // running would find it stopped at every turn until told to end.
  drain.Stop();
  encoder.Stop();
  std::printf("encoder alone at %dx%d (same encode stream, fed as fast as it takes pictures)%s:\n", width, height,
              complete ? "" : ", STOPPED AT THE DEADLINE");
  // The input queue never runs dry: the interval between pictures leaving is
  // the encoder's own time per picture; in-to-out adds the wait in the queue.
  tally.Report("picture in to frame out (3-slot queue full)");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t pictures = 2000;
  double contentSeconds = -1;
  bool motion = false;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (std::strcmp(argv[i], "--pictures") == 0 && value) pictures = std::max(10, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--content") == 0 && value) contentSeconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--motion") == 0) motion = true;
  }
  if (contentSeconds > 0) return RunContent(contentSeconds, motion);

  // The GDI path, as under Wine (no desktop duplication there), at the
  // stream settings' rate (25) as with a second-model base unit: with the
  // first model the GDI path runs at 15.
  CStreamConfig::Instance().SetValue(0, STREAM_CFG_HIGH_FRAME_RATE);
  CStreamConfig::Instance().SetValue(kCaptureRate, STREAM_CFG_FRAME_RATE);
  CShareLinkState::Instance().SetModel2Receiver(true);
  HWND content = WaitForContent();
  std::printf("screen %dx%d, capture rate %d pictures/s, %s\n", GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN), kCaptureRate,
              content != nullptr ? "our moving content on it" : "NO CONTENT WINDOW (an idle desktop)");
  std::fflush(stdout);
  RunPipeline(pictures);
  std::fflush(stdout);
  RunEncoderAlone(pictures);
  if (content != nullptr) PostMessageW(content, WM_CLOSE, 0, 0);
  return 0;
}
