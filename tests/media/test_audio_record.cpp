// The system-sound recorder against a scripted sound system: which device
// becomes the default and which is muted during a share, what is put back
// afterwards, and the samples that reach the encoder's queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_audio_system.h"
#include "media/audio_record.h"
#include "media/frame_queue.h"
#include "media/stream_config.h"

namespace quorvex {
namespace {

using test::FakeAudioState;
using test::FakeAudioSystem;
using Clock = std::chrono::steady_clock;

const std::u16string kSpeakers = u"{0.0.0.00000000}.{speakers}";
const std::u16string kVirtual = u"{0.0.0.00000000}.{virtual}";
const std::u16string kUsb = u"{0.0.0.00000000}.{usb}";
const std::u16string kHeadset = u"{0.0.0.00000000}.{headset}";

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

class AudioRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<FakeAudioState>();
    state->SetFloatPacket(480, 0.5f);
    CStreamConfig::Instance().SetValue(0, STREAM_CFG_SWITCH_AUDIO_DEVICE);
  }
  void TearDown() override {
    if (recorder) recorder->Stop();
    CStreamConfig::Instance().SetValue(0, STREAM_CFG_SWITCH_AUDIO_DEVICE);
  }

  // configure runs before the thread starts.
  void StartShare(int switchSetting, const std::function<void(CAudioRecord&)>& configure = nullptr) {
    CStreamConfig::Instance().SetValue(switchSetting, STREAM_CFG_SWITCH_AUDIO_DEVICE);
    recorder = std::make_unique<CAudioRecord>(std::make_unique<FakeAudioSystem>(state));
    recorder->SetQueues(nullptr, queueOwner);
    if (configure) configure(*recorder);
    recorder->SetClock(CMediaStream::ClockFrequency(), CMediaStream::ClockNow());
    recorder->Start();
  }
  bool WaitRecording() {
    return WaitFor([&] { return state->packetsTaken.load() > 0; });
  }
  // Reads frames until one satisfies the check (older frames may still sit
  // in the queue).
  bool WaitForFrame(const std::function<bool(const CFrameData&)>& check, int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      if (!queue.HasFrame()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      CFrameData* frame = nullptr;
      if (!queue.GetReadFrame(&frame) || frame == nullptr) return false;
      const bool ok = check(*frame);
      queue.ReleaseReadFrame();
      if (ok) return true;
    }
    return false;
  }
  static float Sample(const CFrameData& frame, int i) {
    float f;
    std::memcpy(&f, frame.m_pData + 4 * i, 4);
    return f;
  }

  std::shared_ptr<FakeAudioState> state;
  std::shared_ptr<CCycleFrameQueue<CFrameData>> queueOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(8);
  CCycleFrameQueue<CFrameData>& queue = *queueOwner;
  std::unique_ptr<CAudioRecord> recorder;
};

// ------------------------------------------------------------ device choice

struct SelectionCase {
  const char* name;
  int switchSetting;
  std::vector<AudioEndpoint> devices;  // the first is the default
  std::u16string expectedDefaultDuring;
  bool speakersMutedDuring;
};

class AudioRecordSelection : public AudioRecordTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(AudioRecordSelection, SwitchesMutesAndRestores) {
  const SelectionCase& c = GetParam();
  for (const AudioEndpoint& d : c.devices) state->AddDevice(d.id, d.friendlyName, d.bNameRead);
  state->defaultId = c.devices.front().id;
  const std::u16string before = state->defaultId;

  StartShare(c.switchSetting);
  ASSERT_TRUE(WaitRecording());
  EXPECT_EQ(state->Default(), c.expectedDefaultDuring);
  EXPECT_EQ(state->recordedId, c.expectedDefaultDuring) << "records the device that is default after the switch";
  EXPECT_EQ(state->Muted(kSpeakers), c.speakersMutedDuring);
  if (c.expectedDefaultDuring != kSpeakers) {
    EXPECT_FALSE(state->Muted(c.expectedDefaultDuring));
  }

  recorder->Stop();
  EXPECT_EQ(state->Default(), before);
  EXPECT_FALSE(state->Muted(kSpeakers));
  const bool switched = c.expectedDefaultDuring != before;
  EXPECT_EQ(state->SetDefaultCalls().size(), switched ? 2U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioRecordSelection,
    ::testing::Values(
        SelectionCase{"SwitchOffMutesSpeakers", 0,
                      {{kSpeakers, u"Speakers (Realtek)", true}, {kVirtual, u"Quorvex Audio Device", true}},
                      kSpeakers, true},
        SelectionCase{"VirtualDeviceBecomesDefault", 1,
                      {{kSpeakers, u"Speakers (Realtek)", true}, {kVirtual, u"Quorvex Audio Device", true}},
                      kVirtual, false},
        SelectionCase{"UsbDeviceWithoutVirtual", 1,
                      {{kSpeakers, u"Speakers (Realtek)", true}, {kUsb, u"Speakers (USB Audio Device)", true}},
                      kUsb, false},
        SelectionCase{"VirtualPreferredOverUsb", 1,
                      {{kSpeakers, u"Speakers", true}, {kUsb, u"USB Audio Device", true}, {kVirtual, u"Quorvex Audio", true}},
                      kVirtual, false},
        SelectionCase{"VirtualAlreadyDefault", 1,
                      {{kVirtual, u"Quorvex Audio", true}, {kSpeakers, u"Speakers", true}}, kVirtual, false},
        SelectionCase{"NoDeviceToSwitchTo", 1,
                      {{kSpeakers, u"Speakers", true}, {kHeadset, u"Headset", true}}, kSpeakers, true},
        SelectionCase{"UnreadableDeviceEndsTheWalk", 1,
                      {{kSpeakers, u"Speakers", true}, {kHeadset, u"", false}, {kVirtual, u"Quorvex Audio", true}},
                      kSpeakers, true}),
    [](const ::testing::TestParamInfo<SelectionCase>& p) { return p.param.name; });

// Tells when a worker's Stop has begun: Stop raises the worker's own flags
// first, then stops its queues. Nothing else of a queue is used.
class StopSignalQueue final : public IFrameQueue<CFrameData> {
 public:
  int GetWriteFrame(CFrameData**) override { return 0; }
  int CommitWriteFrame() override { return 0; }
  int CancelWriteFrame() override { return 0; }
  int GetReadFrame(CFrameData**) override { return 0; }
  int HasFrame() override { return 0; }
  int ReleaseReadFrame() override { return 0; }
  int CancelReadFrame() override { return 0; }
  int Stop() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stopped = true;
    }
    m_wake.notify_all();
    return 1;
  }
  // False when no stop came within the time.
  bool WaitStopped(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_wake.wait_for(guard, limit, [&] { return m_stopped; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopped = false;
};

// A stop before the recorder has read the devices (the listing is held until
// the stop has begun) or while it waits to switch: nothing is switched and no
// device is opened.
TEST_F(AudioRecordTest, StopBeforeTheSwitchOpensNothing) {
  for (const bool duringWait : {false, true}) {
    SCOPED_TRACE(duringWait ? "during the switch wait" : "before the selection");
    state = std::make_shared<FakeAudioState>();
    state->AddDevice(kSpeakers, u"Speakers");
    state->AddDevice(kVirtual, u"Quorvex Audio");
    state->defaultId = kSpeakers;
    auto stopSignal = std::make_shared<StopSignalQueue>();
    if (!duringWait) {
      state->beforeList = [stopSignal] { EXPECT_TRUE(stopSignal->WaitStopped(std::chrono::seconds(30))); };
    }
    StartShare(1, [&](CAudioRecord& r) { r.SetQueues(stopSignal, queueOwner); });
    if (duringWait) {
      ASSERT_TRUE(WaitFor([&] { return state->listed.load() > 0; }));
    }
    recorder->Stop();
    EXPECT_TRUE(state->SetDefaultCalls().empty());
    EXPECT_EQ(state->opened.load(), 0);
    EXPECT_EQ(state->Default(), kSpeakers);
    recorder.reset();
  }
}

// The share thread in dongle mode selects again once the recording runs;
// by then the virtual device is the default. The stop must still give the
// speakers back.
TEST_F(AudioRecordTest, RestoresTheDefaultFromBeforeTheShareAfterASecondSelection) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->AddDevice(kVirtual, u"Quorvex Audio");
  state->defaultId = kSpeakers;
  StartShare(1);
  ASSERT_TRUE(WaitRecording());
  ASSERT_EQ(state->Default(), kVirtual);

  std::u16string seen;
  EXPECT_EQ(recorder->SelectAudioEndpoint(&seen, true), 0);
  EXPECT_EQ(seen, kVirtual);
  EXPECT_EQ(recorder->GetRestoreDeviceId(), kSpeakers);

  recorder->Stop();
  EXPECT_EQ(state->Default(), kSpeakers);
}

// The share thread's selection while the virtual device is not yet default
// switches at once when the recording is under way.
TEST_F(AudioRecordTest, SelectionFromTheShareThreadSwitchesNow) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  StartShare(1);
  ASSERT_TRUE(WaitRecording());
  // The virtual device appears during the share (driver installed).
  state->AddDevice(kVirtual, u"Quorvex Audio");
  std::u16string seen;
  recorder->SelectAudioEndpoint(&seen, true);
  EXPECT_EQ(seen, kSpeakers);
  EXPECT_EQ(state->Default(), kVirtual);
  recorder->Stop();
  EXPECT_EQ(state->Default(), kSpeakers);
}

// ------------------------------------------------------------------- mute

struct MuteCase {
  const char* name;
  bool mutedBefore;
  const char16_t* deviceName;
  bool micAtBaseUnit;
  bool mutedDuring;
};

class AudioRecordMute : public AudioRecordTest, public ::testing::WithParamInterface<MuteCase> {};

TEST_P(AudioRecordMute, MutesDuringAndRestoresAfter) {
  const MuteCase& c = GetParam();
  state->AddDevice(kSpeakers, c.deviceName);
  state->defaultId = kSpeakers;
  state->mute[kSpeakers] = c.mutedBefore;
  const bool mic = c.micAtBaseUnit;
  StartShare(0, [mic](CAudioRecord& r) { r.SetMicPresentQuery([mic] { return mic; }); });
  ASSERT_TRUE(WaitRecording());
  EXPECT_EQ(state->Muted(kSpeakers), c.mutedDuring);
  recorder->Stop();
  EXPECT_EQ(state->Muted(kSpeakers), c.mutedBefore) << "the mute state from before the share comes back";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioRecordMute,
    ::testing::Values(MuteCase{"UnmutedSpeakersComeBackUnmuted", false, u"Speakers", false, true},
                      MuteCase{"MutedSpeakersStayMuted", true, u"Speakers", false, true},
                      MuteCase{"MeetingDeviceWithMicrophoneNotMuted", false, u"Confab Voice Speaker", true, false},
                      MuteCase{"MeetingDeviceWithoutMicrophoneMuted", false, u"Confab Voice Speaker", false, true},
                      MuteCase{"OtherDeviceWithMicrophoneMuted", false, u"Speakers", true, true}),
    [](const ::testing::TestParamInfo<MuteCase>& p) { return p.param.name; });

// The recorder's own mute comes back as a notification with mute set; the
// stop must not take that for the user's state.
TEST_F(AudioRecordTest, OwnMuteNotificationIsNotRestored) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  StartShare(0);
  ASSERT_TRUE(WaitRecording());
  EXPECT_TRUE(recorder->IsMuted()) << "the notification of our own mute arrived";
  recorder->Stop();
  EXPECT_FALSE(state->Muted(kSpeakers));
}

// ------------------------------------------------------------------- undo

// An exit puts the speakers back while the recording still runs: the mute
// and the default device are restored at once, the recording goes on, and
// the stop afterwards finds nothing left to change.
struct UndoCase {
  const char* name;
  int switchSetting;
  bool virtualDevice;
  std::u16string defaultDuring;
  bool mutedDuring;
};

class AudioRecordUndo : public AudioRecordTest, public ::testing::WithParamInterface<UndoCase> {};

TEST_P(AudioRecordUndo, RestoresAtOnceAndTheStopChangesNothing) {
  const UndoCase& c = GetParam();
  state->AddDevice(kSpeakers, u"Speakers");
  if (c.virtualDevice) state->AddDevice(kVirtual, u"Quorvex Audio");
  state->defaultId = kSpeakers;
  StartShare(c.switchSetting);
  ASSERT_TRUE(WaitRecording());
  ASSERT_EQ(state->Default(), c.defaultDuring);
  ASSERT_EQ(state->Muted(kSpeakers), c.mutedDuring);

  recorder->UndoSystemChanges();
  EXPECT_EQ(state->Default(), kSpeakers);
  EXPECT_FALSE(state->Muted(kSpeakers));
  const std::size_t defaults = state->SetDefaultCalls().size(), mutes = state->MuteCalls().size();
  const int taken = state->packetsTaken.load();
  EXPECT_TRUE(WaitFor([&] { return state->packetsTaken.load() > taken; })) << "the recording goes on";

  recorder->Stop();
  EXPECT_EQ(state->SetDefaultCalls().size(), defaults);
  EXPECT_EQ(state->MuteCalls().size(), mutes);
  EXPECT_EQ(state->Default(), kSpeakers);
  EXPECT_FALSE(state->Muted(kSpeakers));
}

INSTANTIATE_TEST_SUITE_P(Table, AudioRecordUndo,
                         ::testing::Values(UndoCase{"MutedSpeakers", 0, false, kSpeakers, true},
                                           UndoCase{"SwitchedDefault", 1, true, kVirtual, false}),
                         [](const ::testing::TestParamInfo<UndoCase>& p) { return p.param.name; });

// An undo that comes before the switch or during the recorder's own mute
// call leaves no switch and no mute behind.
TEST_F(AudioRecordTest, UndoBeforeTheSwitchOrDuringTheMuteLeavesNothingChanged) {
  // During the wait before the switch: the switch never comes.
  state->AddDevice(kSpeakers, u"Speakers");
  state->AddDevice(kVirtual, u"Quorvex Audio");
  state->defaultId = kSpeakers;
  StartShare(1);
  ASSERT_TRUE(WaitFor([&] { return state->listed.load() > 0; }));
  recorder->UndoSystemChanges();
  ASSERT_TRUE(WaitRecording());
  EXPECT_TRUE(state->SetDefaultCalls().empty());
  EXPECT_EQ(state->Default(), kSpeakers);
  recorder->Stop();
  EXPECT_TRUE(state->SetDefaultCalls().empty());

  // While the recording thread's mute call is under way.
  state = std::make_shared<FakeAudioState>();
  state->SetFloatPacket(480, 0.5f);
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  CAudioRecord* current = nullptr;
  state->beforeMute = [&current](const std::u16string&, bool mute) {
    if (mute && current != nullptr) current->UndoSystemChanges();
  };
  StartShare(0, [&](CAudioRecord& r) { current = &r; });
  ASSERT_TRUE(WaitRecording());
  EXPECT_FALSE(state->Muted(kSpeakers));
  EXPECT_EQ(state->MuteCalls(), (std::vector<std::u16string>{kSpeakers + u" 1", kSpeakers + u" 0"}));
  recorder->Stop();
  EXPECT_EQ(state->MuteCalls().size(), 2U);
}

// ---------------------------------------------------------------- samples

TEST_F(AudioRecordTest, FramesCarryScaledSamplesAndFormat) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  StartShare(0);
  recorder->SetVolumeGain(0.5f);
  EXPECT_TRUE(WaitForFrame([](const CFrameData& f) {
    return f.m_nWidth == 480 && f.m_nHeight == 48000 && f.m_nChannels == 2 && f.m_nDataLen == 480 * 8 &&
           Sample(f, 0) == 0.25f && Sample(f, 959) == 0.25f;
  }));
  // The user sets the endpoint to 50 %: every sample halves again.
  state->UserChange(0.5f, true);
  EXPECT_TRUE(WaitForFrame([](const CFrameData& f) { return Sample(f, 0) == 0.125f && Sample(f, 959) == 0.125f; }));
}

// A tick the timer holds back (a loaded machine) does not end the sound; a
// wait that fails does, and the recorder's mute is undone then, not only at
// the share's stop.
TEST_F(AudioRecordTest, LateTicksGoOnAndAFailedWaitEnds) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  state->lateTicks = 3;
  StartShare(0);
  EXPECT_TRUE(WaitForFrame([](const CFrameData&) { return true; })) << "no sound after late ticks";
  EXPECT_EQ(state->lateTicks.load(), 0);
  EXPECT_TRUE(state->Muted(kSpeakers));
  state->failTick = true;
  EXPECT_TRUE(WaitFor([&] { return !state->Muted(kSpeakers); })) << "the failed wait did not end the recording";
}

// A stop while every tick comes late (a long stall) still ends the thread
// and undoes the mute.
TEST_F(AudioRecordTest, StopDuringLateTicksEnds) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  StartShare(0);
  ASSERT_TRUE(WaitRecording());
  constexpr int kMany = 1 << 30;
  state->lateTicks = kMany;
  ASSERT_TRUE(WaitFor([&] { return state->lateTicks.load() < kMany - 3; })) << "the recorder waits on";
  recorder->Stop();
  EXPECT_GT(state->lateTicks.load(), 0) << "the stall was over before the stop";
  EXPECT_FALSE(state->Muted(kSpeakers));
}

TEST_F(AudioRecordTest, OwnDeviceMutedByTheUserSendsNothing) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->AddDevice(kVirtual, u"Quorvex Audio");
  state->defaultId = kVirtual;
  StartShare(1);
  ASSERT_TRUE(WaitForFrame([](const CFrameData&) { return true; }));
  state->UserChange(1.0f, true);
  auto drain = [&] {
    while (queue.HasFrame()) {
      CFrameData* frame = nullptr;
      queue.GetReadFrame(&frame);
      queue.ReleaseReadFrame();
    }
  };
  // Packets read before the change may still arrive: drain until the
  // recorder has read two packets since.
  const int before = state->packetsTaken.load();
  ASSERT_TRUE(WaitFor([&] {
    drain();
    return state->packetsTaken.load() >= before + 2;
  }));
  drain();
  const int muted = state->packetsTaken.load();
  ASSERT_TRUE(WaitFor([&] { return state->packetsTaken.load() >= muted + 5; }));
  EXPECT_FALSE(queue.HasFrame());
}

TEST_F(AudioRecordTest, PauseProducesNoFrames) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  std::atomic<bool> paused{true};
  std::atomic<int> asked{0};
  StartShare(0, [&](CAudioRecord& r) {
    r.SetPauseQuery([&] {
      asked.fetch_add(1);
      return paused.load();
    });
  });
  ASSERT_TRUE(WaitFor([&] { return state->opened.load() > 0; }));
  // The recorder has looked at the pause a few times over.
  ASSERT_TRUE(WaitFor([&] { return asked.load() >= 3; }));
  EXPECT_FALSE(queue.HasFrame());
  EXPECT_EQ(state->packetsTaken.load(), 0);
  paused = false;
  EXPECT_TRUE(WaitForFrame([](const CFrameData&) { return true; }, 3000));
  recorder->Stop();  // before `paused` goes
}

TEST_F(AudioRecordTest, SilentPacketsBecomeZeros) {
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  state->packetFlags = AUDIO_PACKET_SILENT;
  StartShare(0);
  EXPECT_TRUE(WaitForFrame([](const CFrameData& f) { return f.m_nWidth == 480 && Sample(f, 0) == 0.0f; }));
}

// ------------------------------------------------------------ mix formats

struct FormatCase {
  const char* name;
  AudioSampleType type;
  int channels;
  int bits;
  std::uint32_t mask;
  std::vector<std::uint8_t> oneFrame;  // one sample frame in that format
  bool accepted;
  int outChannels;
  float left;
  float right;
};

std::vector<std::uint8_t> FloatBytes(std::initializer_list<float> values) {
  std::vector<std::uint8_t> out;
  for (float v : values) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

class AudioRecordFormat : public AudioRecordTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(AudioRecordFormat, ConvertsOrRefuses) {
  const FormatCase& c = GetParam();
  state->AddDevice(kSpeakers, u"Speakers");
  state->defaultId = kSpeakers;
  state->format.sampleType = c.type;
  state->format.nChannels = c.channels;
  state->format.wBitsPerSample = c.bits;
  state->format.nBlockAlign = c.channels * c.bits / 8;
  state->format.dwChannelMask = c.mask;
  state->packetFrames = 64;
  state->packet.clear();
  for (int i = 0; i < 64; ++i) state->packet.insert(state->packet.end(), c.oneFrame.begin(), c.oneFrame.end());
  StartShare(0);
  if (!c.accepted) {
    ASSERT_TRUE(WaitFor([&] { return state->opened.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(queue.HasFrame());
    EXPECT_EQ(state->packetsTaken.load(), 0);
    EXPECT_FALSE(state->Muted(kSpeakers)) << "a refused format leaves the speakers as they were";
    return;
  }
  const int out = c.outChannels;
  const float left = c.left;
  const float right = c.right;
  EXPECT_TRUE(WaitForFrame([&](const CFrameData& f) {
    if (f.m_nChannels != out || f.m_nDataLen != 64 * out * 4 || f.m_nWidth != 64) return false;
    const int last = 63 * out;
    bool ok = std::abs(Sample(f, 0) - left) < 1e-4f && std::abs(Sample(f, last) - left) < 1e-4f;
    if (out == 2) ok = ok && std::abs(Sample(f, 1) - right) < 1e-4f && std::abs(Sample(f, last + 1) - right) < 1e-4f;
    return ok;
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioRecordFormat,
    ::testing::Values(
        FormatCase{"FloatStereo", AudioSampleType::kFloat, 2, 32, 0, FloatBytes({0.5f, -0.25f}), true, 2, 0.5f, -0.25f},
        FormatCase{"FloatMono", AudioSampleType::kFloat, 1, 32, 0, FloatBytes({0.75f}), true, 1, 0.75f, 0.0f},
        FormatCase{"Int16Stereo", AudioSampleType::kInteger, 2, 16, 0, {0x00, 0x40, 0x00, 0xC0}, true, 2, 0.5f, -0.5f},
        FormatCase{"Int24Stereo", AudioSampleType::kInteger, 2, 24, 0, {0x00, 0x00, 0x40, 0x00, 0x00, 0xE0}, true, 2,
                   0.5f, -0.25f},
        // 5.1: front left only on the left, front right only on the right;
        // centre, LFE and surrounds silent.
        FormatCase{"FloatSurroundFrontsOnly", AudioSampleType::kFloat, 6, 32, 0x3F,
                   FloatBytes({0.8f, -0.8f, 0.0f, 0.9f, 0.0f, 0.0f}), true, 2, 0.8f / 2.70710678f,
                   -0.8f / 2.70710678f},
        // The low-frequency channel stays out; the centre goes to both sides.
        FormatCase{"FloatSurroundCentre", AudioSampleType::kFloat, 6, 32, 0,
                   FloatBytes({0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f}), true, 2, 0.5f * 0.70710678f / 2.70710678f,
                   0.5f * 0.70710678f / 2.70710678f},
        FormatCase{"Float64Refused", AudioSampleType::kFloat, 2, 64, 0, std::vector<std::uint8_t>(16, 0), false, 0,
                   0, 0},
        FormatCase{"Int8Refused", AudioSampleType::kInteger, 2, 8, 0, {0x80, 0x80}, false, 0, 0, 0},
        FormatCase{"UnknownRefused", AudioSampleType::kOther, 2, 32, 0, std::vector<std::uint8_t>(8, 0), false, 0, 0,
                   0}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return p.param.name; });

// ----------------------------------------------------------- the real one

#ifdef _WIN32
// Wine has no loopback capture and no policy-configuration class: the
// recorder must end its thread and leave the share alone.
TEST(AudioRecordPlatform, FailingCoreAudioEndsTheThreadQuietly) {
  auto queueOwner = std::make_shared<CCycleFrameQueue<CFrameData>>(8);
  CStreamConfig::Instance().SetValue(1, STREAM_CFG_SWITCH_AUDIO_DEVICE);
  {
    CAudioRecord recorder;
    recorder.SetQueues(nullptr, queueOwner);
    recorder.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    recorder.Stop();
  }
  CStreamConfig::Instance().SetValue(0, STREAM_CFG_SWITCH_AUDIO_DEVICE);
  auto system = CreatePlatformAudioSystem();
  ASSERT_NE(system, nullptr);
  std::vector<AudioEndpoint> endpoints;
  system->ListRenderEndpoints(&endpoints);
  EXPECT_FALSE(system->SetDefaultEndpoint(u"{0.0.0.00000000}.{no-such-device}"));
}
#endif

}  // namespace
}  // namespace quorvex
