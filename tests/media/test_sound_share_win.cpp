// The share's sound end to end on Windows: a program of the user's plays a
// tone through the default playback device; the recorder takes it through
// the real sound client (whose test switch points it at the sound server's
// monitor of that device, as Wine records no loopback), the MP3 encoder
// encodes it and the device manager sends it over the real network client to
// the simulated base unit. sound_share.sh starts the sound server and the
// simulator and decodes what the simulator saved: the tone must be in it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/device_manage.h"
#include "link/net_client.h"
#include "media/audio_encode.h"
#include "media/audio_record.h"
#include "media/frame_queue.h"
#include "support/sim_control.h"
#include "support/tone_player_process.h"
#include "tests/link/device_manage_fixture.h"

namespace quorvex {
namespace {

using namespace test;

constexpr int kToneHz = 440;
// About four seconds of sound at 44.1 kHz, 1152 samples a frame.
constexpr long long kWantedFrames = 150;

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

long long SummaryField(SimControlChannel& sim, const std::string& section, const std::string& field) {
  const std::string json = sim.Call("summary");
  const std::size_t at = json.find("\"" + section + "\":{");
  if (at == std::string::npos) return -1;
  const std::size_t key = json.find("\"" + field + "\":", at);
  return key == std::string::npos ? -1 : std::atoll(json.c_str() + key + field.size() + 3);
}

class SoundShare : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = Env("QV_SIM_ADDR");
    const char* control = Env("QV_SIM_CONTROL");
    tonePlayer_ = Env("QV_TONE_PLAYER") ? Env("QV_TONE_PLAYER") : "";
    if (!address || !control || tonePlayer_.empty() || !Env("QV_TEST_CAPTURE_ENDPOINT"))
      GTEST_SKIP() << "run through sound_share.sh";
    address_ = address;
    ASSERT_TRUE(sim_.Open(address_, static_cast<std::uint16_t>(std::atoi(control))));
    ASSERT_EQ(sim_.Call("encrypt 0"), "ok");

    net_ = std::make_unique<CNetClient>(cmd_, CNetClient::Options{});
    cmd_.SetNetLink(net_.get());
    CDeviceManage::Deps deps;
    deps.cmd = &cmd_;
    deps.crypto = &crypto_;
    deps.config = &CStreamConfig::Instance();
    deps.host = &host_;
    deps.rebuildNetLink = [this] { net_->RebuildCommandLink(); };
    manage_ = std::make_unique<CDeviceManage>(deps, CDeviceManage::Options{});
    host_.manage.store(manage_.get());
    manage_->Start();
    ApiConnect(cmd_, 1, address_.c_str());
    ASSERT_TRUE(WaitUntil([&] { return host_.CountEvent(EVT_SETTINGS_REFRESH) >= 1; }, 20s)) << "no link-up";
  }
  void TearDown() override {
    if (!manage_) return;
    host_.sharing.store(false);
    manage_->StopShare();
    ApiConnect(cmd_, 0, nullptr);
    manage_->Stop();
    host_.manage.store(nullptr);
    manage_.reset();
    cmd_.SetNetLink(nullptr);
    net_.reset();
  }

  std::string address_;
  std::string tonePlayer_;
  SimControlChannel sim_;
  CDeviceCmd cmd_;
  std::unique_ptr<CNetClient> net_;
  CCryptoStore crypto_;
  FakeHost host_;
  std::unique_ptr<CDeviceManage> manage_;
};

TEST_F(SoundShare, APlayedToneReachesTheUnit) {
  TonePlayerProcess tone;
  ASSERT_TRUE(tone.Start(tonePlayer_, kToneHz)) << "the tone player could not play";

  // The share's audio side as the share start wires it, with the recorder on
  // the platform's sound client.
  auto pcm = std::make_shared<CCycleFrameQueue<CFrameData>>(8);
  auto mp3 = std::make_shared<CCycleFrameQueue<CFrameData>>(8);
  CCycleFrameQueue<CFrameData> video(4);
  CAudioRecord recorder;
  CAudioEncode encoder(&crypto_);
  recorder.SetQueues(nullptr, pcm);
  encoder.SetQueues(pcm, mp3);
  manage_->m_pAudioQueue.store(mp3.get());
  manage_->m_pVideoQueue.store(&video);
  const std::int64_t frequency = CMediaStream::ClockFrequency(), origin = CMediaStream::ClockNow();
  for (CMediaStream* worker : {static_cast<CMediaStream*>(&recorder), static_cast<CMediaStream*>(&encoder)}) {
    worker->SetClock(frequency, origin);
    worker->Start();
  }
  manage_->StartShare();
  host_.sharing.store(true);

  const bool arrived = WaitUntil([&] { return SummaryField(sim_, "audio", "frames") >= kWantedFrames; }, 60s);

  host_.sharing.store(false);
  manage_->StopShare();
  EXPECT_TRUE(manage_->WaitShareIdle(10s));
  recorder.Stop();
  encoder.Stop();
  manage_->m_pAudioQueue.store(nullptr);
  manage_->m_pVideoQueue.store(nullptr);
  EXPECT_EQ(tone.Stop(), 0) << "the tone player did not play to the end";

  const long long frames = SummaryField(sim_, "audio", "frames");
  ASSERT_TRUE(arrived) << "the unit received " << frames << " MP3 frames";
  EXPECT_EQ(SummaryField(sim_, "audio", "badStreams"), 0);
  // Sound comes in real time: the frames span as many seconds as they hold.
  const long long spanMs = SummaryField(sim_, "audio", "lastFrameMs") - SummaryField(sim_, "audio", "firstFrameMs");
  const double seconds = static_cast<double>(spanMs) / 1000.0;
  const double held = static_cast<double>(frames) * 1152.0 / 44100.0;
  EXPECT_GT(seconds, held * 0.5) << "frames came faster than sound plays";
  EXPECT_LT(seconds, held * 1.5) << "frames came slower than sound plays";
  // For sound_share.sh: the tone the saved stream must hold.
  std::printf("e2e-expect tone-hz=%d\n", kToneHz);
  std::fflush(stdout);
}

}  // namespace
}  // namespace quorvex
