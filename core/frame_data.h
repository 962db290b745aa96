// One media buffer as it moves between the threads of a share: raw screen
// frames, encoded video, PCM and MP3 frames, key packets.
// Kept in core/: the crypto store builds key packets into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace quorvex {

enum FrameType : std::uint8_t {
  FRAME_TYPE_PLAIN = 0,
  FRAME_TYPE_AES_VIDEO = 9,
  FRAME_TYPE_AES_KEY = 10,
  FRAME_TYPE_AES_AUDIO = 25,
};

// H.264 NAL header bytes the sender tells the base unit about.
enum NalHeaderByte : std::uint8_t {
  NAL_BYTE_NONE = 0x00,
  NAL_BYTE_IDR_SLICE = 0x65,
  NAL_BYTE_SPS = 0x67,
  NAL_BYTE_PPS = 0x68,
};

// Memory a record's payload can live in other than its own heap block: a
// platform bitmap that a capture path writes the screen into directly, so
// that each captured byte is written once. The record that adopts it owns
// it from then on and frees it with itself.
class CFrameStorage {
 public:
  virtual ~CFrameStorage() = default;
};

class CFrameData {
 public:
  // Room in front of the payload for the sender's packet head, so that head
  // and payload go out as one block without a copy.
  static constexpr int kHeadRoom = 512;
  // Spare bytes allocated beyond headroom + capacity, so small growths do
  // not reallocate.
  static constexpr int kAllocSlack = 1024;

  CFrameData() = default;
  virtual ~CFrameData() {
    if (m_bOwnBuffer) std::free(m_pBuffer);
  }
  CFrameData(const CFrameData&) = delete;
  CFrameData& operator=(const CFrameData&) = delete;

  // Makes at least n payload bytes available at m_pData, keeping the
  // contents. Returns 1 (also when nothing had to change), or 0 when the
  // allocation failed; the record then keeps its old buffer and fields.
  int Grow(int n) {
    if (n <= m_nCapacity) return 1;
    if (m_pStorage) return GrowOutOfStorage(n);
    // The headroom comes out of the slack; a record that was handed someone
    // else's buffer gets a copy instead of a realloc of memory it does not own.
    const std::size_t wanted = static_cast<std::size_t>(n);
    std::size_t size = wanted + kAllocSlack;
    if (m_nHeadRoom > kAllocSlack) size = wanted + static_cast<std::size_t>(m_nHeadRoom);
    std::uint8_t* grown = nullptr;
    if (m_bOwnBuffer || m_pBuffer == nullptr) {
      grown = static_cast<std::uint8_t*>(std::realloc(m_pBuffer, size));
    } else {
      grown = static_cast<std::uint8_t*>(std::malloc(size));
      if (grown != nullptr) {
        std::memcpy(grown, m_pBuffer, static_cast<std::size_t>(m_nHeadRoom) + static_cast<std::size_t>(m_nCapacity));
      }
    }
    if (grown == nullptr) return 0;
    m_pBuffer = grown;
    m_pData = m_pBuffer + m_nHeadRoom;
    m_nCapacity = n;
    m_bOwnBuffer = 1;
    return 1;
  }

  // The record's payload becomes the nBytes at pData inside pStorage (no
  // headroom); its own buffer, and storage adopted before, are freed.
  void AdoptStorage(std::unique_ptr<CFrameStorage> pStorage, std::uint8_t* pData, int nBytes) {
    if (m_bOwnBuffer) std::free(m_pBuffer);
    m_pStorage = std::move(pStorage);
    m_pBuffer = pData;
    m_pData = pData;
    m_nCapacity = nBytes;
    m_nHeadRoom = 0;
    m_bOwnBuffer = 0;
  }
  // The adopted storage, or null while the payload is in the heap.
  CFrameStorage* Storage() const { return m_pStorage.get(); }

  // Records are filled and read in place by the producer and consumer of
  // a queue; the fields are public for that reason.
  std::uint8_t* m_pBuffer = nullptr;
  int m_nCapacity = 0;
  std::uint8_t* m_pData = nullptr;
  int m_nDataLen = 0;
  int m_nHeadRoom = kHeadRoom;
  int m_bOwnBuffer = 0;
  std::uint8_t m_byFrameType = FRAME_TYPE_PLAIN;
  std::uint8_t m_byNalType = NAL_BYTE_NONE;
  // Milliseconds on the share's clock.
  // Producers set every field their consumer reads each time they fill a
  // reused record; the zeros only keep a fresh record's reads defined.
  std::uint32_t m_nTimeStamp = 0;
  // Local time of day in milliseconds (LocalTimeOfDayMs).
  std::uint32_t m_nCaptureStartTime = 0;
  std::uint32_t m_nCaptureEndTime = 0;
  std::uint32_t m_nEncodeEndTime = 0;
  std::uint32_t m_nSendTime = 0;
  // Video: picture size. PCM: sample frames in the buffer and the rate in Hz.
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nChannels = 0;

 private:
  // A payload that outgrows its storage moves to the heap with the usual
  // headroom; the storage goes.
  int GrowOutOfStorage(int n) {
    const std::size_t head = kHeadRoom;
    auto* grown = static_cast<std::uint8_t*>(std::malloc(head + static_cast<std::size_t>(n) + kAllocSlack));
    if (grown == nullptr) return 0;
    std::memcpy(grown + head, m_pData, static_cast<std::size_t>(m_nCapacity));
    m_pStorage.reset();
    m_pBuffer = grown;
    m_pData = grown + head;
    m_nCapacity = n;
    m_nHeadRoom = kHeadRoom;
    m_bOwnBuffer = 1;
    return 1;
  }

  std::unique_ptr<CFrameStorage> m_pStorage;
};

// ((hour * 60 + minute) * 60 + second) * 1000 + milliseconds of the local
// clock; wraps at midnight.
std::uint32_t LocalTimeOfDayMs();

}  // namespace quorvex
