/*
 * Prepares a CPcmConverter from a device mix format and converts interleaved frames to 32-bit
 * float. Setup checks the format and records the sample layout. For more than two channels, Setup
 * also computes each channel's left and right weight from the speaker mask. Convert then either
 * scales one or two channels sample by sample or mixes each frame down to stereo with those
 * weights. Setup must succeed before Convert: a refused or missing Setup leaves zero channels, and
 * Convert then writes nothing.
 */
#include "media/audio_pcm.h"

#include <cstring>

namespace quorvex {

namespace {

// SPEAKER_* positions of the wave format.
constexpr std::uint32_t kFrontLeft = 0x1;
constexpr std::uint32_t kFrontRight = 0x2;
constexpr std::uint32_t kFrontCenter = 0x4;
constexpr std::uint32_t kLowFrequency = 0x8;
constexpr std::uint32_t kBackLeft = 0x10;
constexpr std::uint32_t kBackRight = 0x20;
constexpr std::uint32_t kFrontLeftOfCenter = 0x40;
constexpr std::uint32_t kFrontRightOfCenter = 0x80;
constexpr std::uint32_t kBackCenter = 0x100;
constexpr std::uint32_t kSideLeft = 0x200;
constexpr std::uint32_t kSideRight = 0x400;
constexpr std::uint32_t kTopCenter = 0x800;
constexpr std::uint32_t kTopFrontLeft = 0x1000;
constexpr std::uint32_t kTopFrontCenter = 0x2000;
constexpr std::uint32_t kTopFrontRight = 0x4000;
constexpr std::uint32_t kTopBackLeft = 0x8000;
constexpr std::uint32_t kTopBackCenter = 0x10000;
constexpr std::uint32_t kTopBackRight = 0x20000;

constexpr std::uint32_t kLeftSide = kFrontLeft | kBackLeft | kFrontLeftOfCenter | kSideLeft | kTopFrontLeft | kTopBackLeft;
constexpr std::uint32_t kRightSide =
    kFrontRight | kBackRight | kFrontRightOfCenter | kSideRight | kTopFrontRight | kTopBackRight;
// kLowFrequency belongs to none of the three sets, so a low-frequency channel ends up with zero
// weight on both sides.
constexpr std::uint32_t kCentre = kFrontCenter | kBackCenter | kTopCenter | kTopFrontCenter | kTopBackCenter;

// The layouts Windows assumes for a channel count without a mask.
std::uint32_t DefaultMask(int nChannels) {
  // Counts above 8 get no mask, so all their channels fall to the left/right alternation in Setup.
  switch (nChannels) {
    case 3: return kFrontLeft | kFrontRight | kFrontCenter;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
    case 7: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kBackCenter;
    case 8:
      return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft | kSideRight;
    default: return 0;
  }
}

// Integer samples are scaled to roughly [-1, 1). Float samples are copied as they are.
float ReadSample(const std::uint8_t* p, AudioSampleType type, int nBytes) {
  if (type == AudioSampleType::kFloat) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
  }
  switch (nBytes) {
    case 2: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      // For example, -32768 gives -1.0 and 32767 gives about 0.99997.
      return static_cast<float>(v) / 32768.0f;
    }
    // The three bytes fill the top of a 32-bit word, and dividing by 256 carries the sign down.
    // For example, bytes FF FF FF form 0xFFFFFF00, which is -256, then -1, giving -1/8388608.
    case 3: {
      // Little-endian, sign taken from the top byte.
      const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                                       static_cast<std::uint32_t>(p[2]) << 24) /
                             256;
      return static_cast<float>(v) / 8388608.0f;
    }
    // Covers 32-bit integers. Dividing in double keeps precision before narrowing to float.
    default: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
  }
}

}  // namespace

bool CPcmConverter::Setup(const AudioFormat& format, std::string* pWhy) {
  // Every refusal zeroes m_nInChannels, so a converter set up earlier becomes inert after a failed
  // Setup.
  auto refuse = [&](const char* why) {
    if (pWhy != nullptr) *pWhy = why;
    m_nInChannels = 0;
    return false;
  };
  if (format.nChannels < 1 || format.nChannels > kMaxChannels) return refuse("unsupported channel count");
  if (format.nSamplesPerSec <= 0) return refuse("no sample rate");
  int nBytes = 0;
  if (format.sampleType == AudioSampleType::kFloat) {
    if (format.wBitsPerSample != 32) return refuse("float samples other than 32-bit");
    nBytes = 4;
  } else if (format.sampleType == AudioSampleType::kInteger) {
    if (format.wBitsPerSample != 16 && format.wBitsPerSample != 24 && format.wBitsPerSample != 32) {
      return refuse("integer samples other than 16, 24 or 32-bit");
    }
    nBytes = format.wBitsPerSample / 8;
  } else {
    return refuse("sample format neither float nor integer");
  }
  // For example, 6 channels of 24-bit samples need a block alignment of 18.
  if (format.nBlockAlign != nBytes * format.nChannels) return refuse("block alignment does not match the samples");

  m_nInChannels = format.nChannels;
  m_nInBlockAlign = format.nBlockAlign;
  m_nBytesPerSample = nBytes;
  m_sampleType = format.sampleType;
  m_bPassThrough = m_sampleType == AudioSampleType::kFloat && m_nInChannels <= 2;

  // Weights are rebuilt from zero on each Setup.
  m_aLeft.assign(static_cast<std::size_t>(m_nInChannels), 0.0f);
  m_aRight.assign(static_cast<std::size_t>(m_nInChannels), 0.0f);
  if (m_nInChannels <= 2) {
    m_aLeft[0] = 1.0f;
    if (m_nInChannels == 2) m_aRight[1] = 1.0f;
    return true;
  }

  // Each channel goes to the side of its speaker; centre channels to both
  // at -3 dB; the low-frequency channel is left out. Channels beyond the
  // mask alternate left and right.
  std::uint32_t mask = format.dwChannelMask != 0 ? format.dwChannelMask : DefaultMask(m_nInChannels);
  // 1/√2, which halves the power, is -3 dB.
  constexpr float kHalfPower = 0.70710678f;
  for (int ch = 0; ch < m_nInChannels; ++ch) {
    std::uint32_t speaker = 0;
    while (mask != 0 && speaker == 0) {
      // Isolates the lowest set bit and clears it from the mask, so channel i gets the i-th
      // speaker in bit order. For example, mask 0x3F maps channels 0 to 5 to FL, FR, FC, LFE, BL
      // and BR.
      speaker = mask & (~mask + 1);
      mask &= mask - 1;
    }
    const auto i = static_cast<std::size_t>(ch);
    // Once the mask runs out, even channels go left and odd channels go right.
    if (speaker == 0) {
      ((ch % 2) == 0 ? m_aLeft : m_aRight)[i] = 1.0f;
    } else if ((speaker & kLeftSide) != 0) {
      m_aLeft[i] = 1.0f;
    } else if ((speaker & kRightSide) != 0) {
      m_aRight[i] = 1.0f;
    } else if ((speaker & kCentre) != 0) {
      m_aLeft[i] = kHalfPower;
      m_aRight[i] = kHalfPower;
    }
  }
  // Normalised per side, so a full-scale surround signal cannot clip.
  for (std::vector<float>* side : {&m_aLeft, &m_aRight}) {
    // Example for 5.1 on the left: FL 1 + FC 0.707 + BL 1 = 2.707. Dividing by that gives FL and
    // BL about 0.369 and FC about 0.261, so the weights sum to 1.
    float sum = 0.0f;
    for (float w : *side) sum += w;
    if (sum > 1.0f) {
      for (float& w : *side) w /= sum;
    }
  }
  return true;
}

void CPcmConverter::Convert(const std::uint8_t* pIn, std::uint32_t nFrames, float* pOut, float fScale) const {
  if (m_nInChannels == 0) return;
  const std::size_t inChannels = static_cast<std::size_t>(m_nInChannels);
  const std::size_t bytes = static_cast<std::size_t>(m_nBytesPerSample);
  // One or two channels are copied in order without weights, so pOut needs nFrames × channels
  // floats.
  if (m_nInChannels <= 2) {
    const std::size_t n = static_cast<std::size_t>(nFrames) * inChannels;
    for (std::size_t i = 0; i < n; ++i) pOut[i] = ReadSample(pIn + i * bytes, m_sampleType, m_nBytesPerSample) * fScale;
    return;
  }
  for (std::uint32_t f = 0; f < nFrames; ++f) {
    // Each frame starts a block alignment apart, which Setup made equal to channels × sample
    // bytes.
    const std::uint8_t* frame = pIn + static_cast<std::size_t>(f) * static_cast<std::size_t>(m_nInBlockAlign);
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t ch = 0; ch < inChannels; ++ch) {
      const float s = ReadSample(frame + ch * bytes, m_sampleType, m_nBytesPerSample);
      left += s * m_aLeft[ch];
      right += s * m_aRight[ch];
    }
    // Output is interleaved stereo: left at 2f, right at 2f + 1.
    pOut[2 * static_cast<std::size_t>(f)] = left * fScale;
    pOut[2 * static_cast<std::size_t>(f) + 1] = right * fScale;
  }
}

}  // namespace quorvex
