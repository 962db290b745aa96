// BGRA to planar YUV 4:2:0. A picture that keeps its size goes through
// libyuv (about one memcpy of the frame); one that is scaled goes through
// swscale. The planes are owned here and aligned for the vector code of
// both libraries and of the encoders; they are the picture both encoders
// read.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_encoder.h"

struct SwsContext;

namespace quorvex {

class CVideoConverter {
 public:
  CVideoConverter();
  ~CVideoConverter();
  CVideoConverter(const CVideoConverter&) = delete;
  CVideoConverter& operator=(const CVideoConverter&) = delete;

  // Prepares the conversion of nSrcWidth x nSrcHeight BGRA into nDstWidth x
  // nDstHeight (even sides) I420. Keeps the cached context when nothing
  // changed. False when the sizes are unusable or swscale refuses.
  bool Setup(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight);
  // Converts one picture whose rows are nSrcStride bytes apart.
  bool Convert(const std::uint8_t* pBgra, int nSrcStride);

  const YuvPicture& Picture() const { return m_picture; }
  int Flags() const { return m_nFlags; }
  // True when the set-up needs no scaling, so libyuv converts.
  bool IsDirect() const { return m_bDirect; }

  // The flags the converter picks: nearest-neighbour where nothing is
  // scaled (the filter then reads one pixel per output pixel), fast
  // bilinear where the picture shrinks.
  static int ChooseFlags(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight);

 private:
  void FreePlanes();

  SwsContext* m_pContext = nullptr;
  std::uint8_t* m_pPlanes = nullptr;
  YuvPicture m_picture;
  int m_nSrcWidth = 0;
  int m_nSrcHeight = 0;
  int m_nFlags = 0;
  bool m_bDirect = false;
};

}  // namespace quorvex
