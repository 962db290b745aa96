// The video encoder worker: raw BGRA frames from the capturer in, H.264
// records out (one per NAL unit with x264, one per layer with OpenH264),
// AES-encrypted when the base unit asked for encryption.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/media_stream.h"
#include "media/video_convert.h"
#include "media/video_encoder.h"
#include "media/video_geometry.h"
#include "media/video_statistics.h"

namespace quorvex {

class CCryptoStore;
class CShareLinkState;

// The encoder's report to the main dialog, on the encode thread after
// every picture.
class IVideoEncoderCustom {
 public:
  virtual ~IVideoEncoderCustom() = default;
  virtual void OnEncodeStatistics(int nFrames, int nAvgConvertMs, int nAvgEncodeMs, int nAvgOutputMs) = 0;
};

class CVideoEncode : public CMediaStream {
 public:
  // The store and link state default to the process-wide ones.
  explicit CVideoEncode(CCryptoStore* pCrypto = nullptr, CShareLinkState* pLink = nullptr);
  ~CVideoEncode() override;

  void SetCallback(IVideoEncoderCustom* pCallback) { m_pCallback.store(pCallback); }
  void SetFrameRate(int nFrameRate) { m_nFrameRate.store(nFrameRate > 0 ? nFrameRate : 25); }
  // Makes the next picture an IDR picture (base unit's request, share
  // accepted, a failed send).
  void ForceKeyFrame() { m_bForceKeyFrame.store(1); }

  // The encoder mode STREAM_CFG_ENCODER_MODE selects: 0 x264, 1 to 3
  // OpenH264 with that quality row; larger values count as 3.
  static int EncoderModeFromConfig(int nValue);
  // The encoded size for a source and a base-unit limit (0 = none).
  static PictureSize DestinationSize(int nSrcWidth, int nSrcHeight, int nMaxWidth, int nMaxHeight);

  // Read by tests and the benchmark after the thread ended.
  PictureSize GetDestinationSize() const { return m_dst; }
  int GetEncoderMode() const { return m_nEncoderMode; }

 protected:
  unsigned Run() override;

 private:
  enum class PassResult { kDone, kPutBack };
  PassResult EncodeOne(CFrameData* pRaw);
  bool SetUp(const CFrameData& raw, bool bLimitChanged);
  bool WriteKeyPacket();
  void OutputRecords(const CFrameData& raw);

  CCryptoStore* m_pCrypto;
  CShareLinkState* m_pLink;
  std::atomic<IVideoEncoderCustom*> m_pCallback{nullptr};
  std::atomic<int> m_nFrameRate{25};
  std::atomic<int> m_bForceKeyFrame{0};

  // Encode thread only.
  std::unique_ptr<IH264Encoder> m_pX264;
  std::unique_ptr<IH264Encoder> m_pOpenH264;
  CVideoConverter m_converter;
  std::vector<EncodedRecord> m_records;
  CWindowedStatistics<3> m_statistics;
  PictureSize m_src{1920, 1080};
  PictureSize m_dst{1920, 1080};
  int m_nRateInUse = 0;
  int m_nEncoderMode = -1;
  int m_nLimitWidth = 0;
  int m_nLimitHeight = 0;
  bool m_bNeedSetUp = true;
};

// Puts the calling thread in the system's multimedia "Capture" class where
// there is one.
void JoinCaptureThreadClass();

}  // namespace quorvex
