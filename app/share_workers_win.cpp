/*
 * Wraps the media library's recorder, MP3 encoder, screen capturer and H.264 encoder behind the
 * share pipeline's worker interfaces; each wrapper forwards queues, start and stop to the stream
 * it holds. The factory hands out fresh workers and shared cycle frame queues, through which the
 * pipeline connects them. All workers take their clock from CMediaStream, so their timestamps
 * share one base. A second adapter presents the device manager to the pipeline, either writing its
 * atomic fields directly or forwarding to its calls.
 */
#include "app/share_workers.h"

#include <functional>
#include <utility>

#include "link/device_manager/device_manage.h"
#include "media/audio_encode.h"
#include "media/audio_record.h"
#include "media/frame_queue.h"
#include "media/screen_capturer.h"
#include "media/video_encode.h"

namespace quorvex::app {

namespace {

// A worker's Start reports success even when its thread could not be made;
// the thread's presence is what counts.
bool StartStream(CMediaStream& stream, std::int64_t frequency, std::int64_t startTime) {
  // The clock is set before Start, so the stream stamps its frames against the shared start time
  // from the first one on.
  stream.SetClock(frequency, startTime);
  stream.Start();
  return stream.IsRunning();
}

class RecorderWorker : public IShareRecorder {
 public:
  // The recorder takes ownership of the audio system it is given.
  explicit RecorderWorker(std::unique_ptr<IAudioSystem> system) : m_recorder(std::move(system)) {}
  void SetQueues(ShareQueue in, ShareQueue out) override { m_recorder.SetQueues(std::move(in), std::move(out)); }
  bool Start(std::int64_t frequency, std::int64_t startTime) override {
    return StartStream(m_recorder, frequency, startTime);
  }
  void Stop() override { m_recorder.Stop(); }
  void SetVolumeGain(float gain) override { m_recorder.SetVolumeGain(gain); }
  void UndoSystemChanges() override { m_recorder.UndoSystemChanges(); }

 private:
  CAudioRecord m_recorder;
};

class AudioEncoderWorker : public IShareWorker {
 public:
  void SetQueues(ShareQueue in, ShareQueue out) override { m_encoder.SetQueues(std::move(in), std::move(out)); }
  bool Start(std::int64_t frequency, std::int64_t startTime) override {
    return StartStream(m_encoder, frequency, startTime);
  }
  void Stop() override { m_encoder.Stop(); }

 private:
  CAudioEncode m_encoder;
};

ShareRect ToShareRect(const ScreenRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The capturer's callback interface turned into the pipeline's reports; the
// statistics report has no effect.
class CapturerWorker : public IShareCapturer, private IScreenCapturer {
 public:
  // Stopping in the destructor body halts capture while this object, which the capturer calls
  // back, is still whole; the video encoder below does the same.
  ~CapturerWorker() override { m_capturer.Stop(); }
  void SetQueues(ShareQueue in, ShareQueue out) override { m_capturer.SetQueues(std::move(in), std::move(out)); }
  bool Start(std::int64_t frequency, std::int64_t startTime) override {
    return StartStream(m_capturer, frequency, startTime);
  }
  void Stop() override { m_capturer.Stop(); }
  // The events pointer is kept here, and the capturer's callback is pointed at this object here
  // rather than in the constructor.
  void Configure(const CaptureSettings& s, IShareCaptureEvents* events) override {
    m_events = events;
    m_capturer.SetCallback(this);
    m_capturer.SetCurrentScreen(s.screen);
    m_capturer.SetDwmComposition(s.dwmComposition);
    // A zero or negative rate becomes 0 instead of wrapping: cast to unsigned, -1 would become
    // 4294967295.
    m_capturer.SetFrameRate(s.frameRate > 0 ? static_cast<unsigned>(s.frameRate) : 0u);
    m_capturer.SetAllowDxgi(s.allowDxgi);
    m_capturer.SetOsVersionClass(s.osVersionClass);
  }
  void SetCurrentScreen(int index) override { m_capturer.SetCurrentScreen(index); }
  ShareRect CurrentScreenRect() const override { return ToShareRect(m_capturer.GetCurrentScreenRect()); }
  int SourceWidth() const override { return m_capturer.GetSrcWidth(); }
  int SourceHeight() const override { return m_capturer.GetSrcHeight(); }
  // The capturer's setter always marks a change; an extra re-read of the
  // cursor costs one frame's check.
  void SetCursorStatus(int status, bool /*changed*/) override { m_capturer.SetCursorStatus(status); }
  void SetAllowDxgi(bool allow) override { m_capturer.SetAllowDxgi(allow); }

 private:
  // The capturer's reports are relayed to the events interface; each one is dropped while no
  // events object has been set.
  void SetSrcSreenSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight) override {
    if (m_events != nullptr) m_events->OnSourceSize(srcWidth, srcHeight, dstWidth, dstHeight);
  }
  void SetScreenRects(ScreenRect current, ScreenRect primary) override {
    if (m_events != nullptr) m_events->OnScreenRects(ToShareRect(current), ToShareRect(primary));
  }
  void OnScreenChanged() override {
    if (m_events != nullptr) m_events->OnScreenChanged();
  }
  void OnCaptureStatistics(int, int, int, int) override {}

  IShareCaptureEvents* m_events = nullptr;
  CScreenCapturer m_capturer;
};

class VideoEncoderWorker : public IShareVideoEncoder, private IVideoEncoderCustom {
 public:
  // The encoder's callback is fixed once at construction, unlike the capturer's, which Configure
  // sets.
  VideoEncoderWorker() { m_encoder.SetCallback(this); }
  ~VideoEncoderWorker() override { m_encoder.Stop(); }
  void SetQueues(ShareQueue in, ShareQueue out) override { m_encoder.SetQueues(std::move(in), std::move(out)); }
  bool Start(std::int64_t frequency, std::int64_t startTime) override {
    return StartStream(m_encoder, frequency, startTime);
  }
  void Stop() override { m_encoder.Stop(); }
  void SetFrameRate(int frameRate) override { m_encoder.SetFrameRate(frameRate); }
  void ForceKeyFrame() override { m_encoder.ForceKeyFrame(); }

 private:
  void OnEncodeStatistics(int, int, int, int) override {}

  CVideoEncode m_encoder;
};

class MediaShareWorkers : public IShareWorkerFactory {
 public:
  explicit MediaShareWorkers(std::function<std::unique_ptr<IAudioSystem>()> audioSystem)
      : m_audioSystem(std::move(audioSystem)) {}
  std::unique_ptr<IShareRecorder> CreateRecorder() override {
    // Each recorder gets a new audio system from the given function, or the platform's when no
    // function was given.
    return std::make_unique<RecorderWorker>(m_audioSystem ? m_audioSystem() : CreatePlatformAudioSystem());
  }
  std::unique_ptr<IShareWorker> CreateAudioEncoder() override { return std::make_unique<AudioEncoderWorker>(); }
  std::unique_ptr<IShareCapturer> CreateCapturer() override { return std::make_unique<CapturerWorker>(); }
  std::unique_ptr<IShareVideoEncoder> CreateVideoEncoder() override { return std::make_unique<VideoEncoderWorker>(); }
  // Queues are shared pointers, so both workers that a queue joins hold the same one; slots is
  // passed on as its slot count.
  ShareQueue CreateQueue(unsigned slots) override { return std::make_shared<CCycleFrameQueue<CFrameData>>(slots); }
  // Both clock calls go to CMediaStream, so the pipeline's times match the ones the workers stamp.
  std::int64_t ClockFrequency() override { return CMediaStream::ClockFrequency(); }
  std::int64_t ClockNow() override { return CMediaStream::ClockNow(); }

 private:
  std::function<std::unique_ptr<IAudioSystem>()> m_audioSystem;
};

class DeviceManagerShareLink : public IShareDevice {
 public:
  // Holds only a reference, so the device manager must outlive this link.
  explicit DeviceManagerShareLink(CDeviceManage& dm) : m_dm(dm) {}
  int DeviceStatus() const override { return m_dm.m_nDeviceStatus.load(); }
  // Only the raw pointer is stored and the device manager takes no ownership, so the pipeline
  // keeps the queue alive through its shared pointer.
  void SetAudioQueue(IFrameQueue<CFrameData>* queue) override { m_dm.m_pAudioQueue.store(queue); }
  void SetVideoQueue(IFrameQueue<CFrameData>* queue) override { m_dm.m_pVideoQueue.store(queue); }
  int SetDisplaySize(int keepAspect, bool send, int width, int height) override {
    return m_dm.SetDisplaySize(keepAspect, send, width, height);
  }
  void SetSourceSize(int width, int height) override {
    m_dm.m_nSrcWidth.store(width);
    m_dm.m_nSrcHeight.store(height);
  }
  void SetScreenRects(const ShareRect& share, const ShareRect& main) override {
    // Both rect types list left, top, right, bottom in the same order.
    m_dm.SetScreenRects({share.left, share.top, share.right, share.bottom}, {main.left, main.top, main.right, main.bottom});
  }
  int SetTouchEnable(int flag) override { return m_dm.SetTouchEnable(flag); }
  int SetCursorMode(int mode) override { return m_dm.SetCursorMode(mode); }
  // Only stores state: it sets the cursor-shape dirty flag, then the mode, without calling into
  // the device manager the way SetCursorMode does.
  void StoreCursorMode(int mode) override {
    m_dm.m_bCursorShapeDirty.store(1);
    m_dm.m_nCursorMode.store(mode);
  }
  void StartShare() override { m_dm.StartShare(); }
  void StopShare() override { m_dm.StopShare(); }
  bool WaitShareIdle(std::chrono::milliseconds limit) override { return m_dm.WaitShareIdle(limit); }

 private:
  CDeviceManage& m_dm;
};

}  // namespace

// audioSystem may be empty, and it is moved into the factory, which decides per recorder what to
// build.
std::unique_ptr<IShareWorkerFactory> CreateMediaShareWorkers(std::function<std::unique_ptr<IAudioSystem>()> audioSystem) {
  return std::make_unique<MediaShareWorkers>(std::move(audioSystem));
}

std::unique_ptr<IShareDevice> CreateDeviceManagerShareLink(CDeviceManage& deviceManager) {
  return std::make_unique<DeviceManagerShareLink>(deviceManager);
}

}  // namespace quorvex::app
