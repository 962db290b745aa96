// OpenH264 behind IH264Encoder: one record per layer of each picture.
#include <cstring>

#include "core/log.h"
#include "media/video_encoder.h"
#include "media/video_nal.h"

#include <wels/codec_api.h>

namespace quorvex {

// An index outside 0..3 uses row 3. For example, 5 gives {21, 35, 8388608}, the same as row 1.
OpenH264Quality OpenH264QualityRow(int nQuality) {
  static constexpr OpenH264Quality kRows[4] = {
      {26, 40, 4194304},
      {21, 35, 8388608},
      {16, 25, 12582912},
      {21, 35, 8388608},
  };
  if (nQuality < 0 || nQuality > 3) nQuality = 3;
  return kRows[nQuality];
}

namespace {

class COpenH264Encoder final : public IH264Encoder {
 public:
  ~COpenH264Encoder() override { Close(); }

  bool Open(int nWidth, int nHeight, int nFrameRate, int nQuality) override {
    // Every Open starts from a freshly created encoder instance.
    Close();
    if (WelsCreateSVCEncoder(&m_pEncoder) != 0 || m_pEncoder == nullptr) {
      m_pEncoder = nullptr;
      return false;
    }
    const OpenH264Quality row = OpenH264QualityRow(nQuality);
    const float fps = static_cast<float>(nFrameRate > 0 ? nFrameRate : 25);
    SEncParamExt param;
    // The struct is zeroed, then filled with the library defaults, and the fields below override
    // them.
    std::memset(&param, 0, sizeof param);
    m_pEncoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = nWidth;
    param.iPicHeight = nHeight;
    param.iTargetBitrate = row.nTargetBitrate;
    param.iRCMode = RC_QUALITY_MODE;
    param.fMaxFrameRate = fps;
    param.iMinQp = row.nMinQp;
    param.iMaxQp = row.nMaxQp;
    param.iTemporalLayerNum = 1;
    param.iSpatialLayerNum = 1;
    param.uiIntraPeriod = 2000;
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    param.bPrefixNalAddingCtrl = false;
    param.bEnableFrameSkip = false;
    param.bEnableLongTermReference = false;
    param.bEnableDenoise = false;
    param.bEnableBackgroundDetection = true;
    param.bEnableAdaptiveQuant = false;
    param.bEnableSceneChangeDetect = true;
    param.sSpatialLayers[0].iVideoWidth = nWidth;
    param.sSpatialLayers[0].iVideoHeight = nHeight;
    param.sSpatialLayers[0].fFrameRate = fps;
    // The single spatial layer carries the whole target, and its ceiling copies the iMaxBitrate
    // that GetDefaultParams filled in.
    param.sSpatialLayers[0].iSpatialBitrate = param.iTargetBitrate;
    param.sSpatialLayers[0].iMaxSpatialBitrate = param.iMaxBitrate;
    LogPrint(LOG_VIDEO, "Quality = %d", nQuality);
    // After a failed initialisation the instance is destroyed, so IsOpen reports false.
    if (m_pEncoder->InitializeExt(&param) != 0) {
      WelsDestroySVCEncoder(m_pEncoder);
      m_pEncoder = nullptr;
      return false;
    }
    int format = videoFormatI420;
    // The input is I420, the layout of the converter's planes.
    m_pEncoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    // Kept for the timestamps. At 25 fps, picture n is stamped n*40 ms: 0, 40, 80, and so on.
    m_nFrameRate = nFrameRate > 0 ? nFrameRate : 25;
    m_nFrames = 0;
    return true;
  }

  void Close() override {
    if (m_pEncoder == nullptr) return;
    m_pEncoder->Uninitialize();
    WelsDestroySVCEncoder(m_pEncoder);
    m_pEncoder = nullptr;
  }

  bool IsOpen() const override { return m_pEncoder != nullptr; }

  EncodeResult Encode(const YuvPicture& picture, bool bForceIdr, std::vector<EncodedRecord>* pRecords) override {
    pRecords->clear();
    m_bLastIdr = false;
    if (m_pEncoder == nullptr) return EncodeResult::kError;
    SSourcePicture src;
    std::memset(&src, 0, sizeof src);
    src.iColorFormat = videoFormatI420;
    // The sizes come from Open and not from the picture, so the picture must have the opened size.
    src.iPicWidth = m_nWidth;
    src.iPicHeight = m_nHeight;
    for (int i = 0; i < 3; ++i) {
      src.pData[i] = picture.aPlanes[i];
      src.iStride[i] = picture.aStrides[i];
    }
    // Milliseconds at the nominal rate: the rate control reads the pace
    // from these stamps.
    src.uiTimeStamp = m_nFrames++ * 1000 / m_nFrameRate;
    // The intra request is made before EncodeFrame, so it applies to this picture.
    if (bForceIdr) m_pEncoder->ForceIntraFrame(true);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (m_pEncoder->EncodeFrame(&src, &info) != cmResultSuccess) return EncodeResult::kError;
    // A skipped or invalid frame type means no records, not an error.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
      return EncodeResult::kNoOutput;
    }
    if (info.eFrameType == videoFrameTypeIDR) {
      m_bLastIdr = true;
      LogPrint(LOG_SCREEN, "idr key frame");
    }
    for (int i = 0; i < info.iLayerNum; ++i) {
      const SLayerBSInfo& layer = info.sLayerInfo[i];
      int size = 0;
      // The layer's NAL lengths are summed, and pBsBuf is taken as one record of that many bytes.
      for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
      if (size <= 0 || layer.pBsBuf == nullptr) continue;
      // The record is labelled with the type of the layer's first NAL unit.
      pRecords->push_back(EncodedRecord{layer.pBsBuf, size, FirstNalType(layer.pBsBuf, static_cast<std::size_t>(size))});
    }
    // If every layer was empty, the picture counts as no output.
    return pRecords->empty() ? EncodeResult::kNoOutput : EncodeResult::kOutput;
  }

  bool LastWasIdr() const override { return m_bLastIdr; }

 private:
  ISVCEncoder* m_pEncoder = nullptr;
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nFrameRate = 25;
  long long m_nFrames = 0;
  bool m_bLastIdr = false;
};

}  // namespace

std::unique_ptr<IH264Encoder> CreateOpenH264Encoder() { return std::make_unique<COpenH264Encoder>(); }

}  // namespace quorvex
