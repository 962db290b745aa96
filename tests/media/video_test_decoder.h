// A small H.264 decoder for tests (OpenH264's), to prove that what the
// encoders produce is a stream a receiver can decode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex {
namespace test {

struct DecodedPicture {
  int nWidth = 0;
  int nHeight = 0;
  int nCenterLuma = -1;  // Y of the middle pixel
};

class CTestH264Decoder {
 public:
  CTestH264Decoder();
  ~CTestH264Decoder();
  CTestH264Decoder(const CTestH264Decoder&) = delete;
  CTestH264Decoder& operator=(const CTestH264Decoder&) = delete;

  bool IsOpen() const;
  // Feeds Annex B bytes (one or more NAL units). Returns false on a decode
  // error; appends the pictures that came out.
  bool Feed(const std::vector<std::uint8_t>& bytes, std::vector<DecodedPicture>* pPictures);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace test
}  // namespace quorvex
