// H.264 Annex B helpers: the NAL type of a unit as the sender labels it,
// and splitting a byte stream into its units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex {

// The type (low five bits of the header byte) of the first NAL unit in an
// Annex B buffer that starts with a three- or four-byte start code; -1 when
// the buffer does not start with one.
int FirstNalType(const std::uint8_t* pData, std::size_t nLength);

// The header byte the sender puts in CFrameData::m_byNalType: 0x65 for an
// IDR slice, 0x67 for a sequence and 0x68 for a picture parameter set, 0
// for anything else.
std::uint8_t NalTypeToHeaderByte(int nType);

// One NAL unit found in a byte stream: offset of its header byte (after the
// start code) and its length up to the next start code.
struct NalUnitSpan {
  std::size_t nOffset;
  std::size_t nLength;
  int nType;
};
std::vector<NalUnitSpan> SplitAnnexB(const std::uint8_t* pData, std::size_t nLength);

}  // namespace quorvex
