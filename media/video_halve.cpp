#include "media/video_halve.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEX_HALVE_X86 1
#endif

namespace quorvex {
namespace {

#if defined(QUORVEX_HALVE_X86)

// Fixed-point rounding: luma from 2x2 sums (a factor 4 on top of the 256),
// chroma from 4x4 sums (16 on top); the offsets 16 and 128 ride along.
constexpr int kLumaShift = 10;
constexpr int kLumaBias = (16 << kLumaShift) + (1 << (kLumaShift - 1));
constexpr int kChromaShift = 12;
constexpr int kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

struct Sums {
  int b = 0, g = 0, r = 0;
};

Sums BlockSums(const std::uint8_t* pBgra, std::ptrdiff_t stride, int side) {
  Sums s;
  for (int y = 0; y < side; ++y) {
    const std::uint8_t* p = pBgra + y * stride;
    for (int x = 0; x < side; ++x) {
      s.b += p[4 * x];
      s.g += p[4 * x + 1];
      s.r += p[4 * x + 2];
    }
  }
  return s;
}

std::uint8_t Luma(const Sums& s) {
  return static_cast<std::uint8_t>((66 * s.r + 129 * s.g + 25 * s.b + kLumaBias) >> kLumaShift);
}
std::uint8_t ChromaU(const Sums& s) {
  return static_cast<std::uint8_t>((-38 * s.r - 74 * s.g + 112 * s.b + kChromaBias) >> kChromaShift);
}
std::uint8_t ChromaV(const Sums& s) {
  return static_cast<std::uint8_t>((112 * s.r - 94 * s.g - 18 * s.b + kChromaBias) >> kChromaShift);
}

// Four source rows from column x0 (a multiple of 4) to nSrcWidth, a 4x4
// block at a time: the columns the vector loop leaves.
void HalveTail(const std::uint8_t* pRows, std::ptrdiff_t stride, int x0, int nSrcWidth, std::uint8_t* pY0,
               std::uint8_t* pY1, std::uint8_t* pU, std::uint8_t* pV) {
  for (int x = x0; x < nSrcWidth; x += 4) {
    const std::uint8_t* p = pRows + static_cast<std::ptrdiff_t>(x) * 4;
    pY0[x / 2] = Luma(BlockSums(p, stride, 2));
    pY0[x / 2 + 1] = Luma(BlockSums(p + 8, stride, 2));
    pY1[x / 2] = Luma(BlockSums(p + 2 * stride, stride, 2));
    pY1[x / 2 + 1] = Luma(BlockSums(p + 2 * stride + 8, stride, 2));
    const Sums s = BlockSums(p, stride, 4);
    pU[x / 4] = ChromaU(s);
    pV[x / 4] = ChromaV(s);
  }
}

// Source pixels per step of the vector loop: four loads of eight per row.
constexpr int kStepPixels = 32;

// Small steps of the vector loop, inlined into it so that their values stay
// in registers.
#define QUORVEX_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline

// The B, G, R, A sums of each 2x2 block of eight pixels of two rows, four
// blocks in 16-bit lanes: block 0 and 1 in the low half, 2 and 3 in the
// high one.
QUORVEX_AVX2_STEP __m256i BlockSums2x2(const std::uint8_t* pTop, const std::uint8_t* pBottom) {
  // Within each 128-bit half: B0 B1 G0 G1 R0 R1 A0 A1 B2 B3 ..., so that
  // one multiply-add with ones sums each channel of two neighbours.
  const __m256i pairChannels =
      _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10,
                       14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pTop));
  const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pBottom));
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairChannels), ones),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairChannels), ones));
}

// The weighted sums of eight source columns of four rows: the luma of the
// four blocks of the top and of the bottom row pair (two 32-bit halves
// each), and U and V of the two 4x4 blocks (two halves each).
struct WeightedSums {
  __m256i lumaTop, lumaBottom, chroma;
};

QUORVEX_AVX2_STEP WeightedSums Weigh8(const std::uint8_t* p, std::ptrdiff_t stride) {
  // Per block B, G, R, A weights; chroma: U's in the low 64 bits, V's in
  // the high ones of each half (both hold the same block sums).
  const __m256i lumaWeights = _mm256_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0);
  const __m256i chromaWeights =
      _mm256_setr_epi16(112, -74, -38, 0, -18, -94, 112, 0, 112, -74, -38, 0, -18, -94, 112, 0);
  const __m256i top = BlockSums2x2(p, p + stride);
  const __m256i bottom = BlockSums2x2(p + 2 * stride, p + 3 * stride);
  // 4x2 sums, then each pair of neighbouring blocks (at most 4080).
  const __m256i tall = _mm256_add_epi16(top, bottom);
  const __m256i square = _mm256_add_epi16(tall, _mm256_shuffle_epi32(tall, 0x4E));
  return {_mm256_madd_epi16(top, lumaWeights), _mm256_madd_epi16(bottom, lumaWeights),
          _mm256_madd_epi16(square, chromaWeights)};
}

// Luma sums of blocks 0 1 4 5 | 2 3 6 7 and 8 9 12 13 | 10 11 14 15 into
// 16-bit samples in that order.
QUORVEX_AVX2_STEP __m256i LumaRow(__m256i sums0, __m256i sums1) {
  const __m256i bias = _mm256_set1_epi32(kLumaBias);
  return _mm256_packus_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums0, bias), kLumaShift),
                             _mm256_srai_epi32(_mm256_add_epi32(sums1, bias), kLumaShift));
}

// Four rows of kStepPixels source pixels each: 16 luma samples into each of
// two rows, 8 chroma samples into each chroma plane.
QUORVEX_AVX2_STEP void HalveStepAvx2(const std::uint8_t* pRows, std::ptrdiff_t stride, std::uint8_t* pY0,
                                     std::uint8_t* pY1, std::uint8_t* pU, std::uint8_t* pV) {
  // Luma: blocks 0 1 4 5 in the low half, 2 3 6 7 in the high one (and 8
  // on likewise). Chroma: U V of samples 0 and 2 low, 1 and 3 high (and 4
  // on likewise).
  const WeightedSums w0 = Weigh8(pRows, stride);
  const WeightedSums w1 = Weigh8(pRows + 32, stride);
  const __m256i top01 = _mm256_hadd_epi32(w0.lumaTop, w1.lumaTop);
  const __m256i bottom01 = _mm256_hadd_epi32(w0.lumaBottom, w1.lumaBottom);
  const __m256i chroma01 = _mm256_hadd_epi32(w0.chroma, w1.chroma);
  const WeightedSums w2 = Weigh8(pRows + 64, stride);
  const WeightedSums w3 = Weigh8(pRows + 96, stride);
  const __m256i top = LumaRow(top01, _mm256_hadd_epi32(w2.lumaTop, w3.lumaTop));
  const __m256i bottom = LumaRow(bottom01, _mm256_hadd_epi32(w2.lumaBottom, w3.lumaBottom));
  const __m256i chroma23 = _mm256_hadd_epi32(w2.chroma, w3.chroma);
  // Bytes 0 1 4 5 8 9 12 13 | 2 3 6 7 10 11 14 15 of each row after the
  // packs and the 64-bit reordering; back into order.
  const __m256i lumaOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                             10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i luma =
      _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_packus_epi16(top, bottom), 0xD8), lumaOrder);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pY0), _mm256_castsi256_si128(luma));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pY1), _mm256_extracti128_si256(luma, 1));

  const __m256i chromaBias = _mm256_set1_epi32(kChromaBias);
  const __m256i uv16 = _mm256_packus_epi32(
      _mm256_srai_epi32(_mm256_add_epi32(chroma01, chromaBias), kChromaShift),
      _mm256_srai_epi32(_mm256_add_epi32(chroma23, chromaBias), kChromaShift));
  // U0 V0 U2 V2 U4 V4 U6 V6 U1 V1 U3 V3 U5 V5 U7 V7 into U0..U7 V0..V7.
  const __m128i chromaOrder = _mm_setr_epi8(0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15);
  const __m128i uv = _mm_shuffle_epi8(
      _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(uv16, uv16), 0xD8)), chromaOrder);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pU), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pV), _mm_unpackhi_epi64(uv, uv));
}

#undef QUORVEX_AVX2_STEP

__attribute__((target("avx2"))) void HalveAvx2(const std::uint8_t* pBgra, int nSrcStride, int nSrcWidth,
                                               int nSrcHeight, const YuvPicture& to) {
  const std::ptrdiff_t stride = nSrcStride;
  const int vectorWidth = nSrcWidth / kStepPixels * kStepPixels;
  // Each step asks for the same columns of the next four rows: left to the
  // hardware alone, the four streams keep the loop waiting on memory (a
  // 2160p picture from memory took twice as long: 2.1 ms instead of 1.05).
  for (int row = 0; row < nSrcHeight; row += 4) {
    const std::uint8_t* pRows = pBgra + row * stride;
    std::uint8_t* pY0 = to.aPlanes[0] + static_cast<std::ptrdiff_t>(row / 2) * to.aStrides[0];
    std::uint8_t* pY1 = pY0 + to.aStrides[0];
    std::uint8_t* pU = to.aPlanes[1] + static_cast<std::ptrdiff_t>(row / 4) * to.aStrides[1];
    std::uint8_t* pV = to.aPlanes[2] + static_cast<std::ptrdiff_t>(row / 4) * to.aStrides[2];
    for (int x = 0; x < vectorWidth; x += kStepPixels) {
      if (row + 4 < nSrcHeight) {
        const std::uint8_t* pNext = pRows + 4 * stride + static_cast<std::ptrdiff_t>(x) * 4;
        for (int r = 0; r < 4; ++r) {
          __builtin_prefetch(pNext + r * stride);
          __builtin_prefetch(pNext + r * stride + 64);
        }
      }
      HalveStepAvx2(pRows + static_cast<std::ptrdiff_t>(x) * 4, stride, pY0 + x / 2, pY1 + x / 2, pU + x / 4,
                    pV + x / 4);
    }
    HalveTail(pRows, stride, vectorWidth, nSrcWidth, pY0, pY1, pU, pV);
  }
}

#endif

}  // namespace

bool CanHalveInOnePass() {
#if defined(QUORVEX_HALVE_X86)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

void HalveBgraToI420(const std::uint8_t* pBgra, int nSrcStride, int nSrcWidth, int nSrcHeight, const YuvPicture& to) {
#if defined(QUORVEX_HALVE_X86)
  HalveAvx2(pBgra, nSrcStride, nSrcWidth, nSrcHeight, to);
#else
  (void)pBgra;
  (void)nSrcStride;
  (void)nSrcWidth;
  (void)nSrcHeight;
  (void)to;
#endif
}

}  // namespace quorvex
