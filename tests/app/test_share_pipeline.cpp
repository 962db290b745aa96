// The share's pipeline against fake workers and a fake device manager that
// write every call into one journal: the start and stop orders, a start that
// fails midway, a stop while the share thread is in a pass, the events after
// a stop, the cursor status and the capturer's reports.
#include "app/logic/share_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <utility>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::app {
namespace {

class Journal {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(std::move(call));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_calls, {});
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The names the journal uses for queues: the order they were created in.
struct QueueNames {
  std::vector<IFrameQueue<CFrameData>*> made;
  std::string Name(const IFrameQueue<CFrameData>* q) const {
    if (q == nullptr) return "none";
    for (std::size_t i = 0; i < made.size(); ++i)
      if (made[i] == q) return "q" + std::to_string(i);
    return "unknown";
  }
};

template <class Base>
class FakeWorkerOf : public Base {
 public:
  FakeWorkerOf(const char* name, Journal& j, QueueNames& names, bool startFails)
      : m_name(name), m_j(j), m_names(names), m_startFails(startFails) {}
  ~FakeWorkerOf() override { m_j.Add(m_name + " freed"); }
  void SetQueues(ShareQueue in, ShareQueue out) override {
    m_j.Add(m_name + " queues " + m_names.Name(in.get()) + " " + m_names.Name(out.get()));
    m_in = std::move(in);
    m_out = std::move(out);
  }
  bool Start(std::int64_t frequency, std::int64_t startTime) override {
    m_j.Add(m_name + Format(" start %lld %lld", static_cast<long long>(frequency), static_cast<long long>(startTime)));
    return !m_startFails;
  }
  void Stop() override {
    m_j.Add(m_name + " stop");
    if (m_in) m_in->Stop();
    if (m_out) m_out->Stop();
  }

 protected:
  std::string m_name;
  Journal& m_j;
  QueueNames& m_names;
  bool m_startFails;
  ShareQueue m_in, m_out;
};
using FakeWorker = FakeWorkerOf<IShareWorker>;

class FakeRecorder : public FakeWorkerOf<IShareRecorder> {
 public:
  using FakeWorkerOf::FakeWorkerOf;
  void SetVolumeGain(float gain) override { m_j.Add(m_name + Format(" gain %d", static_cast<int>(gain * 100))); }
  void UndoSystemChanges() override { m_j.Add(m_name + " undo"); }
};

class FakeCapturer : public FakeWorkerOf<IShareCapturer> {
 public:
  using FakeWorkerOf::FakeWorkerOf;
  void Configure(const CaptureSettings& s, IShareCaptureEvents* events) override {
    m_j.Add(m_name + Format(" configure screen %d dwm %d rate %d dxgi %d", s.screen, s.dwmComposition,
                            s.frameRate, s.allowDxgi) +
            Format(" os %d events %d", s.osVersionClass, events != nullptr));
    if (onConfigure) onConfigure();
  }
  void SetCurrentScreen(int index) override { m_j.Add(m_name + Format(" screen %d", index)); }
  ShareRect CurrentScreenRect() const override { return {100, 0, 1380, 720}; }
  int SourceWidth() const override { return 1280; }
  int SourceHeight() const override { return 720; }
  void SetCursorStatus(int status, bool changed) override {
    cursorStatus = status;
    m_j.Add(m_name + Format(" cursor %d changed %d", status, changed));
  }
  void SetAllowDxgi(bool allow) override { m_j.Add(m_name + Format(" dxgi %d", allow)); }
  int cursorStatus = -9;
  std::function<void()> onConfigure;
};

class FakeVideoEncoder : public FakeWorkerOf<IShareVideoEncoder> {
 public:
  using FakeWorkerOf::FakeWorkerOf;
  void SetFrameRate(int rate) override { m_j.Add(m_name + Format(" rate %d", rate)); }
  void ForceKeyFrame() override { m_j.Add(m_name + " key frame"); }
};

// failAt: the worker (0 recorder ... 3 video encoder) whose Start fails;
// missing: one that cannot be created.
class FakeFactory : public IShareWorkerFactory {
 public:
  explicit FakeFactory(Journal& j) : m_j(j) {}
  std::unique_ptr<IShareRecorder> CreateRecorder() override { return Make<FakeRecorder>(0, "recorder"); }
  std::unique_ptr<IShareWorker> CreateAudioEncoder() override { return Make<FakeWorker>(1, "mp3"); }
  std::unique_ptr<IShareCapturer> CreateCapturer() override {
    auto c = Make<FakeCapturer>(2, "capturer");
    capturer = c.get();
    if (c) c->onConfigure = whileConfiguring;
    return c;
  }
  std::unique_ptr<IShareVideoEncoder> CreateVideoEncoder() override { return Make<FakeVideoEncoder>(3, "h264"); }
  ShareQueue CreateQueue(unsigned slots) override {
    auto q = std::make_shared<CCycleFrameQueue<CFrameData>>(slots);
    names.made.push_back(q.get());
    m_j.Add(Format("queue q%d slots %u", static_cast<int>(names.made.size() - 1), slots));
    return q;
  }
  std::int64_t ClockFrequency() override { return 10000000; }
  std::int64_t ClockNow() override { return 4242; }

  int failAt = -1;
  int missing = -1;
  QueueNames names;
  FakeCapturer* capturer = nullptr;
  // Runs inside the start, after the capturer took its settings.
  std::function<void()> whileConfiguring;

 private:
  template <class T>
  std::unique_ptr<T> Make(int index, const char* name) {
    m_j.Add(std::string("create ") + name);
    if (index == missing) return nullptr;
    return std::make_unique<T>(name, m_j, names, index == failAt);
  }
  Journal& m_j;
};

// The device manager's side, with a share thread that works like the real
// one: it polls the start flag, marks itself busy for a pass and reads the
// queues it was lent while the pass runs.
class FakeDevice : public IShareDevice {
 public:
  FakeDevice(Journal& j, QueueNames& names, std::atomic<int>& startShare)
      : m_j(j), m_names(names), m_startShare(startShare) {}
  ~FakeDevice() override { StopThread(); }

  int DeviceStatus() const override { return status.load(); }
  void SetAudioQueue(IFrameQueue<CFrameData>* q) override {
    audio.store(q);
    m_j.Add("device audio queue " + m_names.Name(q));
  }
  void SetVideoQueue(IFrameQueue<CFrameData>* q) override {
    video.store(q);
    m_j.Add("device video queue " + m_names.Name(q));
  }
  int SetDisplaySize(int keepAspect, bool send, int width, int height) override {
    m_j.Add(Format("device display size keep %d send %d %dx%d", keepAspect, send, width, height));
    return 7;
  }
  void SetSourceSize(int width, int height) override { m_j.Add(Format("device source size %dx%d", width, height)); }
  void SetScreenRects(const ShareRect& share, const ShareRect& main) override {
    m_j.Add(Format("device rects share %d,%d main %d,%d", share.left, share.right, main.left, main.right));
  }
  int SetTouchEnable(int flag) override {
    m_j.Add(Format("device touch %d", flag));
    return 0;
  }
  int SetCursorMode(int mode) override {
    m_j.Add(Format("device cursor command %d", mode));
    return cursorCommandResult;
  }
  void StoreCursorMode(int mode) override { m_j.Add(Format("device cursor mode %d", mode)); }
  void StartShare() override { m_j.Add("device start share"); }
  void StopShare() override { m_j.Add("device stop share"); }
  bool WaitShareIdle(std::chrono::milliseconds limit) override {
    std::unique_lock<std::mutex> lock(m_idleLock);
    const bool idle = m_idleCv.wait_for(lock, limit, [this] { return m_idle; });
    if (idle) m_j.Add("device idle");
    return idle;
  }

  // The share thread; passHook runs inside each pass, after the stop was seen.
  void RunThread(std::function<void()> passHook) {
    m_hook = std::move(passHook);
    m_thread = std::thread([this] {
      while (!m_quit.load()) {
        if (m_startShare.load()) {
          SetIdle(false);
          Pass();
        }
        SetIdle(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopThread() {
    m_quit.store(true);
    if (m_thread.joinable()) m_thread.join();
  }

  std::atomic<int> status{5};
  std::atomic<IFrameQueue<CFrameData>*> audio{nullptr}, video{nullptr};
  int cursorCommandResult = 0;
  std::atomic<int> passes{0};

 private:
  void SetIdle(bool idle) {
    std::lock_guard<std::mutex> lock(m_idleLock);
    m_idle = idle;
    if (idle) m_idleCv.notify_all();
  }
  void Pass() {
    // Like the real one, a pass reads its queues only after it saw the flag
    // set while marked busy, and keeps the ones it took for the pass.
    bool streamed = false;
    IFrameQueue<CFrameData>* passVideo = nullptr;
    while (m_startShare.load() && !m_quit.load()) {
      if (!streamed) passes.fetch_add(1);
      streamed = true;
      if (auto* q = video.load()) (passVideo = q)->HasFrame();
      if (auto* q = audio.load()) q->HasFrame();
      std::this_thread::yield();
    }
    if (!streamed) return;
    // The pass still reads its queue after the flag went down.
    if (m_hook) m_hook();
    if (passVideo != nullptr) passVideo->HasFrame();
    m_j.Add("device pass ended");
  }

  Journal& m_j;
  QueueNames& m_names;
  std::atomic<int>& m_startShare;
  std::mutex m_idleLock;
  std::condition_variable m_idleCv;
  bool m_idle = true;
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
  std::function<void()> m_hook;
};

class FakeHost : public IShareHost {
 public:
  explicit FakeHost(Journal& j) : m_j(j) {}
  void PostMainEvent(int code, std::intptr_t wparam) override {
    m_j.Add(Format("post %d %d", code, static_cast<int>(wparam)));
  }
  void SetDisplayRequired(bool required) override { m_j.Add(Format("display required %d", required)); }
  int StreamSetting(int index) const override { return settings[index]; }
  void SetStreamSetting(int value, int index) override { m_j.Add(Format("setting %d = %d", index, value)); }
  bool DongleMode() const override { return true; }
  int Volume() const override { return volume; }
  int OsVersionClass() const override { return 1; }
  int ScreenCount() const override { return screens; }
  int DongleVolumeId() const override { return volumeId; }
  int ShareButtonState() const override { return buttonState; }

  int settings[11] = {0, 1, 0, 0, 1, 1, 1, 30, 0, 0, 0};
  int volume = 80;
  int screens = 1;
  int volumeId = 0;
  int buttonState = -1;

 private:
  Journal& m_j;
};

class SharePipelineTest : public ::testing::Test {
 protected:
  Journal j;
  std::atomic<int> startShare{0};
  FakeFactory factory{j};
  FakeDevice device{j, factory.names, startShare};
  FakeHost host{j};
  SharePipeline pipeline{factory, device, host, startShare};

  void StartSharing() {
    ASSERT_EQ(pipeline.Start(), SharePipeline::StartResult::kStarted);
    j.Take();
  }
};

const std::vector<std::string> kStartOrder = {
    "setting 8 = 1",  // dongle mode picks the audio device switch
    "create recorder",
    "create mp3",
    "recorder gain 80",
    "queue q0 slots 8",
    "queue q1 slots 8",
    "recorder queues none q0",
    "mp3 queues q0 q1",
    "device audio queue q1",
    "create capturer",
    "create h264",
    "queue q2 slots 4",
    "queue q3 slots 4",
    "capturer queues none q2",
    "h264 queues q2 q3",
    "device video queue q3",
    "capturer configure screen 0 dwm 1 rate 30 dxgi 1 os 1 events 1",
    "h264 rate 30",
    "recorder gain 80",  // again, once the settings pane can reach the workers
    "capturer dxgi 1",
    "device display size keep 1 send 0 1280x720",  // the screen rectangle, not sent yet
    "device source size 1280x720",
    "display required 1",
    "recorder start 10000000 4242",  // one clock origin for all four
    "mp3 start 10000000 4242",
    "capturer start 10000000 4242",
    "h264 start 10000000 4242",
    "device start share",
};

const std::vector<std::string> kStopOrder = {
    "display required 0",
    "device stop share",
    "device idle",
    "device audio queue none",  // the device manager lets go before anything is freed
    "device video queue none",
    "recorder stop",
    "mp3 stop",
    "recorder freed",
    "mp3 freed",
    "capturer stop",
    "h264 stop",
    "capturer freed",
    "h264 freed",
    "post 222 0",
};

TEST_F(SharePipelineTest, StartAndStopInOrder) {
  EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kStarted);
  EXPECT_EQ(j.Take(), kStartOrder);
  EXPECT_EQ(startShare.load(), 1);
  EXPECT_TRUE(pipeline.Sharing());

  EXPECT_EQ(pipeline.Stop(), 0);
  EXPECT_EQ(j.Take(), kStopOrder);
  EXPECT_EQ(startShare.load(), 0);
  EXPECT_FALSE(pipeline.Sharing());

  // A second stop finds nothing and posts nothing; a new start builds anew.
  EXPECT_EQ(pipeline.Stop(), 1);
  EXPECT_TRUE(j.Take().empty());
  EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kStarted);
  EXPECT_EQ(j.Take().size(), kStartOrder.size());
}

TEST_F(SharePipelineTest, StartOnlyWhenConnectedAndIdle) {
  device.status = 4;
  EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kIgnored);
  EXPECT_TRUE(j.Take().empty());
  EXPECT_EQ(startShare.load(), 0);

  device.status = 5;
  StartSharing();
  // A second start while sharing only logs; one stop takes everything down.
  EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kIgnored);
  EXPECT_TRUE(j.Take().empty());
  EXPECT_EQ(pipeline.Stop(), 0);
  EXPECT_EQ(j.Take(), kStopOrder);
}

TEST_F(SharePipelineTest, MissingWorkerIsLeftOut) {
  factory.missing = 0;  // no recorder: the rest still runs
  EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kStarted);
  std::vector<std::string> calls = j.Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "recorder gain 80"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "mp3 start 10000000 4242"), 1);
  EXPECT_EQ(pipeline.Stop(), 0);
}

TEST_F(SharePipelineTest, WorkerThatCannotStartTakesDownWhatStarted) {
  const char* names[] = {"recorder", "mp3", "capturer", "h264"};
  for (int failAt = 0; failAt < 4; ++failAt) {
    SCOPED_TRACE(names[failAt]);
    factory.failAt = failAt;
    EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kFailed);
    std::vector<std::string> calls = j.Take();
    auto has = [&](const std::string& c) { return std::count(calls.begin(), calls.end(), c) == 1; };
    for (int i = 0; i < 4; ++i) {
      const std::string n = names[i];
      // Started up to the failing one, none after it; every one stopped and freed.
      EXPECT_EQ(has(n + " start 10000000 4242"), i <= failAt) << n;
      EXPECT_TRUE(has(n + " stop")) << n;
      EXPECT_TRUE(has(n + " freed")) << n;
    }
    EXPECT_TRUE(has("device audio queue none"));
    EXPECT_TRUE(has("device video queue none"));
    EXPECT_EQ(calls.back(), "display required 0");
    EXPECT_FALSE(has("device start share"));
    EXPECT_FALSE(has("post 222 0"));
    EXPECT_EQ(startShare.load(), 0);
    EXPECT_FALSE(pipeline.Sharing());
    EXPECT_EQ(device.video.load(), nullptr);
    EXPECT_EQ(pipeline.Stop(), 1);
  }
  factory.failAt = -1;
  EXPECT_EQ(pipeline.Start(), SharePipeline::StartResult::kStarted);
}

TEST_F(SharePipelineTest, EventsAfterStop) {
  struct Case {
    int volumeId, buttonState;
    std::vector<std::string> posts;
  } cases[] = {
      {0, -1, {"post 222 0"}},                 // no dongle volume
      {7, -1, {"post 222 0", "post 231 7"}},   // volume present, button state unknown
      {7, 1, {"post 222 0", "post 231 7"}},
      {7, 0, {"post 222 0"}},                  // the unit hides the share button
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumeId * 10 + c.buttonState);
    host.volumeId = c.volumeId;
    host.buttonState = c.buttonState;
    StartSharing();
    EXPECT_EQ(pipeline.Stop(), 0);
    std::vector<std::string> posts;
    for (const std::string& call : j.Take())
      if (call.rfind("post", 0) == 0) posts.push_back(call);
    EXPECT_EQ(posts, c.posts);
  }
}

// A stop while the share thread is inside a pass returns only after the pass
// ended, and no queue is freed before then (ASan and TSan watch the reads).
TEST_F(SharePipelineTest, StopDuringSharePassWaitsForIdle) {
  std::mutex gateLock;
  std::condition_variable gateCv;
  bool passSawStop = false, gateOpen = false;
  device.RunThread([&] {
    std::unique_lock<std::mutex> lock(gateLock);
    passSawStop = true;
    gateCv.notify_all();
    gateCv.wait(lock, [&] { return gateOpen; });
  });
  StartSharing();
  while (device.passes.load() == 0) std::this_thread::yield();

  std::atomic<bool> stopReturned{false};
  std::thread stopper([&] {
    EXPECT_EQ(pipeline.Stop(), 0);
    stopReturned.store(true);
  });
  {
    std::unique_lock<std::mutex> lock(gateLock);
    gateCv.wait(lock, [&] { return passSawStop; });
    // The pass holds on; the stop cannot have got past the idle wait.
    EXPECT_FALSE(stopReturned.load());
    gateOpen = true;
    gateCv.notify_all();
  }
  stopper.join();
  device.StopThread();

  std::vector<std::string> calls = j.Take();
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("device pass ended"), at("device idle"));
  EXPECT_LT(at("device idle"), at("device video queue none"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "post 222 0"), 1);
}

// A pass that does not end (a send to a unit that stopped reading) holds the
// stop only up to its limit: the workers still stop, the stopped event is
// posted, and the queue the pass reads stays alive until the pass has ended
// (ASan watches the late read); the next start lets it go.
TEST_F(SharePipelineTest, StopGivesUpOnAPassThatDoesNotEnd) {
  SharePipeline bounded(factory, device, host, startShare, std::chrono::milliseconds(50));
  std::mutex gateLock;
  std::condition_variable gateCv;
  bool gateOpen = false;
  device.RunThread([&] {
    std::unique_lock<std::mutex> lock(gateLock);
    gateCv.wait(lock, [&] { return gateOpen; });
  });
  ASSERT_EQ(bounded.Start(), SharePipeline::StartResult::kStarted);
  while (device.passes.load() == 0) std::this_thread::yield();
  j.Take();

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(bounded.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  std::vector<std::string> calls = j.Take();
  auto has = [&](const std::string& c) { return std::count(calls.begin(), calls.end(), c) == 1; };
  EXPECT_FALSE(has("device idle"));
  EXPECT_FALSE(has("device pass ended"));
  EXPECT_TRUE(has("h264 freed"));
  EXPECT_EQ(calls.back(), "post 222 0");
  EXPECT_FALSE(bounded.Sharing());

  {
    std::lock_guard<std::mutex> lock(gateLock);
    gateOpen = true;
    gateCv.notify_all();
  }
  ASSERT_TRUE(device.WaitShareIdle(std::chrono::seconds(30)));
  EXPECT_EQ(j.Take(), (std::vector<std::string>{"device pass ended", "device idle"}));
  ASSERT_EQ(bounded.Start(), SharePipeline::StartResult::kStarted);
  EXPECT_EQ(bounded.Stop(), 0);
  device.StopThread();
}

// The exit's undo reaches the recorder of a running share only.
TEST_F(SharePipelineTest, UndoReachesOnlyARunningRecorder) {
  pipeline.UndoSystemChanges();
  EXPECT_TRUE(j.Take().empty());
  StartSharing();
  pipeline.UndoSystemChanges();
  EXPECT_EQ(j.Take(), (std::vector<std::string>{"recorder undo"}));
  EXPECT_EQ(pipeline.Stop(), 0);
  j.Take();
  pipeline.UndoSystemChanges();
  EXPECT_TRUE(j.Take().empty());
}

// Starts and stops from several threads at once, with key-frame and cursor
// calls from others, as the GUI, dispatch and share threads do.
TEST_F(SharePipelineTest, StartsStopsAndCallsFromManyThreads) {
  device.RunThread(nullptr);
  std::atomic<bool> done{false};
  std::thread keys([&] {
    while (!done.load()) {
      pipeline.RequestKeyFrame();
      pipeline.SetCursorStatus(2, false);
      pipeline.UpdateDisplaySize(1);
    }
  });
  std::vector<std::thread> drivers;
  std::atomic<int> stops{0};
  for (int t = 0; t < 3; ++t) {
    drivers.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        pipeline.Start();
        if (pipeline.Stop() == 0) stops.fetch_add(1);
      }
    });
  }
  for (std::thread& d : drivers) d.join();
  done.store(true);
  keys.join();
  device.StopThread();
  std::vector<std::string> calls = j.Take();
  // Exactly one stopped event per stop that took a pipeline down.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "post 222 0"), stops.load());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "device start share"), stops.load());
  EXPECT_GT(stops.load(), 0);
  EXPECT_FALSE(pipeline.Sharing());
}

TEST_F(SharePipelineTest, KeyFrameOnlyWhileSharing) {
  pipeline.RequestKeyFrame();
  EXPECT_TRUE(j.Take().empty());
  StartSharing();
  pipeline.RequestKeyFrame();
  EXPECT_EQ(j.Take(), std::vector<std::string>{"h264 key frame"});
  pipeline.Stop();
  j.Take();
  pipeline.RequestKeyFrame();
  EXPECT_TRUE(j.Take().empty());
}

TEST_F(SharePipelineTest, CursorStatus) {
  struct Case {
    const char* name;
    bool sharing;
    int deviceStatus;
    int commandResult;
    int status;
    bool apply;
    int result;
    int capturerStatus;  // -9: untouched
  } cases[] = {
      {"unlinked, to receiver: forced 0", true, 4, 0, 2, true, 0, 0},
      {"not to receiver: as given, no command", true, 4, 0, 2, false, 2, 2},
      {"linked, command works", true, 6, 0, 1, true, 1, 1},
      {"linked, command fails: forced 0", true, 6, -1, 1, true, 0, 0},
      {"no capturer, to receiver", false, 6, 0, 1, true, -1, -9},
      {"no capturer, not to receiver", false, 6, 0, 1, false, 1, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sharing) StartSharing();
    device.status = c.deviceStatus;
    device.cursorCommandResult = c.commandResult;
    FakeCapturer* capturer = c.sharing ? factory.capturer : nullptr;
    EXPECT_EQ(pipeline.SetCursorStatus(c.status, c.apply), c.result);
    if (capturer != nullptr) {
      EXPECT_EQ(capturer->cursorStatus, c.capturerStatus);
    }
    std::vector<std::string> calls = j.Take();
    const bool commandSent = std::count(calls.begin(), calls.end(), Format("device cursor command %d", c.status)) == 1;
    EXPECT_EQ(commandSent, c.apply && c.deviceStatus >= 5);
    const bool stored = std::count(calls.begin(), calls.end(), Format("device cursor mode %d", c.result)) == 1;
    EXPECT_EQ(stored, c.result >= 0);
    device.status = 5;
    pipeline.Stop();
    j.Take();
  }
}

TEST_F(SharePipelineTest, CursorChangeMarkedOnlyWhenStatusDiffers) {
  StartSharing();
  pipeline.SetCursorStatus(2, false);  // 2 is the starting status
  pipeline.SetCursorStatus(0, false);
  pipeline.SetCursorStatus(0, false);
  EXPECT_EQ(j.Take(), (std::vector<std::string>{"capturer cursor 2 changed 0", "device cursor mode 2",
                                                 "capturer cursor 0 changed 1", "device cursor mode 0",
                                                 "capturer cursor 0 changed 0", "device cursor mode 0"}));
}

TEST_F(SharePipelineTest, VolumeAndCapturePathReachOnlyARunningShare) {
  pipeline.SetVolumeGain(0.5f);
  pipeline.SetAllowDxgi(false);
  EXPECT_TRUE(j.Take().empty());
  StartSharing();
  pipeline.SetVolumeGain(0.5f);
  pipeline.SetAllowDxgi(false);
  EXPECT_EQ(j.Take(), (std::vector<std::string>{"recorder gain 50", "capturer dxgi 0"}));
  pipeline.Stop();
  j.Take();
  pipeline.SetVolumeGain(0.25f);
  pipeline.SetAllowDxgi(true);
  EXPECT_TRUE(j.Take().empty());
}

// The settings pane changes the volume and the capture path (value first,
// then the call) while a start is still building the workers: the running
// share must end up with the new values, not the ones read before.
TEST_F(SharePipelineTest, SettingsChangedDuringStartReachTheShare) {
  factory.whileConfiguring = [&] {
    host.volume = 30;
    pipeline.SetVolumeGain(0.3f);
    host.settings[4] = 0;
    pipeline.SetAllowDxgi(false);
  };
  ASSERT_EQ(pipeline.Start(), SharePipeline::StartResult::kStarted);
  std::string gain, dxgi;
  for (const std::string& line : j.Take()) {
    if (line.rfind("recorder gain ", 0) == 0) gain = line;
    if (line.rfind("capturer dxgi ", 0) == 0) dxgi = line;
  }
  EXPECT_EQ(gain, "recorder gain 30");
  EXPECT_EQ(dxgi, "capturer dxgi 0");
}

TEST_F(SharePipelineTest, CapturerReportsAndSettingsPaneCalls) {
  EXPECT_EQ(pipeline.UpdateDisplaySize(1), -1);
  EXPECT_EQ(pipeline.ReselectScreen(), -1);
  StartSharing();
  EXPECT_EQ(pipeline.UpdateDisplaySize(0), 7);
  host.settings[0] = 1;
  EXPECT_EQ(pipeline.ReselectScreen(), 0);
  EXPECT_EQ(j.Take(), (std::vector<std::string>{"device display size keep 0 send 1 1280x720", "capturer screen 1"}));

  pipeline.OnSourceSize(2560, 1440, 1920, 1080);
  pipeline.OnScreenRects({1920, 0, 3200, 720}, {0, 0, 1920, 1080});
  EXPECT_EQ(j.Take(), (std::vector<std::string>{"device display size keep 1 send 1 1920x1080",
                                                 "device source size 2560x1440",
                                                 "device rects share 1920,3200 main 0,1920"}));

  struct Case {
    int screens, extend, status;
    std::vector<std::string> calls;
  } cases[] = {
      {1, 0, 5, {"device touch 1"}},  // the touch setting
      {2, 0, 5, {"device touch 0"}},
      {1, 1, 6, {"device touch 0"}},
      {1, 0, 4, {}},                  // not linked: nothing goes out
  };
  for (const Case& c : cases) {
    host.screens = c.screens;
    host.settings[0] = c.extend;
    device.status = c.status;
    pipeline.OnScreenChanged();
    EXPECT_EQ(j.Take(), c.calls) << c.screens << " " << c.extend << " " << c.status;
  }
}

}  // namespace
}  // namespace quorvex::app
