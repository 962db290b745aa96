// What the base unit would play from a received MP3 stream, measured: how
// many MP3 frames decode, how long and how loud the sound is and, for a
// steady tone, its frequency.
#pragma once

#include <string>
#include <vector>

namespace quorvex::basesim {

struct SoundFigures {
  int mp3Frames = 0;     // MP3 frames decoded
  int sampleRate = 0;
  int channels = 0;
  double seconds = 0.0;  // decoded length
  // Of the channels' average, full scale 1.
  double peak = 0.0;
  double rms = 0.0;
  double toneHz = 0.0;       // 0 when no steady tone was found
  double toneSeconds = 0.0;  // how long the tone sounds, gaps left out
  double gapSeconds = 0.0;   // missing from the tone between its first and last period
};

struct ToneFigures {
  double hz = 0.0;
  double seconds = 0.0;
  double gapSeconds = 0.0;
};

// A steady tone in `samples`. Its periods run from one rising zero crossing
// to the next, each counted only after the signal went below half the
// negative peak (so that noise near zero makes no extra crossing). The
// frequency comes from the typical period (the median, refined by the mean
// of the periods close to it), so that a gap inside the tone, as a player
// that runs late leaves, does not change it; the gaps are the time that
// periods longer than one and a half typical ones add. Silence before or
// after the tone counts in neither; `seconds` is the time from the tone's
// first period to its last, less the gaps. All 0 when fewer than two whole
// periods stand out, or when fewer than half the periods are typical ones
// (noise, not a steady tone).
ToneFigures MeasureTone(const std::vector<float>& samples, int sampleRate);

// The stream holds the tone: within 2 % of `hz`, not near silence (a peak
// of at least a tenth of full scale), and sounding for at least half of the
// stream (silence before, inside or after it counts against it; on a loaded
// machine Wine's sound path left a gap of a third while the player's own
// buffer never ran dry).
bool HoldsTone(const SoundFigures& figures, double hz);

// False with a message when the file cannot be read or holds no MP3 frame.
bool MeasureMp3(const std::string& path, SoundFigures* out, std::string* error);

}  // namespace quorvex::basesim
