#include "media/video_convert.h"

#include <cstdlib>
#include <cstring>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

namespace quorvex {
namespace {

// Rows of every plane start on a 64-byte boundary: the vector loads of
// libyuv and of the encoders then never straddle a cache line at a row
// start.
constexpr int kAlign = 64;

std::size_t AlignUp(std::size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

}  // namespace

CVideoConverter::CVideoConverter() = default;

CVideoConverter::~CVideoConverter() {
  FreePlanes(&m_pPlanes, &m_picture);
  FreePlanes(&m_pSourcePlanes, &m_sourcePicture);
}

void CVideoConverter::FreePlanes(std::uint8_t** ppBlock, YuvPicture* pPicture) {
#if defined(_WIN32)
  _aligned_free(*ppBlock);
#else
  std::free(*ppBlock);
#endif
  *ppBlock = nullptr;
  *pPicture = YuvPicture{};
}

bool CVideoConverter::AllocatePlanes(int nWidth, int nHeight, std::uint8_t** ppBlock, YuvPicture* pPicture) {
  if (*ppBlock != nullptr && pPicture->nWidth == nWidth && pPicture->nHeight == nHeight) return true;
  FreePlanes(ppBlock, pPicture);
  // An odd source side still has a chroma sample for its last row or column.
  const int chromaW = (nWidth + 1) / 2;
  const int chromaH = (nHeight + 1) / 2;
  const std::size_t strideY = AlignUp(static_cast<std::size_t>(nWidth));
  const std::size_t strideC = AlignUp(static_cast<std::size_t>(chromaW));
  const std::size_t sizeY = strideY * static_cast<std::size_t>(nHeight);
  const std::size_t sizeC = strideC * static_cast<std::size_t>(chromaH);
  // Slack at the end: vector loads may read a little past the last row.
  const std::size_t total = AlignUp(sizeY + 2 * sizeC + kAlign);
#if defined(_WIN32)
  *ppBlock = static_cast<std::uint8_t*>(_aligned_malloc(total, kAlign));
#else
  *ppBlock = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, total));
#endif
  if (*ppBlock == nullptr) return false;
  std::memset(*ppBlock, 0, total);
  pPicture->aPlanes[0] = *ppBlock;
  pPicture->aPlanes[1] = *ppBlock + sizeY;
  pPicture->aPlanes[2] = *ppBlock + sizeY + sizeC;
  pPicture->aStrides[0] = static_cast<int>(strideY);
  pPicture->aStrides[1] = static_cast<int>(strideC);
  pPicture->aStrides[2] = static_cast<int>(strideC);
  pPicture->nWidth = nWidth;
  pPicture->nHeight = nHeight;
  return true;
}

bool CVideoConverter::Setup(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight) {
  // Until this set-up succeeds, nothing converts.
  m_nSrcWidth = 0;
  m_nSrcHeight = 0;
  if (nSrcWidth <= 0 || nSrcHeight <= 0 || nDstWidth <= 0 || nDstHeight <= 0 || nDstWidth % 2 != 0 ||
      nDstHeight % 2 != 0) {
    return false;
  }
  m_bDirect = nSrcWidth == nDstWidth && nSrcHeight == nDstHeight;
  if (m_bDirect) {
    FreePlanes(&m_pSourcePlanes, &m_sourcePicture);
  } else if (!AllocatePlanes(nSrcWidth, nSrcHeight, &m_pSourcePlanes, &m_sourcePicture)) {
    return false;
  }
  if (!AllocatePlanes(nDstWidth, nDstHeight, &m_pPlanes, &m_picture)) return false;
  m_nSrcWidth = nSrcWidth;
  m_nSrcHeight = nSrcHeight;
  return true;
}

bool CVideoConverter::Convert(const std::uint8_t* pBgra, int nSrcStride) {
  if (m_nSrcWidth == 0 || m_pPlanes == nullptr || pBgra == nullptr || nSrcStride < m_nSrcWidth * 4) return false;
  // libyuv's "ARGB" is B, G, R, A in memory: our frames' byte order.
  const YuvPicture& first = m_bDirect ? m_picture : m_sourcePicture;
  if (libyuv::ARGBToI420(pBgra, nSrcStride, first.aPlanes[0], first.aStrides[0], first.aPlanes[1], first.aStrides[1],
                         first.aPlanes[2], first.aStrides[2], m_nSrcWidth, m_nSrcHeight) != 0) {
    return false;
  }
  if (m_bDirect) return true;
  // Box filtering: libyuv averages whole areas where a picture shrinks to
  // less than half and filters bilinearly where it shrinks less.
  return libyuv::I420Scale(first.aPlanes[0], first.aStrides[0], first.aPlanes[1], first.aStrides[1], first.aPlanes[2],
                           first.aStrides[2], m_nSrcWidth, m_nSrcHeight, m_picture.aPlanes[0], m_picture.aStrides[0],
                           m_picture.aPlanes[1], m_picture.aStrides[1], m_picture.aPlanes[2], m_picture.aStrides[2],
                           m_picture.nWidth, m_picture.nHeight, libyuv::kFilterBox) == 0;
}

}  // namespace quorvex
