#include "media/video_convert.h"

#include <cstdlib>
#include <cstring>

#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace quorvex {
namespace {

// Rows of every plane start on a 64-byte boundary: swscale's and the
// encoders' vector loads then never straddle a cache line at a row start.
constexpr int kAlign = 64;

int AlignUp(int v) { return (v + kAlign - 1) / kAlign * kAlign; }

}  // namespace

CVideoConverter::CVideoConverter() = default;

CVideoConverter::~CVideoConverter() {
  sws_freeContext(m_pContext);
  FreePlanes();
}

void CVideoConverter::FreePlanes() {
#if defined(_WIN32)
  _aligned_free(m_pPlanes);
#else
  std::free(m_pPlanes);
#endif
  m_pPlanes = nullptr;
  m_picture = YuvPicture{};
}

int CVideoConverter::ChooseFlags(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight) {
  return (nSrcWidth == nDstWidth && nSrcHeight == nDstHeight) ? SWS_POINT : SWS_FAST_BILINEAR;
}

bool CVideoConverter::Setup(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight) {
  if (nSrcWidth <= 0 || nSrcHeight <= 0 || nDstWidth <= 0 || nDstHeight <= 0 || nDstWidth % 2 != 0 ||
      nDstHeight % 2 != 0) {
    return false;
  }
  const int flags = ChooseFlags(nSrcWidth, nSrcHeight, nDstWidth, nDstHeight);
  m_bDirect = nSrcWidth == nDstWidth && nSrcHeight == nDstHeight;
  if (m_bDirect) {
    // No scaling: libyuv's row functions do the whole job at memory speed.
    sws_freeContext(m_pContext);
    m_pContext = nullptr;
  }
  SwsContext* context =
      m_bDirect ? nullptr
                : sws_getCachedContext(m_pContext, nSrcWidth, nSrcHeight, AV_PIX_FMT_BGRA, nDstWidth, nDstHeight,
                                       AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
  if (context == nullptr && !m_bDirect) {
    // The old context was freed by swscale's cache.
    m_pContext = nullptr;
    return false;
  }
  m_pContext = context;
  m_nFlags = flags;
  m_nSrcWidth = nSrcWidth;
  m_nSrcHeight = nSrcHeight;
  if (m_picture.nWidth != nDstWidth || m_picture.nHeight != nDstHeight || m_pPlanes == nullptr) {
    FreePlanes();
    const int strideY = AlignUp(nDstWidth);
    const int strideC = AlignUp(nDstWidth / 2);
    const std::size_t sizeY = static_cast<std::size_t>(strideY) * static_cast<std::size_t>(nDstHeight);
    const std::size_t sizeC = static_cast<std::size_t>(strideC) * static_cast<std::size_t>(nDstHeight / 2);
    // Slack at the end: vector loads may read a little past the last row.
    const std::size_t total = sizeY + 2 * sizeC + kAlign;
#if defined(_WIN32)
    m_pPlanes = static_cast<std::uint8_t*>(_aligned_malloc(total, kAlign));
#else
    m_pPlanes = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, AlignUp(static_cast<int>(total))));
#endif
    if (m_pPlanes == nullptr) return false;
    std::memset(m_pPlanes, 0, total);
    m_picture.aPlanes[0] = m_pPlanes;
    m_picture.aPlanes[1] = m_pPlanes + sizeY;
    m_picture.aPlanes[2] = m_pPlanes + sizeY + sizeC;
    m_picture.aStrides[0] = strideY;
    m_picture.aStrides[1] = strideC;
    m_picture.aStrides[2] = strideC;
    m_picture.nWidth = nDstWidth;
    m_picture.nHeight = nDstHeight;
  }
  return true;
}

bool CVideoConverter::Convert(const std::uint8_t* pBgra, int nSrcStride) {
  if ((m_pContext == nullptr && !m_bDirect) || m_pPlanes == nullptr || pBgra == nullptr || nSrcStride < m_nSrcWidth * 4) {
    return false;
  }
  if (m_bDirect) {
    // libyuv's "ARGB" is B, G, R, A in memory: our frames' byte order.
    return libyuv::ARGBToI420(pBgra, nSrcStride, m_picture.aPlanes[0], m_picture.aStrides[0], m_picture.aPlanes[1],
                              m_picture.aStrides[1], m_picture.aPlanes[2], m_picture.aStrides[2], m_nSrcWidth,
                              m_nSrcHeight) == 0;
  }
  const std::uint8_t* const src[4] = {pBgra, nullptr, nullptr, nullptr};
  const int srcStride[4] = {nSrcStride, 0, 0, 0};
  std::uint8_t* const dst[4] = {m_picture.aPlanes[0], m_picture.aPlanes[1], m_picture.aPlanes[2], nullptr};
  const int dstStride[4] = {m_picture.aStrides[0], m_picture.aStrides[1], m_picture.aStrides[2], 0};
  return sws_scale(m_pContext, src, srcStride, 0, m_nSrcHeight, dst, dstStride) == m_picture.nHeight;
}

}  // namespace quorvex
