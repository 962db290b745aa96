// The media pipeline of one share: the system-sound recorder, the MP3
// encoder, the screen capturer and the H.264 encoder with their four frame
// queues, built, configured from the stream settings, started on one clock
// origin and taken down again. The workers, the device manager and the main
// window are reached through the small interfaces below, so that the order
// of every step is tested with fakes; the Windows program plugs in the real
// workers (app/share_workers_win.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/frame_queue.h"

namespace quorvex::app {

// Hub codes the share posts to the main window.
inline constexpr int kShareStoppedEvent = 222;
inline constexpr int kDonglePresentEvent = 231;
// Device status from which a share may start (connected, streaming).
inline constexpr int kShareMinDeviceStatus = 5;

using ShareQueue = std::shared_ptr<IFrameQueue<CFrameData>>;
inline constexpr unsigned kAudioQueueSlots = 8;
inline constexpr unsigned kVideoQueueSlots = 4;
// How long a stop waits for the share thread to end its pass. A pass held
// longer (a send to a unit that stopped reading) is left to end by itself:
// the stop goes on, and the two queues the pass reads stay alive for it.
inline constexpr std::chrono::milliseconds kShareIdleWaitLimit{200};

struct ShareRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
};

// One media worker as the share drives it.
class IShareWorker {
 public:
  virtual ~IShareWorker() = default;
  virtual void SetQueues(ShareQueue in, ShareQueue out) = 0;
  // Takes the share's clock origin and starts the thread; false when the
  // worker cannot run.
  virtual bool Start(std::int64_t frequency, std::int64_t startTime) = 0;
  // Wakes the worker's queues and joins its thread; harmless when it never ran.
  virtual void Stop() = 0;
};

class IShareRecorder : public IShareWorker {
 public:
  virtual void SetVolumeGain(float gain) = 0;
  // Any thread, while the recording may run: the speakers' mute and the
  // default playback device go back now and stay so for this share.
  virtual void UndoSystemChanges() = 0;
};

// The capturer's reports, on the capture thread.
class IShareCaptureEvents {
 public:
  virtual ~IShareCaptureEvents() = default;
  virtual void OnSourceSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight) = 0;
  virtual void OnScreenRects(const ShareRect& current, const ShareRect& primary) = 0;
  virtual void OnScreenChanged() = 0;
};

struct CaptureSettings {
  int screen = 0;  // 0 primary, 1 extended
  bool dwmComposition = true;
  int frameRate = 25;
  bool allowDxgi = true;
  int osVersionClass = 2;
};

class IShareCapturer : public IShareWorker {
 public:
  virtual void Configure(const CaptureSettings& settings, IShareCaptureEvents* events) = 0;
  virtual void SetCurrentScreen(int index) = 0;
  virtual ShareRect CurrentScreenRect() const = 0;
  virtual int SourceWidth() const = 0;
  virtual int SourceHeight() const = 0;
  virtual void SetCursorStatus(int status, bool changed) = 0;
  // The desktop-duplication path is allowed (the peer scope lock's setting).
  virtual void SetAllowDxgi(bool allow) = 0;
};

class IShareVideoEncoder : public IShareWorker {
 public:
  virtual void SetFrameRate(int frameRate) = 0;
  virtual void ForceKeyFrame() = 0;
};

// Builds the workers and queues of one share. A worker that cannot be
// created comes back null; the share then runs without it.
class IShareWorkerFactory {
 public:
  virtual ~IShareWorkerFactory() = default;
  virtual std::unique_ptr<IShareRecorder> CreateRecorder() = 0;
  virtual std::unique_ptr<IShareWorker> CreateAudioEncoder() = 0;
  virtual std::unique_ptr<IShareCapturer> CreateCapturer() = 0;
  virtual std::unique_ptr<IShareVideoEncoder> CreateVideoEncoder() = 0;
  virtual ShareQueue CreateQueue(unsigned slots) = 0;
  // The monotonic counter all workers of a share count their time stamps on.
  virtual std::int64_t ClockFrequency() = 0;
  virtual std::int64_t ClockNow() = 0;
};

// The device manager as the share sees it.
class IShareDevice {
 public:
  virtual ~IShareDevice() = default;
  virtual int DeviceStatus() const = 0;
  // The output queues its share thread reads; null takes them away. The
  // device manager only borrows them.
  virtual void SetAudioQueue(IFrameQueue<CFrameData>* queue) = 0;
  virtual void SetVideoQueue(IFrameQueue<CFrameData>* queue) = 0;
  virtual int SetDisplaySize(int keepAspect, bool send, int width, int height) = 0;
  virtual void SetSourceSize(int width, int height) = 0;
  virtual void SetScreenRects(const ShareRect& shareScreen, const ShareRect& mainScreen) = 0;
  virtual int SetTouchEnable(int flag) = 0;
  // The cursor-mode command; 0 on success.
  virtual int SetCursorMode(int mode) = 0;
  // Stores the mode the share thread sends and marks the cursor to be re-sent.
  virtual void StoreCursorMode(int mode) = 0;
  virtual void StartShare() = 0;
  virtual void StopShare() = 0;
  // True once the share thread is between passes.
  virtual bool WaitShareIdle(std::chrono::milliseconds limit) = 0;
};

// The main window and the settings as the share sees them.
class IShareHost {
 public:
  virtual ~IShareHost() = default;
  // Posted, never sent: the stop may run while the GUI thread waits.
  virtual void PostMainEvent(int code, std::intptr_t wparam) = 0;
  // Keep the display awake (or not). The state is per thread, so the host
  // applies it on one thread whichever thread the share runs on.
  virtual void SetDisplayRequired(bool required) = 0;
  virtual int StreamSetting(int index) const = 0;
  virtual void SetStreamSetting(int value, int index) = 0;
  virtual bool DongleMode() const = 0;
  // The settings pane's volume, 0 to 100.
  virtual int Volume() const = 0;
  virtual int OsVersionClass() const = 0;
  virtual int ScreenCount() const = 0;
  virtual int DongleVolumeId() const = 0;
  virtual int ShareButtonState() const = 0;
};

class SharePipeline : public IShareCaptureEvents {
 public:
  enum class StartResult { kStarted, kIgnored, kFailed };

  // startShare is the main window's flag that the device manager's share
  // thread polls: set last by a start, cleared first by a stop.
  SharePipeline(IShareWorkerFactory& factory, IShareDevice& device, IShareHost& host, std::atomic<int>& startShare,
                std::chrono::milliseconds idleWaitLimit = kShareIdleWaitLimit);
  // Takes down a share that still runs.
  ~SharePipeline() override;
  SharePipeline(const SharePipeline&) = delete;
  SharePipeline& operator=(const SharePipeline&) = delete;

  // Any thread. Starts only at device status 5 or 6 and while idle.
  StartResult Start();
  // Any thread. 1 when no pipeline existed, 0 after a stop. Returns after
  // every worker has ended and the share thread is between passes, or once
  // the idle wait's limit has passed (the pass's queues are then kept).
  int Stop();
  // Any thread: the recorder of a running share puts back what it changed
  // on the PC (the exit's first step); nothing without a share.
  void UndoSystemChanges();
  bool Sharing() const { return m_bSharing.load() != 0; }

  // Any thread: the next picture is a key frame (while a share runs).
  void RequestKeyFrame();
  // The cursor status in force after the call, or -1 without a capturer.
  int SetCursorStatus(int status, bool applyToReceiver);
  // The device manager's display size result, or -1 without a capturer.
  int UpdateDisplaySize(int keepAspect);
  // 0, or -1 without a capturer.
  int ReselectScreen();
  // Any thread: the running share follows the settings pane at once
  // (nothing without a share).
  void SetVolumeGain(float gain);
  void SetAllowDxgi(bool allow);

  // IShareCaptureEvents (capture thread).
  void OnSourceSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight) override;
  void OnScreenRects(const ShareRect& current, const ShareRect& primary) override;
  void OnScreenChanged() override;

 private:
  struct Workers {
    std::shared_ptr<IShareRecorder> recorder;
    std::unique_ptr<IShareWorker> audioEncoder;
    std::unique_ptr<IShareCapturer> capturer;
    std::unique_ptr<IShareVideoEncoder> videoEncoder;
    ShareQueue pcm, mp3, raw, h264;
  };
  // Stops and frees in the stop order: the audio side, then the video side.
  // The device manager's queue references go first.
  void TearDown(Workers& w);

  IShareWorkerFactory& m_factory;
  IShareDevice& m_device;
  IShareHost& m_host;
  std::atomic<int>& m_bStartShare;
  const std::chrono::milliseconds m_idleWaitLimit;
  std::atomic<int> m_bSharing{0};

  // Held for a whole start or stop.
  std::mutex m_csLockPlay;
  Workers m_workers;  // under m_csLockPlay
  // The output queues of stops whose share pass had not ended; let go once
  // the share thread is seen idle. Under m_csLockPlay.
  std::vector<ShareQueue> m_keptForPass;

  // The capturer and the encoder as other threads reach them (cursor, key
  // frame, settings pane); published and withdrawn under this lock, which
  // also guards the cursor status, so none of them can touch a freed worker.
  std::mutex m_csCursorStatus;
  IShareCapturer* m_pCapturer = nullptr;
  IShareVideoEncoder* m_pVideoEncoder = nullptr;
  // Shared: an undo on another thread may still use it after the stop.
  std::shared_ptr<IShareRecorder> m_pRecorder;
  int m_nCursorStatus = 2;
};

}  // namespace quorvex::app
