// BGRA to planar YUV 4:2:0 through libyuv. A picture that keeps its size is
// converted in one pass (about one memcpy of the frame); one of another size
// is converted at its own size and the planes are then scaled, which costs a
// fraction of a scaler that filters in RGB and filters better than a fast
// bilinear one. A picture halved exactly (2160p to 1080p) or scaled by
// exactly three quarters (1440p to 1080p) goes through in bands of rows that
// stay in the cache, with the same result; on a CPU with AVX2 a halved
// picture is instead converted in one pass that averages the pixels before
// the colour conversion (media/video_halve.h). The planes are
// owned here and aligned for the vector code of libyuv and of the encoders;
// they are the picture both encoders read.
#pragma once

#include <cstdint>

#include "media/video_encoder.h"

namespace quorvex {

class CVideoConverter {
 public:
  CVideoConverter();
  ~CVideoConverter();
  CVideoConverter(const CVideoConverter&) = delete;
  CVideoConverter& operator=(const CVideoConverter&) = delete;

  // Prepares the conversion of nSrcWidth x nSrcHeight BGRA into nDstWidth x
  // nDstHeight (even sides) I420. Keeps the buffers when nothing changed.
  // False when the sizes are unusable or memory runs out.
  bool Setup(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight);
  // Converts one picture whose rows are nSrcStride bytes apart.
  bool Convert(const std::uint8_t* pBgra, int nSrcStride);

  const YuvPicture& Picture() const { return m_picture; }
  // True when the set-up needs no scaling: one conversion pass.
  bool IsDirect() const { return m_bDirect; }

 private:
  // Planes of nWidth x nHeight (sides rounded up to even) in one aligned
  // block; false when the allocation fails.
  static bool AllocatePlanes(int nWidth, int nHeight, std::uint8_t** ppBlock, YuvPicture* pPicture);
  static void FreePlanes(std::uint8_t** ppBlock, YuvPicture* pPicture);
  // Source rows per band where the scaling filters bands on their own, or
  // 0 where the whole picture is converted and then scaled.
  static int BandRows(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight);
  // nRows source rows into the planes of `to`; then scaled from nFromRows
  // rows of `from` into nToRows rows of `to` (full width each).
  bool ConvertRows(const std::uint8_t* pBgra, int nSrcStride, int nRows, const YuvPicture& to) const;
  // The same, the source rows fetched ahead of the conversion, up to
  // nRowsLeft rows from pBgra.
  bool ConvertRowsAhead(const std::uint8_t* pBgra, int nSrcStride, int nRows, int nRowsLeft,
                        const YuvPicture& to) const;
  bool ScaleRows(const YuvPicture& from, int nFromRows, const YuvPicture& to, int nToRows) const;

  std::uint8_t* m_pPlanes = nullptr;
  YuvPicture m_picture;
  // The source-sized picture a scaled conversion passes through; when it
  // goes in bands, only a band of its rows.
  std::uint8_t* m_pSourcePlanes = nullptr;
  YuvPicture m_sourcePicture;
  int m_nSrcWidth = 0;
  int m_nSrcHeight = 0;
  bool m_bDirect = false;
  bool m_bOnePassHalving = false;
  int m_nBandRows = 0;
};

}  // namespace quorvex
