#include "tools/basesim/received_sound.h"
#include "tools/basesim/stream_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace quorvex::basesim {
namespace {

// One sample of channel `c` at index `i`, full scale 1; false for a sample
// format the MP3 decoders do not give.
bool SampleAt(const AVFrame* frame, int channels, int c, int i, float* value) {
  switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
      *value = reinterpret_cast<const float*>(frame->extended_data[c])[i];
      return true;
    case AV_SAMPLE_FMT_FLT:
      *value = reinterpret_cast<const float*>(frame->extended_data[0])[i * channels + c];
      return true;
    case AV_SAMPLE_FMT_S16P:
      *value = reinterpret_cast<const std::int16_t*>(frame->extended_data[c])[i] / 32768.0f;
      return true;
    case AV_SAMPLE_FMT_S16:
      *value = reinterpret_cast<const std::int16_t*>(frame->extended_data[0])[i * channels + c] / 32768.0f;
      return true;
    default:
      return false;
  }
}

}  // namespace

ToneFigures MeasureTone(const std::vector<float>& samples, int sampleRate) {
  ToneFigures figures;
  float peak = 0.0f;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  if (peak <= 0.0f || sampleRate <= 0) return figures;
  const float hysteresis = peak / 2.0f;
  bool armed = false;
  double first = -1.0, previous = -1.0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] < -hysteresis) armed = true;
    if (armed && samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      // Where the line between the two samples meets zero.
      const double before = static_cast<double>(samples[i - 1]), after = static_cast<double>(samples[i]);
      const double at = static_cast<double>(i - 1) + before / (before - after);
      if (previous >= 0.0) periods.push_back(at - previous);
      if (first < 0.0) first = at;
      previous = at;
      armed = false;
    }
  }
  if (periods.size() < 2) return figures;
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0.0, gaps = 0.0;
  int close = 0;
  for (const double p : periods) {
    if (std::fabs(p - median) <= median * 0.05) {
      sum += p;
      ++close;
    } else if (p > median * 1.5) {
      gaps += p - median;
    }
  }
  if (static_cast<std::size_t>(close) * 2 < periods.size()) return figures;
  figures.hz = static_cast<double>(sampleRate) * close / sum;
  figures.gapSeconds = gaps / sampleRate;
  figures.seconds = (previous - first - gaps) / sampleRate;
  return figures;
}

bool HoldsTone(const SoundFigures& figures, double hz) {
  return figures.peak >= 0.1 && std::fabs(figures.toneHz - hz) <= hz * 0.02 &&
         figures.toneSeconds * 2.0 >= figures.seconds;
}

bool MeasureMp3(const std::string& path, SoundFigures* out, std::string* error) {
  *out = SoundFigures();
  std::vector<float> mono;
  bool known = true;
  const bool read = DecodeStreamFile(
      path, AV_CODEC_ID_MP3,
      [&](const AVFrame& frame) {
        const int channels = frame.ch_layout.nb_channels;
        if (channels <= 0) return;
        ++out->mp3Frames;
        out->sampleRate = frame.sample_rate;
        out->channels = channels;
        for (int i = 0; i < frame.nb_samples; ++i) {
          float sum = 0.0f;
          for (int c = 0; c < channels; ++c) {
            float value = 0.0f;
            known = SampleAt(&frame, channels, c, i, &value) && known;
            sum += value;
          }
          mono.push_back(sum / static_cast<float>(channels));
        }
      },
      error);
  if (!read) return false;
  if (out->mp3Frames == 0 || !known) {
    *error = out->mp3Frames == 0 ? "no MP3 frame in " + path : "unexpected sample format";
    return false;
  }
  double squares = 0.0;
  for (const float s : mono) {
    out->peak = std::max(out->peak, static_cast<double>(std::fabs(s)));
    squares += static_cast<double>(s) * static_cast<double>(s);
  }
  out->rms = mono.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(mono.size()));
  out->seconds = static_cast<double>(mono.size()) / out->sampleRate;
  const ToneFigures tone = MeasureTone(mono, out->sampleRate);
  out->toneHz = tone.hz;
  out->toneSeconds = tone.seconds;
  out->gapSeconds = tone.gapSeconds;
  return true;
}

}  // namespace quorvex::basesim
