/*
 * Reads H.264 Annex B byte streams without any shared state. FirstNalType looks only at a start
 * code at the buffer's head, SplitAnnexB scans the whole buffer for 00 00 01 and turns each hit
 * into an offset, length and type, and NalTypeToHeaderByte maps three types to fixed header bytes.
 */
#include "media/video_nal.h"

namespace quorvex {

int FirstNalType(const std::uint8_t* pData, std::size_t nLength) {
  if (pData == nullptr || nLength < 4 || pData[0] != 0 || pData[1] != 0) return -1;
  if (pData[2] == 1) return pData[3] & 0x1F;
  if (pData[2] == 0 && nLength >= 5 && pData[3] == 1) return pData[4] & 0x1F;
  return -1;
}

std::uint8_t NalTypeToHeaderByte(int nType) {
  switch (nType) {
    case 5:
      return 0x65;
    case 7:
      return 0x67;
    case 8:
      return 0x68;
    default:
      return 0;
  }
}

std::vector<NalUnitSpan> SplitAnnexB(const std::uint8_t* pData, std::size_t nLength) {
  std::vector<NalUnitSpan> units;
  if (pData == nullptr) return units;
  // Header offsets of every unit: the byte after each 00 00 01.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < nLength; ++i) {
    if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1) {
      starts.push_back(i + 3);
      // Skipping to the 01 keeps the same start code from being matched again.
      i += 2;
    }
  }
  for (std::size_t n = 0; n < starts.size(); ++n) {
    // A unit ends where the next start code's 00 00 01 begins; the last runs to nLength. Example:
    // starts 3 and 9 give the first unit bytes 3 to 5, length 3.
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : nLength;
    // A four-byte start code's leading zero belongs to no unit.
    if (n + 1 < starts.size() && end > starts[n] && pData[end - 1] == 0) --end;
    if (end <= starts[n]) continue;
    units.push_back(NalUnitSpan{starts[n], end - starts[n], pData[starts[n]] & 0x1F});
  }
  return units;
}

}  // namespace quorvex
