/*
 * Builds, starts and takes down one share's media pipeline. Start runs under m_csLockPlay and
 * creates two chains joined by four queues: recorder to MP3 encoder, and capturer to H.264
 * encoder. It hands the two output queues to the device, starts the workers on one clock, and
 * raises the flags last. Stop reverses this: it clears the start flag, stops the device, waits a
 * bounded time for the share thread, then tears down the audio side and the video side. Other
 * threads reach live workers only through pointers that are published and withdrawn under
 * m_csCursorStatus. The capture events forward sizes and screen rects to the device.
 */
#include "app/logic/share_pipeline.h"

#include <utility>

#include "core/log.h"
#include "media/stream_config.h"

namespace quorvex::app {

SharePipeline::SharePipeline(IShareWorkerFactory& factory, IShareDevice& device, IShareHost& host,
                             std::atomic<int>& startShare, std::chrono::milliseconds idleWaitLimit)
    : m_factory(factory), m_device(device), m_host(host), m_bStartShare(startShare), m_idleWaitLimit(idleWaitLimit) {}

SharePipeline::~SharePipeline() {
  Stop();
  std::lock_guard<std::mutex> play(m_csLockPlay);
  // When there is nothing to keep, or the share thread is idle right now (zero wait), the member
  // vector frees the kept queues together with this object.
  if (m_keptForPass.empty() || m_device.WaitShareIdle(std::chrono::milliseconds(0))) return;
  // A pass that never ended may still read them: they outlive this object.
  static auto* const kept = new std::vector<ShareQueue>();
  kept->insert(kept->end(), m_keptForPass.begin(), m_keptForPass.end());
  m_keptForPass.clear();
}

SharePipeline::StartResult SharePipeline::Start() {
  std::lock_guard<std::mutex> play(m_csLockPlay);
  const int status = m_device.DeviceStatus();
  // A second Start while sharing, or a device below status 5, changes nothing; no worker is built.
  if (m_bSharing.load() || status < kShareMinDeviceStatus) {
    LogPrint(LOG_GENERAL, "Sharing Screen Start() click result sharing status = %d,device status = %d",
             m_bSharing.load(), status);
    return StartResult::kIgnored;
  }
  // The queues an abandoned pass read go once the share thread was idle.
  if (!m_keptForPass.empty() && m_device.WaitShareIdle(std::chrono::milliseconds(0))) m_keptForPass.clear();
  // The dongle mode is written into the audio-device switch setting before the recorder exists, so
  // the recorder is created after that setting is in place.
  m_host.SetStreamSetting(m_host.DongleMode() ? 1 : 0, STREAM_CFG_SWITCH_AUDIO_DEVICE);

  Workers& w = m_workers;
  w.recorder = m_factory.CreateRecorder();
  w.audioEncoder = m_factory.CreateAudioEncoder();
  // The volume of 0 to 100 becomes a gain of 0.0 to 1.0; for example, 75 gives 0.75.
  if (w.recorder) w.recorder->SetVolumeGain(static_cast<float>(m_host.Volume() / 100.0));
  w.pcm = m_factory.CreateQueue(kAudioQueueSlots);
  w.mp3 = m_factory.CreateQueue(kAudioQueueSlots);
  // The recorder has no input queue: it writes PCM into pcm, and the encoder reads pcm and writes
  // mp3. The device's share thread only borrows mp3 through the raw pointer, while m_workers keeps
  // ownership.
  if (w.recorder) w.recorder->SetQueues(nullptr, w.pcm);
  if (w.audioEncoder) w.audioEncoder->SetQueues(w.pcm, w.mp3);
  m_device.SetAudioQueue(w.mp3.get());

  w.capturer = m_factory.CreateCapturer();
  w.videoEncoder = m_factory.CreateVideoEncoder();
  w.raw = m_factory.CreateQueue(kVideoQueueSlots);
  w.h264 = m_factory.CreateQueue(kVideoQueueSlots);
  // The video side has the same shape: capturer to raw, encoder from raw to h264, and h264 lent to
  // the device.
  if (w.capturer) w.capturer->SetQueues(nullptr, w.raw);
  if (w.videoEncoder) w.videoEncoder->SetQueues(w.raw, w.h264);
  m_device.SetVideoQueue(w.h264.get());

  ShareRect screen;
  int srcWidth = 0, srcHeight = 0;
  if (w.capturer) {
    CaptureSettings s;
    s.screen = m_host.StreamSetting(STREAM_CFG_EXTEND_SCREEN);
    s.dwmComposition = m_host.StreamSetting(STREAM_CFG_DWM_COMPOSITION) != 0;
    s.frameRate = m_host.StreamSetting(STREAM_CFG_FRAME_RATE);
    s.allowDxgi = m_host.StreamSetting(STREAM_CFG_HIGH_FRAME_RATE) != 0;
    s.osVersionClass = m_host.OsVersionClass();
    // Configure registers this object as the event sink, so OnSourceSize and the other events
    // arrive on the capture thread. The screen rect and the source size are read only after it.
    w.capturer->Configure(s, this);
    screen = w.capturer->CurrentScreenRect();
    srcWidth = w.capturer->SourceWidth();
    srcHeight = w.capturer->SourceHeight();
  }
  if (w.videoEncoder) w.videoEncoder->SetFrameRate(m_host.StreamSetting(STREAM_CFG_FRAME_RATE));
  {
    std::lock_guard<std::mutex> lock(m_csCursorStatus);
    m_pCapturer = w.capturer.get();
    m_pVideoEncoder = w.videoEncoder.get();
    // Copies the shared pointer, so the recorder outlives TearDown while any copy taken by
    // UndoSystemChanges still exists.
    m_pRecorder = w.recorder;
    // A change the settings pane made while the workers were being built
    // found none of them to reach: take the values again now that it could.
    if (m_pRecorder != nullptr) m_pRecorder->SetVolumeGain(static_cast<float>(m_host.Volume() / 100.0));
    if (m_pCapturer != nullptr) m_pCapturer->SetAllowDxgi(m_host.StreamSetting(STREAM_CFG_HIGH_FRAME_RATE) != 0);
  }

  // The first display size is sent with send false; later calls from UpdateDisplaySize and
  // OnSourceSize pass true.
  m_device.SetDisplaySize(m_host.StreamSetting(STREAM_CFG_KEEP_ASPECT_RATIO), false, screen.Width(), screen.Height());
  m_device.SetSourceSize(srcWidth, srcHeight);
  LogPrint(LOG_GENERAL, "SetSrcSreenSize src screen cx = %d,cy = %d-------", srcWidth, srcHeight);

  m_host.SetDisplayRequired(true);

  // One clock origin for all four, so audio and video time stamps agree.
  const std::int64_t frequency = m_factory.ClockFrequency();
  const std::int64_t startTime = m_factory.ClockNow();
  // Order is audio before video, with each producer before its encoder. A worker the factory did
  // not create is skipped, and the share runs without it.
  IShareWorker* const order[] = {w.recorder.get(), w.audioEncoder.get(), w.capturer.get(), w.videoEncoder.get()};
  for (IShareWorker* worker : order) {
    if (worker == nullptr) continue;
    if (!worker->Start(frequency, startTime)) {
      LogPrint(LOG_GENERAL, "Sharing Screen Start() a media worker did not start");
      // A failure tears down everything built, started or not. m_bSharing stays 0, so a later Stop
      // returns 1.
      TearDown(w);
      m_host.SetDisplayRequired(false);
      return StartResult::kFailed;
    }
  }

  m_device.StartShare();
  m_bStartShare.store(1);
  m_bSharing.store(1);
  LogPrint(LOG_GENERAL, "Sharing Screen Start() ready for sharing");
  return StartResult::kStarted;
}

void SharePipeline::TearDown(Workers& w) {
  // The share thread must not find a queue that is about to go.
  m_device.SetAudioQueue(nullptr);
  m_device.SetVideoQueue(nullptr);
  {
    std::lock_guard<std::mutex> lock(m_csCursorStatus);
    // Only this pointer's share is dropped; the object goes once w.recorder and any
    // UndoSystemChanges copy are gone too.
    m_pRecorder.reset();
  }

  if (w.recorder) w.recorder->Stop();
  LogPrint(LOG_SHARE, "Stop Share 3");
  if (w.audioEncoder) w.audioEncoder->Stop();
  LogPrint(LOG_SHARE, "Stop Share 4");
  w.recorder.reset();
  w.audioEncoder.reset();
  w.pcm.reset();
  w.mp3.reset();

  LogPrint(LOG_SHARE, "Stop Share 5");
  {
    // Withdrawn before they stop: a cursor or key-frame call now finds none.
    std::lock_guard<std::mutex> lock(m_csCursorStatus);
    m_pCapturer = nullptr;
    m_pVideoEncoder = nullptr;
  }
  if (w.capturer) w.capturer->Stop();
  LogPrint(LOG_SHARE, "Stop Share 6");
  if (w.videoEncoder) w.videoEncoder->Stop();
  LogPrint(LOG_SHARE, "Stop Share 7");
  w.capturer.reset();
  w.videoEncoder.reset();
  w.raw.reset();
  w.h264.reset();
}

int SharePipeline::Stop() {
  LogPrint(LOG_SHARE, "m_csLockPlay.Lock() before");
  std::unique_lock<std::mutex> play(m_csLockPlay);
  LogPrint(LOG_SHARE, "m_csLockPlay.Lock() after");
  // Nothing is running (never started, a failed start, or already stopped): the device is left
  // untouched.
  if (!m_bSharing.load()) {
    LogPrint(LOG_GENERAL, "Sharing Screen Stop() click result sharing status = %d", m_bSharing.load());
    return 1;
  }
  m_host.SetDisplayRequired(false);
  m_bStartShare.store(0);
  LogPrint(LOG_SHARE, "Stop Share 0 m_bStartShare = %d", m_bStartShare.load());
  m_device.StopShare();
  LogPrint(LOG_SHARE, "Stop Share 1");
  // Waits at most m_idleWaitLimit, 200 ms by default.
  if (!m_device.WaitShareIdle(m_idleWaitLimit)) {
    // A pass still under way reads the two output queues: they are kept for
    // it, and everything else goes as usual.
    LogPrint(LOG_SHARE, "Stop Share the share thread's pass did not end within %d ms; left to end by itself",
             static_cast<int>(m_idleWaitLimit.count()));
    // These are shared references, so TearDown's reset drops only the Workers' copies and the
    // queues stay alive in m_keptForPass.
    m_keptForPass.push_back(m_workers.mp3);
    m_keptForPass.push_back(m_workers.h264);
  }
  LogPrint(LOG_SHARE, "Stop Share WaitShareFinish m_bStartShare = %d", m_bStartShare.load());
  LogPrint(LOG_SHARE, "Stop Share 2");
  TearDown(m_workers);
  m_bSharing.store(0);
  LogPrint(LOG_GENERAL, "main stop sharing m_bStartShare = %d", m_bStartShare.load());
  LogPrint(LOG_SHARE, "m_csLockPlay.UnLock() before");
  // Released before posting and querying the host, so those calls run without the play lock.
  play.unlock();
  LogPrint(LOG_SHARE, "m_csLockPlay.UnLock() after");

  m_host.PostMainEvent(kShareStoppedEvent, 0);
  const int volumeId = m_host.DongleVolumeId();
  // The presence event is posted only with a nonzero dongle volume id and a nonzero share button
  // state; its parameter is that id.
  if (volumeId != 0 && m_host.ShareButtonState() != 0) m_host.PostMainEvent(kDonglePresentEvent, volumeId);
  return 0;
}

void SharePipeline::RequestKeyFrame() {
  std::lock_guard<std::mutex> lock(m_csCursorStatus);
  if (m_bStartShare.load() && m_pVideoEncoder != nullptr) m_pVideoEncoder->ForceKeyFrame();
}

int SharePipeline::SetCursorStatus(int status, bool applyToReceiver) {
  // The command waits for the base unit's reply: sent before the lock, so a
  // stop or a key-frame request never waits on the link.
  if (applyToReceiver) {
    LogPrint(LOG_CONFIG, "SetCursorStauts cursor status = %d", status);
    // A device below status 5, or a failed command, turns the status into 0, which is still stored
    // below.
    if (m_device.DeviceStatus() < kShareMinDeviceStatus || m_device.SetCursorMode(status) != 0) status = 0;
  }
  std::lock_guard<std::mutex> lock(m_csCursorStatus);
  // A receiver request without a running capturer returns -1 and stores nothing. A local-only call
  // stores the status even without a capturer.
  if (applyToReceiver && m_pCapturer == nullptr) return -1;
  // changed is true only when the status differs from the last stored one, which starts at 2. For
  // example, a first call with 2 passes false.
  if (m_pCapturer != nullptr) m_pCapturer->SetCursorStatus(status, status != m_nCursorStatus);
  m_device.StoreCursorMode(status);
  m_nCursorStatus = status;
  return status;
}

int SharePipeline::UpdateDisplaySize(int keepAspect) {
  ShareRect screen;
  {
    std::lock_guard<std::mutex> lock(m_csCursorStatus);
    if (m_pCapturer == nullptr) return -1;
    // The rect is read under the lock, but the device call runs after the lock is released.
    screen = m_pCapturer->CurrentScreenRect();
  }
  return m_device.SetDisplaySize(keepAspect, true, screen.Width(), screen.Height());
}

void SharePipeline::SetVolumeGain(float gain) {
  std::lock_guard<std::mutex> lock(m_csCursorStatus);
  if (m_pRecorder != nullptr) m_pRecorder->SetVolumeGain(gain);
}

void SharePipeline::UndoSystemChanges() {
  std::shared_ptr<IShareRecorder> recorder;
  {
    std::lock_guard<std::mutex> lock(m_csCursorStatus);
    recorder = m_pRecorder;
  }
  // Outside the lock: it talks to the sound system.
  if (recorder != nullptr) recorder->UndoSystemChanges();
}

void SharePipeline::SetAllowDxgi(bool allow) {
  std::lock_guard<std::mutex> lock(m_csCursorStatus);
  if (m_pCapturer != nullptr) m_pCapturer->SetAllowDxgi(allow);
}

int SharePipeline::ReselectScreen() {
  std::lock_guard<std::mutex> lock(m_csCursorStatus);
  if (m_pCapturer == nullptr) return -1;
  // The capturer switches to the screen the extend-screen setting now names.
  m_pCapturer->SetCurrentScreen(m_host.StreamSetting(STREAM_CFG_EXTEND_SCREEN));
  return 0;
}

void SharePipeline::OnSourceSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  // Capture thread: a new source size resends the display size (send true) with the destination
  // dimensions, then the source size.
  m_device.SetDisplaySize(m_host.StreamSetting(STREAM_CFG_KEEP_ASPECT_RATIO), true, dstWidth, dstHeight);
  m_device.SetSourceSize(srcWidth, srcHeight);
  LogPrint(LOG_GENERAL, "SetSrcSreenSize src screen cx = %d,cy = %d-------", srcWidth, srcHeight);
}

void SharePipeline::OnScreenRects(const ShareRect& current, const ShareRect& primary) {
  m_device.SetScreenRects(current, primary);
  LogPrint(LOG_SCREEN, "main screen %d,%d,%d,%d exten screen %d,%d,%d,%d", primary.left, primary.right, primary.top,
           primary.bottom, current.left, current.right, current.top, current.bottom);
}

void SharePipeline::OnScreenChanged() {
  // Touch takes its stored setting only with at most one screen and extend off. For example, 1
  // screen, extend 0 and touch 1 gives 1, while 2 screens give 0. The flag is sent only at status
  // 5 or above.
  const bool single = m_host.ScreenCount() <= 1 && m_host.StreamSetting(STREAM_CFG_EXTEND_SCREEN) <= 0;
  const int flag = single ? m_host.StreamSetting(STREAM_CFG_TOUCH_ENABLE) : 0;
  if (m_device.DeviceStatus() >= kShareMinDeviceStatus) m_device.SetTouchEnable(flag);
}

}  // namespace quorvex::app
