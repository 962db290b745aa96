// The two H.264 encoders behind one interface (x264 and OpenH264 live in
// separate translation units: their headers define the same names), and
// the planar picture both encode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex {

// A planar YUV 4:2:0 picture; the planes belong to whoever filled it.
struct YuvPicture {
  std::uint8_t* aPlanes[3] = {nullptr, nullptr, nullptr};
  int aStrides[3] = {0, 0, 0};
  int nWidth = 0;
  int nHeight = 0;
};

// One record for the output queue: a NAL unit with its start code (x264)
// or a whole layer (OpenH264), and the NAL type the sender labels it with.
// The bytes stay valid until the next Encode or Close.
struct EncodedRecord {
  const std::uint8_t* pData = nullptr;
  int nSize = 0;
  int nNalType = 0;
};

enum class EncodeResult {
  kError,    // nothing came out and the encoder reported a failure
  kNoOutput, // nothing to send for this picture (skipped or held back)
  kOutput,   // records were produced
};

class IH264Encoder {
 public:
  virtual ~IH264Encoder() = default;
  // Opens for nWidth x nHeight pictures at nFrameRate; nQuality picks the
  // rate-control row where the encoder has rows. Closes an open one first.
  virtual bool Open(int nWidth, int nHeight, int nFrameRate, int nQuality) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual EncodeResult Encode(const YuvPicture& picture, bool bForceIdr, std::vector<EncodedRecord>* pRecords) = 0;
  // True when the last Encode produced an IDR picture.
  virtual bool LastWasIdr() const = 0;
};

std::unique_ptr<IH264Encoder> CreateX264Encoder();
std::unique_ptr<IH264Encoder> CreateOpenH264Encoder();

// OpenH264's rate-control rows, by quality (the encoder mode 1 to 3; row 0
// is the default).
struct OpenH264Quality {
  int nMinQp;
  int nMaxQp;
  int nTargetBitrate;
};
OpenH264Quality OpenH264QualityRow(int nQuality);

// x264's rate: average kbit/s and its VBV ceiling (1.2 times).
constexpr int kX264BitrateKbps = 5280;
constexpr int kX264VbvKbps = static_cast<int>(kX264BitrateKbps * 1.2);

}  // namespace quorvex
