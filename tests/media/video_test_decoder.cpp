/*
 * Wraps an OpenH264 decoder behind a private Impl, so callers never include the codec headers. The
 * constructor creates the decoder and initializes it for AVC bitstreams; if either step fails, the
 * handle is left null. IsOpen reports whether the handle is set, and Feed returns false while it
 * is null. Feed decodes each chunk with no delay and, for each picture that comes out, records
 * only its size and the luma of its centre pixel.
 */
#include "video_test_decoder.h"

#include <cstring>

#include <wels/codec_api.h>

namespace quorvex {
namespace test {

struct CTestH264Decoder::Impl {
  ISVCDecoder* decoder = nullptr;
};

CTestH264Decoder::CTestH264Decoder() : m_pImpl(new Impl) {
  if (WelsCreateDecoder(&m_pImpl->decoder) != 0) {
    m_pImpl->decoder = nullptr;
    return;
  }
  SDecodingParam param;
  std::memset(&param, 0, sizeof param);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (m_pImpl->decoder->Initialize(&param) != 0) {
    WelsDestroyDecoder(m_pImpl->decoder);
    m_pImpl->decoder = nullptr;
  }
}

CTestH264Decoder::~CTestH264Decoder() {
  if (m_pImpl->decoder != nullptr) {
    m_pImpl->decoder->Uninitialize();
    WelsDestroyDecoder(m_pImpl->decoder);
  }
}

bool CTestH264Decoder::IsOpen() const { return m_pImpl->decoder != nullptr; }

bool CTestH264Decoder::Feed(const std::vector<std::uint8_t>& bytes, std::vector<DecodedPicture>* pPictures) {
  if (m_pImpl->decoder == nullptr) return false;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof info);
  const DECODING_STATE state = m_pImpl->decoder->DecodeFrameNoDelay(bytes.data(), static_cast<int>(bytes.size()), planes, &info);
  if (state != dsErrorFree) return false;
  // A buffer status of 1 means this call produced a finished picture; any other value still counts
  // as success, with no picture added.
  if (info.iBufferStatus == 1) {
    DecodedPicture picture;
    picture.nWidth = info.UsrData.sSystemBuffer.iWidth;
    picture.nHeight = info.UsrData.sSystemBuffer.iHeight;
    const int stride = info.UsrData.sSystemBuffer.iStride[0];
    // Row height/2 times the Y stride plus column width/2 picks the centre sample. For 1280x720
    // with stride 1280, that is 360*1280+640.
    picture.nCenterLuma = planes[0][(picture.nHeight / 2) * stride + picture.nWidth / 2];
    pPictures->push_back(picture);
  }
  return true;
}

}  // namespace test
}  // namespace quorvex
