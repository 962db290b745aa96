// The receiver of the microphone plugged into the base unit: keeps each
// piece of microphone sound (decrypted where it comes encrypted) as a frame
// on a bounded list, and holds the microphone state the base unit reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quorvex {

class CCryptoStore;

// The 28-byte head in front of an encrypted packet's data.
struct MicDataEncHead {
  static constexpr std::size_t kSize = 28;
  std::uint16_t nKeyId;
  std::uint16_t nIvLength;
  std::uint16_t nKeyLength;
  std::uint32_t nDataLength;
};

enum class MicPacketResult { kQueued, kRejected };

class CMicRelay {
 public:
  static constexpr std::size_t kUdpHeadSize = 28;
  // UDP head and microphone head come before the data.
  static constexpr std::size_t kDataOffset = 56;
  // A kept frame's head: zero but for the data length at offset 24.
  static constexpr std::size_t kFrameHeadSize = 28;
  // Nothing takes frames off the list yet: beyond this the oldest go.
  static constexpr std::size_t kMaxFrames = 64;
  static constexpr std::size_t kMicParamsSize = 32;

  static CMicRelay& Instance();

  // The program uses Instance; tests make their own with their own store.
  explicit CMicRelay(CCryptoStore* pCrypto = nullptr);
  ~CMicRelay();
  CMicRelay(const CMicRelay&) = delete;
  CMicRelay& operator=(const CMicRelay&) = delete;

  // A plain packet (message type 544), nLength bytes as received.
  MicPacketResult PushMicData(const std::uint8_t* pPacket, std::size_t nLength);
  // An encrypted packet (message type 800).
  MicPacketResult PushEncryptedMicData(const std::uint8_t* pPacket, std::size_t nLength);
  // The relay runs no threads of its own.
  void StopThreads() {}

  // The oldest frame (head and data), if any.
  bool TakeFrame(std::vector<std::uint8_t>* pFrame);
  std::size_t GetFrameCount() const;
  void SetMicParams(const std::uint8_t* pParams);
  void GetMicParams(std::uint8_t* pParams) const;

  // State the base unit reports; written by the dispatch thread, read by
  // the audio recorder.
  std::atomic<int> m_bMicPlugIn{0};
  std::atomic<int> m_nMicValue{0};
  std::atomic<int> m_bVolumeChanged{0};
  std::atomic<float> m_fSpeakerVolume{0.0f};

 private:
  void Append(const std::uint8_t* pData, std::size_t nLength);

  CCryptoStore* m_pCrypto;
  std::mutex m_csKeys;
  bool m_bKeyKnown = false;
  std::uint16_t m_nKeyId = 0;

  mutable std::mutex m_csFrames;
  std::deque<std::vector<std::uint8_t>> m_listFrames;
  std::uint8_t m_byMicParams[kMicParamsSize] = {};
};

MicDataEncHead ParseMicDataEncHead(const std::uint8_t* p);

}  // namespace quorvex
