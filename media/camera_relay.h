// The receiver of the camera that is plugged into the base unit: puts the
// fragments that the base unit forwards (plain or encrypted) back together
// into whole JPEG or YUYV frames and keeps at most two of them, oldest
// first, for a consumer. Also records the camera resolutions the base unit
// announces.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quorvex {

class CCryptoStore;

// The 16-byte head of a plain fragment's payload.
struct CameraDataHead {
  static constexpr std::size_t kSize = 16;
  std::uint8_t byFormat;
  std::uint32_t nWidth;
  std::uint32_t nHeight;
  std::uint16_t nTotalPackages;
  std::uint16_t nCurrentPackage;
};

// The 30-byte head of an encrypted fragment's payload; the RSA-encrypted IV
// and key and the AES data follow it.
struct CameraDataEncHead {
  static constexpr std::size_t kSize = 30;
  std::uint8_t byFormat;
  std::uint16_t nTotalPackages;
  std::uint16_t nCurrentPackage;
  std::uint16_t nKeyId;
  std::uint16_t nIvLength;
  std::uint16_t nKeyLength;
  std::uint32_t nDataLength;
  std::uint16_t nWidth;
  std::uint16_t nHeight;
};

struct CameraResolution {
  std::uint16_t nWidth;
  std::uint16_t nHeight;
  std::uint8_t byReserved;
  std::uint8_t byFormat;
};

enum CameraFormat : std::uint8_t { CAMERA_FORMAT_YUYV = 1 };

enum class CameraFragmentResult {
  kAccepted,     // part of a frame still being assembled
  kFrameQueued,  // completed a frame, which is now in the list
  kFrameDropped, // completed or ended a frame that was thrown away
  kRejected,     // malformed, undecryptable or out of order
};

class CCameraRelay {
 public:
  static constexpr std::size_t kUdpHeadSize = 28;
  static constexpr std::size_t kWorkBufferSize = 2073600;
  static constexpr std::size_t kMaxFrames = 2;
  // Head of a kept frame: format, 3 zero bytes, width, height, data length.
  static constexpr std::size_t kFrameHeadSize = 16;
  static constexpr int kResolutionEntries = 5;

  static CCameraRelay& Instance();

  // The program uses Instance; tests make their own with their own store.
  explicit CCameraRelay(CCryptoStore* pCrypto = nullptr);
  ~CCameraRelay();
  CCameraRelay(const CCameraRelay&) = delete;
  CCameraRelay& operator=(const CCameraRelay&) = delete;

  // One received packet (28-byte head, then the payload), nLength bytes.
  CameraFragmentResult InsertFrame(const std::uint8_t* pPacket, std::size_t nLength);
  CameraFragmentResult InsertEncryptedFrame(const std::uint8_t* pPacket, std::size_t nLength);
  // One byte, then five 6-byte entries.
  void ReviceCameraResolution(const std::uint8_t* pBytes, std::size_t nLength);
  // Drops the kept frames and the work buffer; later fragments are ignored.
  void Stop();

  // The oldest kept frame (head and data), if any.
  bool TakeFrame(std::vector<std::uint8_t>* pFrame);
  std::size_t GetFrameCount() const;
  std::vector<CameraResolution> GetResolutions() const;

  // Set by the device manager from the base unit's reports.
  std::atomic<int> m_bPlugInCamera{0};

 private:
  struct Fragment {
    std::uint8_t byFormat;
    std::uint32_t nWidth;
    std::uint32_t nHeight;
    std::uint16_t nTotal;
    std::uint16_t nNumber;
    std::uint32_t nSequence;
    const std::uint8_t* pData;
    std::size_t nLength;
  };
  CameraFragmentResult Reassemble(const Fragment& fragment, bool bEncrypted);
  CameraFragmentResult Keep(std::vector<std::uint8_t> frame, std::uint8_t byFormat, std::uint32_t nWidth,
                            std::uint32_t nHeight, std::size_t nLength, bool bEncrypted);
  void ResetWork();
  bool LoadKeys(const std::uint8_t* pIv, std::size_t nIv, const std::uint8_t* pKey, std::size_t nKey,
                std::uint16_t nKeyId);
  void CountPlain(std::size_t nBytes, bool bLost);

  CCryptoStore* m_pCrypto;

  // Reassembly state: the dispatch thread's, locked so that Stop may come
  // from another thread.
  std::mutex m_csWork;
  bool m_bStopped = false;
  std::vector<std::uint8_t> m_work;
  std::size_t m_nAssembled = 0;
  bool m_bInFrame = false;
  int m_nLastPackage = 1;
  int m_nTotalPackages = 0;
  int m_nFragments = 0;
  std::uint32_t m_nFirstSequence = 0;
  bool m_bKeyKnown = false;
  std::uint16_t m_nKeyId = 0;

  // Statistics, dispatch thread only.
  using Clock = std::chrono::steady_clock;
  Clock::time_point m_plainSecond = Clock::now();
  int m_nPlainFrames = 0;
  std::size_t m_nPlainBytes = 0;
  int m_nPlainLost = 0;
  std::size_t m_nPlainLostBytes = 0;
  Clock::time_point m_encSecond = Clock::now();
  int m_nEncFrames = 0;
  std::size_t m_nEncBytes = 0;
  std::atomic<int> m_nInserted{0};

  mutable std::mutex m_csFrames;
  std::deque<std::vector<std::uint8_t>> m_frames;
  std::vector<CameraResolution> m_resolutions;
};

// Little-endian field readers for the parsers of the base unit's packets.
CameraDataHead ParseCameraDataHead(const std::uint8_t* p);
CameraDataEncHead ParseCameraDataEncHead(const std::uint8_t* p);

}  // namespace quorvex
