// Turns captured sound in a device's mix format into what the MP3 encoder
// takes: 32-bit float samples, one or two interleaved channels. Integer
// samples are converted; surround layouts are mixed down to stereo rather
// than read as if their first two channels were a stereo pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio_system.h"

namespace quorvex {

class CPcmConverter {
 public:
  // Channel counts beyond this are refused.
  static constexpr int kMaxChannels = 18;

  // Accepts 32-bit float and 16-, 24- or 32-bit integer samples. Returns
  // false with the reason in *pWhy for anything else.
  bool Setup(const AudioFormat& format, std::string* pWhy);

  int InChannels() const { return m_nInChannels; }
  int InBlockAlign() const { return m_nInBlockAlign; }
  int OutChannels() const { return m_nInChannels > 2 ? 2 : m_nInChannels; }
  int OutBlockAlign() const { return OutChannels() * 4; }
  // Float stereo or mono in, float out: nothing to do.
  bool IsPassThrough() const { return m_bPassThrough; }

  // Converts nFrames sample frames from pIn (InBlockAlign bytes each) to
  // pOut (OutChannels floats each), scaled by fScale.
  void Convert(const std::uint8_t* pIn, std::uint32_t nFrames, float* pOut, float fScale) const;

 private:
  int m_nInChannels = 0;
  int m_nInBlockAlign = 0;
  int m_nBytesPerSample = 0;
  AudioSampleType m_sampleType = AudioSampleType::kOther;
  bool m_bPassThrough = false;
  // Per input channel: its share of the left and right output.
  std::vector<float> m_aLeft;
  std::vector<float> m_aRight;
};

}  // namespace quorvex
