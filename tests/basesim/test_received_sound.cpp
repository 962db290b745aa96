// The simulator's measure of received sound: the tone's frequency from clean,
// noisy and broken signals, and the figures of an MP3 stream encoded here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <lame/lame.h>
#include <unistd.h>

#include "tools/basesim/received_sound.h"

namespace quorvex::basesim {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Tone {
  double hz;
  int rate;
  double level;
  double noise;            // uniform noise of this amplitude on top
  double silenceSeconds;   // before and after the tone
};

std::vector<float> Make(const Tone& t, double seconds) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-t.noise, t.noise);
  const auto quiet = static_cast<std::size_t>(t.silenceSeconds * t.rate);
  const auto loud = static_cast<std::size_t>(seconds * t.rate);
  std::vector<float> out(quiet, 0.0f);
  for (std::size_t i = 0; i < loud; ++i)
    out.push_back(static_cast<float>(t.level * std::sin(2.0 * kPi * t.hz * static_cast<double>(i) / t.rate) +
                                     noise(random)));
  out.insert(out.end(), quiet, 0.0f);
  return out;
}

TEST(ReceivedSound, FindsTheToneFrequency) {
  const Tone cases[] = {
      {440.0, 44100, 0.5, 0.0, 0.0},    // the main job's tone
      {1000.0, 48000, 0.2, 0.0, 0.3},   // another rate, silence around it
      {97.3, 44100, 0.5, 0.05, 0.1},    // low, not a whole number, with noise near zero
      {5000.0, 44100, 0.8, 0.01, 0.0},  // under ten samples a period
  };
  for (const Tone& t : cases) {
    const ToneFigures got = MeasureTone(Make(t, 1.0), t.rate);
    EXPECT_NEAR(got.hz, t.hz, t.hz * 0.002) << t.hz << " Hz at " << t.rate;
    EXPECT_EQ(got.gapSeconds, 0.0) << t.hz << " Hz at " << t.rate;
    // One second of tone, less the part periods at either end.
    EXPECT_NEAR(got.seconds, 1.0, 2.5 / t.hz) << t.hz << " Hz at " << t.rate;
  }
}

TEST(ReceivedSound, GapsInTheToneAreCountedApart) {
  // Two dropouts, 100 ms and 20 ms, as a player that runs late leaves them.
  std::vector<float> broken = Make({440.0, 44100, 0.5, 0.0, 0.0}, 2.0);
  std::fill(broken.begin() + 22050, broken.begin() + 22050 + 4410, 0.0f);
  std::fill(broken.begin() + 60000, broken.begin() + 60000 + 882, 0.0f);
  const ToneFigures got = MeasureTone(broken, 44100);
  EXPECT_NEAR(got.hz, 440.0, 0.5);
  EXPECT_NEAR(got.gapSeconds, 0.12, 0.005);
  EXPECT_NEAR(got.seconds, 2.0 - 0.12, 0.01);
}

TEST(ReceivedSound, NoTone) {
  EXPECT_EQ(MeasureTone(std::vector<float>(44100, 0.0f), 44100).hz, 0.0) << "silence";
  EXPECT_EQ(MeasureTone({}, 44100).hz, 0.0);
  EXPECT_EQ(MeasureTone(Make({440.0, 44100, 0.5, 0.0, 0.0}, 0.004), 44100).hz, 0.0) << "under two periods";
  // Noise crosses zero at random: no steady period, whatever its spectrum.
  std::mt19937 random(11);
  std::normal_distribution<double> hiss(0.0, 0.2);
  std::vector<float> white(3 * 44100), rumble(3 * 44100);
  double low = 0.0;
  for (std::size_t i = 0; i < white.size(); ++i) {
    white[i] = static_cast<float>(hiss(random));
    low = 0.95 * low + 0.05 * hiss(random);
    rumble[i] = static_cast<float>(low);
  }
  for (const auto* noise : {&white, &rumble}) {
    const ToneFigures got = MeasureTone(*noise, 44100);
    EXPECT_EQ(got.hz, 0.0) << (noise == &white ? "white" : "low") << " noise";
    EXPECT_EQ(got.seconds, 0.0);
  }
}

TEST(ReceivedSound, HoldsToneOnlyWhenLoudLongAndWithinTwoPercent) {
  struct Case {
    double peak, hz, toneSeconds;
    bool held;
  } cases[] = {
      {0.5, 440.0, 3.0, true}, {0.5, 431.5, 3.0, true}, {0.5, 448.5, 3.0, true},  // within 2 %
      {0.5, 430.0, 3.0, false}, {0.5, 450.0, 3.0, false},                         // beyond
      {0.05, 440.0, 3.0, false},                                                  // near silence
      {0.5, 0.0, 0.0, false},                                                     // no tone found
      {0.5, 440.0, 1.5, true}, {0.5, 440.0, 1.4, false},                          // sounding in 3 s
  };
  for (const Case& c : cases) {
    SoundFigures f;
    f.seconds = 3.0;
    f.peak = c.peak;
    f.toneHz = c.hz;
    f.toneSeconds = c.toneSeconds;
    EXPECT_EQ(HoldsTone(f, 440.0), c.held) << c.peak << " peak, " << c.hz << " Hz, " << c.toneSeconds << " s";
  }
}

// Stereo MP3 at 128 kbit/s as the program sends it, and its frame count.
std::vector<unsigned char> EncodeMp3(const std::vector<float>& mono, int* frames) {
  lame_global_flags* lame = lame_init();
  lame_set_num_channels(lame, 2);
  lame_set_in_samplerate(lame, 44100);
  lame_set_brate(lame, 128);
  lame_set_bWriteVbrTag(lame, 0);
  lame_init_params(lame);
  std::vector<unsigned char> out(mono.size() * 2 + 7200);
  const int n = lame_encode_buffer_ieee_float(lame, mono.data(), mono.data(), static_cast<int>(mono.size()),
                                              out.data(), static_cast<int>(out.size()));
  const int tail = lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(lame);
  out.resize(static_cast<std::size_t>(n + tail));
  // Fixed 128 kbit/s at 44.1 kHz: 417 bytes, 418 with the padding bit.
  *frames = 0;
  for (std::size_t at = 0; at + 4 <= out.size(); at += 417 + ((out[at + 2] >> 1) & 1)) ++*frames;
  return out;
}

// A file of this test's own (other build trees may run it at the same time).
std::string WriteTemp(const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::string path = ::testing::TempDir() + "received_sound_" + std::to_string(getpid()) + "_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

TEST(ReceivedSound, MeasuresAnMp3Stream) {
  int frames = 0;
  const std::string path = WriteTemp("tone.mp3", EncodeMp3(Make({440.0, 44100, 0.5, 0.0, 0.0}, 2.0), &frames));

  SoundFigures got;
  std::string error;
  ASSERT_TRUE(MeasureMp3(path, &got, &error)) << error;
  EXPECT_EQ(got.mp3Frames, frames);
  EXPECT_EQ(got.sampleRate, 44100);
  EXPECT_EQ(got.channels, 2);
  EXPECT_NEAR(got.seconds, frames * 1152.0 / 44100, 0.001);
  EXPECT_NEAR(got.peak, 0.5, 0.05);
  EXPECT_NEAR(got.rms, 0.5 / std::sqrt(2.0), 0.03);
  EXPECT_NEAR(got.toneHz, 440.0, 0.5);
  EXPECT_NEAR(got.toneSeconds, 2.0, 0.01);
  EXPECT_LT(got.gapSeconds, 0.005);
  std::remove(path.c_str());
}

TEST(ReceivedSound, AStreamHoldsTheToneOnlyWhenItSoundsThroughout) {
  struct Case {
    const char* what;
    Tone tone;
    double seconds;
    bool held;
  } cases[] = {
      {"the tone", {440.0, 44100, 0.5, 0.0, 0.0}, 3.0, true},
      {"a little silence around it", {440.0, 44100, 0.5, 0.0, 0.3}, 2.4, true},
      {"a blip in silence", {440.0, 44100, 0.5, 0.0, 1.5}, 0.3, false},
      {"another tone", {400.0, 44100, 0.5, 0.0, 0.0}, 3.0, false},
      {"noise", {440.0, 44100, 0.0, 0.5, 0.0}, 3.0, false},
  };
  for (const Case& c : cases) {
    int frames = 0;
    const std::string path = WriteTemp("case.mp3", EncodeMp3(Make(c.tone, c.seconds), &frames));
    SoundFigures got;
    std::string error;
    ASSERT_TRUE(MeasureMp3(path, &got, &error)) << c.what << ": " << error;
    EXPECT_EQ(HoldsTone(got, 440.0), c.held) << c.what << ": " << got.toneHz << " Hz for " << got.toneSeconds
                                             << " of " << got.seconds << " s, peak " << got.peak;
    std::remove(path.c_str());
  }
}

TEST(ReceivedSound, NoMp3IsAnError) {
  SoundFigures got;
  std::string error;
  EXPECT_FALSE(MeasureMp3(::testing::TempDir() + "missing.mp3", &got, &error));
  EXPECT_FALSE(error.empty());
  const std::string garbage = WriteTemp("garbage.mp3", std::vector<unsigned char>(8192, 0x5A));
  EXPECT_FALSE(MeasureMp3(garbage, &got, &error));
  EXPECT_EQ(got.mp3Frames, 0);
  std::remove(garbage.c_str());
}

}  // namespace
}  // namespace quorvex::basesim
