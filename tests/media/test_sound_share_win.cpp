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

#include "media/audio_encode.h"
#include "media/audio_record.h"
#include "media/frame_queue.h"
#include "support/tone_player_process.h"
#include "tests/link/sim_linked_share.h"

namespace quorvex {
namespace {

using namespace test;

constexpr int kToneHz = 440;
// About eight seconds of sound at 44.1 kHz, 1152 samples a frame: the tone
// must sound for half the stream, and a loaded machine that holds all of
// Wine for 2 s (the player and the recorder alike) took half of a 4-s one.
constexpr long long kWantedFrames = 300;

class SoundShare : public SimLinkedShare {
 protected:
  const char* ScriptName() const override { return "sound_share.sh"; }
  void SetUp() override {
    const char* player = std::getenv("QV_TONE_PLAYER");
    const char* endpoint = std::getenv("QV_TEST_CAPTURE_ENDPOINT");
    if (!player || !*player || !endpoint || !*endpoint) GTEST_SKIP() << "run through " << ScriptName();
    tonePlayer_ = player;
    SimLinkedShare::SetUp();
  }

  std::string tonePlayer_;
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

  const bool arrived = WaitUntil([&] { return sim_.Summary("audio", "frames") >= kWantedFrames; }, 60s);

  host_.sharing.store(false);
  manage_->StopShare();
  EXPECT_TRUE(manage_->WaitShareIdle(10s));
  recorder.Stop();
  encoder.Stop();
  manage_->m_pAudioQueue.store(nullptr);
  manage_->m_pVideoQueue.store(nullptr);
  EXPECT_EQ(tone.Stop(), 0) << "the tone player did not play to the end";

  const long long frames = sim_.Summary("audio", "frames");
  ASSERT_TRUE(arrived) << "the unit received " << frames << " MP3 frames";
  EXPECT_EQ(sim_.Summary("audio", "badStreams"), 0);
  // Sound comes in real time: the frames span as many seconds as they hold.
  const long long spanMs = sim_.Summary("audio", "lastFrameMs") - sim_.Summary("audio", "firstFrameMs");
  const double seconds = static_cast<double>(spanMs) / 1000.0;
  const double held = static_cast<double>(frames) * 1152.0 / 44100.0;
  // Where frames came late: a long gap while the unit's own work on one read
  // took as long is the simulator, not the PC.
  const std::string arrival = "; largest gap between frames " + std::to_string(sim_.Summary("audio", "largestGapMs")) +
                              " ms, the unit's longest work on one read " +
                              std::to_string(sim_.Summary("audio", "longestReadWorkMs")) + " ms";
  EXPECT_GT(seconds, held * 0.5) << "frames came faster than sound plays" << arrival;
  // Slower: a loaded machine holds up the sound server, Wine and the unit
  // alike (a 3-s gap while the unit's own work on a read took 1 ms), so one
  // stall is forgiven within a generous bound; sound lost all along (a third
  // of it or more) still fails.
  const double largestGap = static_cast<double>(sim_.Summary("audio", "largestGapMs")) / 1000.0;
  EXPECT_LT(seconds, held * 3) << "frames came slower than sound plays" << arrival;
  EXPECT_LT(seconds - largestGap, held * 1.5) << "frames came slower than sound plays, apart from one stall" << arrival;
  // For sound_share.sh: the tone the saved stream must hold.
  std::printf("e2e-expect tone-hz=%d\n", kToneHz);
  std::fflush(stdout);
}

}  // namespace
}  // namespace quorvex
