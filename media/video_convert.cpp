#include "media/video_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include "media/video_halve.h"

namespace quorvex {
namespace {

// Rows of every plane start on a 64-byte boundary: the vector loads of
// libyuv and of the encoders then never straddle a cache line at a row
// start.
constexpr int kAlign = 64;
// Source rows per band: a multiple of 8, so that every band's luma and
// chroma rows hold whole groups of a halving (2 rows) and of a scaling by
// three quarters (4 rows); small enough that a band's planes stay in the
// cache between the conversion and the scaling.
constexpr int kBandRows = 32;
constexpr int kCacheLine = 64;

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
  m_nBandRows = BandRows(nSrcWidth, nSrcHeight, nDstWidth, nDstHeight);
  // Even destination sides make a halved source's sides multiples of 4.
  m_bOnePassHalving = nSrcWidth == 2 * nDstWidth && nSrcHeight == 2 * nDstHeight && CanHalveInOnePass();
  if (m_bDirect || m_bOnePassHalving) {
    FreePlanes(&m_pSourcePlanes, &m_sourcePicture);
  } else if (!AllocatePlanes(nSrcWidth, m_nBandRows > 0 ? m_nBandRows : nSrcHeight, &m_pSourcePlanes,
                             &m_sourcePicture)) {
    return false;
  }
  if (!AllocatePlanes(nDstWidth, nDstHeight, &m_pPlanes, &m_picture)) return false;
  m_nSrcWidth = nSrcWidth;
  m_nSrcHeight = nSrcHeight;
  return true;
}

bool CVideoConverter::Convert(const std::uint8_t* pBgra, int nSrcStride) {
  if (m_nSrcWidth == 0 || m_pPlanes == nullptr || pBgra == nullptr || nSrcStride < m_nSrcWidth * 4) return false;
  if (m_bDirect) return ConvertRowsAhead(pBgra, nSrcStride, m_nSrcHeight, m_nSrcHeight, m_picture);
  if (m_bOnePassHalving) {
    HalveBgraToI420(pBgra, nSrcStride, m_nSrcWidth, m_nSrcHeight, m_picture);
    return true;
  }
  if (m_nBandRows == 0) {
    return ConvertRowsAhead(pBgra, nSrcStride, m_nSrcHeight, m_nSrcHeight, m_sourcePicture) &&
           ScaleRows(m_sourcePicture, m_nSrcHeight, m_picture, m_picture.nHeight);
  }
  // Both ratios filter each group of rows on its own, so the bands give
  // exactly the picture a whole-frame pass gives.
  for (int row = 0; row < m_nSrcHeight; row += m_nBandRows) {
    const int rows = std::min(m_nBandRows, m_nSrcHeight - row);
    const int dstRow = static_cast<int>(static_cast<long long>(row) * m_picture.nHeight / m_nSrcHeight);
    const int dstRows = static_cast<int>(static_cast<long long>(rows) * m_picture.nHeight / m_nSrcHeight);
    YuvPicture band = m_picture;
    band.aPlanes[0] += static_cast<std::ptrdiff_t>(dstRow) * band.aStrides[0];
    band.aPlanes[1] += static_cast<std::ptrdiff_t>(dstRow / 2) * band.aStrides[1];
    band.aPlanes[2] += static_cast<std::ptrdiff_t>(dstRow / 2) * band.aStrides[2];
    if (!ConvertRowsAhead(pBgra + static_cast<std::ptrdiff_t>(row) * nSrcStride, nSrcStride, rows,
                          m_nSrcHeight - row, m_sourcePicture) ||
        !ScaleRows(m_sourcePicture, rows, band, dstRows)) {
      return false;
    }
  }
  return true;
}

int CVideoConverter::BandRows(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight) {
  // Even destination sides make the source sides of a halving multiples of
  // 4 and those of three quarters multiples of 8: every band, the last one
  // too, then holds whole groups of luma and chroma rows, each of which
  // libyuv filters on its own (2 rows into 1, or 4 into 3).
  const bool halved = nSrcWidth == 2 * nDstWidth && nSrcHeight == 2 * nDstHeight;
  const bool threeQuarters = 4 * nDstWidth == 3 * nSrcWidth && 4 * nDstHeight == 3 * nSrcHeight;
  return halved || threeQuarters ? kBandRows : 0;
}

bool CVideoConverter::ConvertRows(const std::uint8_t* pBgra, int nSrcStride, int nRows, const YuvPicture& to) const {
  // libyuv's "ARGB" is B, G, R, A in memory: our frames' byte order.
  return libyuv::ARGBToI420(pBgra, nSrcStride, to.aPlanes[0], to.aStrides[0], to.aPlanes[1], to.aStrides[1],
                            to.aPlanes[2], to.aStrides[2], m_nSrcWidth, nRows) == 0;
}

bool CVideoConverter::ConvertRowsAhead(const std::uint8_t* pBgra, int nSrcStride, int nRows, int nRowsLeft,
                                       const YuvPicture& to) const {
  // libyuv reads the rows as it converts them, and the hardware alone does
  // not fetch them early enough: asked for two rows ahead, the cache has
  // them in time (a 2560x1440 picture from memory in about 0.85 ms instead
  // of 1.35, a 1920x1080 one in about 1.3-1.4 times a memcpy of it instead
  // of 1.6). Two rows at a time give the same planes as one call: libyuv
  // converts each pair of rows on its own.
  const std::size_t rowBytes = static_cast<std::size_t>(m_nSrcWidth) * 4;
  for (int row = 0; row < nRows; row += 2) {
    for (int ahead = row + 2; ahead < std::min(row + 4, nRowsLeft); ++ahead) {
      const std::uint8_t* p = pBgra + static_cast<std::ptrdiff_t>(ahead) * nSrcStride;
      for (std::size_t at = 0; at < rowBytes; at += kCacheLine) __builtin_prefetch(p + at);
    }
    YuvPicture pair = to;
    pair.aPlanes[0] += static_cast<std::ptrdiff_t>(row) * to.aStrides[0];
    pair.aPlanes[1] += static_cast<std::ptrdiff_t>(row / 2) * to.aStrides[1];
    pair.aPlanes[2] += static_cast<std::ptrdiff_t>(row / 2) * to.aStrides[2];
    if (!ConvertRows(pBgra + static_cast<std::ptrdiff_t>(row) * nSrcStride, nSrcStride, std::min(2, nRows - row),
                     pair)) {
      return false;
    }
  }
  return true;
}

bool CVideoConverter::ScaleRows(const YuvPicture& from, int nFromRows, const YuvPicture& to, int nToRows) const {
  // Box filtering: libyuv averages whole areas where a picture shrinks to
  // half or less and filters bilinearly where it shrinks less.
  return libyuv::I420Scale(from.aPlanes[0], from.aStrides[0], from.aPlanes[1], from.aStrides[1], from.aPlanes[2],
                           from.aStrides[2], m_nSrcWidth, nFromRows, to.aPlanes[0], to.aStrides[0], to.aPlanes[1],
                           to.aStrides[1], to.aPlanes[2], to.aStrides[2], m_picture.nWidth, nToRows,
                           libyuv::kFilterBox) == 0;
}

}  // namespace quorvex
