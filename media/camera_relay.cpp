/*
 * Rebuilds camera frames from the base unit's packets and queues them for a consumer. Each packet
 * has a 28-byte head carrying a sequence number and a payload length, then a plain or encrypted
 * fragment head and data. The encrypted path first loads the packet's IV and key into the crypto
 * store's camera slot, then decrypts the data. Both paths lock m_csWork and call Reassemble, which
 * appends in-order fragments to the work buffer and hands each complete frame to Keep, which takes
 * m_csFrames and queues it for TakeFrame. The two locks are always taken work first, then frames;
 * Stop makes every later insert return kRejected.
 */
#include "media/camera_relay.h"

#include <cstring>
#include <utility>

#include "core/crypto_store.h"
#include "core/le_bytes.h"
#include "core/log.h"

namespace quorvex {

namespace {

// The payload of a packet whose head's length field fits the bytes received.
bool SplitPacket(const std::uint8_t* pPacket, std::size_t nLength, const std::uint8_t** ppPayload,
                 std::size_t* pPayloadLength, std::uint32_t* pSequence) {
  // The 28-byte minimum keeps the subtraction on the next check from wrapping.
  if (pPacket == nullptr || nLength < CCameraRelay::kUdpHeadSize) return false;
  const std::uint32_t payload = GetLe32(pPacket + 24);
  // The declared length may be shorter than what arrived, and trailing bytes are ignored. With
  // nLength 100, at most 72 payload bytes are accepted.
  if (payload > nLength - CCameraRelay::kUdpHeadSize) return false;
  *ppPayload = pPacket + CCameraRelay::kUdpHeadSize;
  *pPayloadLength = payload;
  *pSequence = GetLe32(pPacket + 4);
  return true;
}

}  // namespace

// The caller must supply 16 readable bytes; bytes 1 to 3 are skipped.
CameraDataHead ParseCameraDataHead(const std::uint8_t* p) {
  CameraDataHead head;
  head.byFormat = p[0];
  head.nWidth = GetLe32(p + 4);
  head.nHeight = GetLe32(p + 8);
  head.nTotalPackages = GetLe16(p + 12);
  head.nCurrentPackage = GetLe16(p + 14);
  return head;
}

// The caller must supply 30 readable bytes. Width and height are 16-bit here, unlike the plain
// head, and bytes 1 to 7 and 26 to 29 are skipped.
CameraDataEncHead ParseCameraDataEncHead(const std::uint8_t* p) {
  CameraDataEncHead head;
  head.byFormat = p[0];
  head.nTotalPackages = GetLe16(p + 8);
  head.nCurrentPackage = GetLe16(p + 10);
  head.nKeyId = GetLe16(p + 12);
  head.nIvLength = GetLe16(p + 14);
  head.nKeyLength = GetLe16(p + 16);
  head.nDataLength = GetLe32(p + 18);
  head.nWidth = GetLe16(p + 22);
  head.nHeight = GetLe16(p + 24);
  return head;
}

CCameraRelay& CCameraRelay::Instance() {
  static CCameraRelay relay;
  return relay;
}

// A null store falls back to the process store. The work buffer is allocated once at 2,073,600
// bytes, which caps the size of a reassembled frame.
CCameraRelay::CCameraRelay(CCryptoStore* pCrypto)
    : m_pCrypto(pCrypto != nullptr ? pCrypto : &CCryptoStore::Instance()), m_work(kWorkBufferSize, 0) {}

CCameraRelay::~CCameraRelay() { Stop(); }

// The work lock is held first so that an insert already in progress finishes before the buffer is
// freed. The swap releases its capacity, leaving m_work.size() at zero. The frame lock is taken
// only after the work lock is released, never both at once.
void CCameraRelay::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_csWork);
    m_bStopped = true;
    m_nInserted.store(0);
    std::vector<std::uint8_t>().swap(m_work);
    m_nAssembled = 0;
    m_bInFrame = false;
  }
  std::lock_guard<std::mutex> lock(m_csFrames);
  LogPrint(LOG_DEVICE_CMD, "ClearPC2TCRCmd");
  m_frames.clear();
}

// m_nTotalPackages and m_nFirstSequence survive; the next fragment 1 overwrites them.
void CCameraRelay::ResetWork() {
  m_nAssembled = 0;
  m_nFragments = 0;
  m_nLastPackage = 1;
  m_bInFrame = false;
}

bool CCameraRelay::TakeFrame(std::vector<std::uint8_t>* pFrame) {
  std::lock_guard<std::mutex> lock(m_csFrames);
  // Returns false without touching pFrame when the list is empty or pFrame is null.
  if (m_frames.empty() || pFrame == nullptr) return false;
  *pFrame = std::move(m_frames.front());
  m_frames.pop_front();
  return true;
}

std::size_t CCameraRelay::GetFrameCount() const {
  std::lock_guard<std::mutex> lock(m_csFrames);
  return m_frames.size();
}

std::vector<CameraResolution> CCameraRelay::GetResolutions() const {
  std::lock_guard<std::mutex> lock(m_csFrames);
  return m_resolutions;
}

// Runs under m_csFrames from Keep. Once a second or more has passed since the window began, it
// logs the window's totals, including this frame, and starts a new window.
void CCameraRelay::CountPlain(std::size_t nBytes, bool bLost) {
  ++m_nPlainFrames;
  m_nPlainBytes += nBytes;
  if (bLost) {
    ++m_nPlainLost;
    m_nPlainLostBytes += nBytes;
  }
  const Clock::time_point now = Clock::now();
  if (now - m_plainSecond >= std::chrono::milliseconds(1000)) {
    LogPrint(LOG_CAMERA_MIC,
             "--------insert camera Frame totoal  count  = %d nTotalSize = %d,nLossFrameCount = %d,nLossTotalSize = %d",
             m_nPlainFrames, static_cast<int>(m_nPlainBytes), m_nPlainLost, static_cast<int>(m_nPlainLostBytes));
    m_nPlainFrames = 0;
    m_nPlainBytes = 0;
    m_nPlainLost = 0;
    m_nPlainLostBytes = 0;
    m_plainSecond = now;
  }
}

// Callers must hold m_csWork. Fragments must arrive numbered 1..nTotal with no gaps. With nTotal
// 3, fragment 1 starts the frame, 2 must follow 1, and 3 completes it.
CameraFragmentResult CCameraRelay::Reassemble(const Fragment& f, bool bEncrypted) {
  // A malformed number also discards any partial frame.
  if (f.nTotal == 0 || f.nNumber == 0 || f.nNumber > f.nTotal) {
    ResetWork();
    return CameraFragmentResult::kRejected;
  }
  // A fragment 1 always starts over and discards any unfinished frame.
  if (f.nNumber == 1) {
    ResetWork();
    m_bInFrame = true;
    m_nTotalPackages = f.nTotal;
    m_nFirstSequence = f.nSequence;
  } else if (!m_bInFrame || f.nNumber != m_nLastPackage + 1 || f.nTotal != m_nTotalPackages) {
    // A gap, a repeat or a reordering: the frame cannot be trusted.
    LogPrint(LOG_CAMERA_MIC, "camera fragment %d of %d out of order, frame dropped", f.nNumber, f.nTotal);
    ResetWork();
    return CameraFragmentResult::kRejected;
  }
  // Comparing against the remaining space avoids overflowing m_nAssembled + f.nLength.
  if (f.nLength > m_work.size() - m_nAssembled) {
    ResetWork();
    return CameraFragmentResult::kFrameDropped;
  }
  if (f.nLength > 0) std::memcpy(m_work.data() + m_nAssembled, f.pData, f.nLength);
  m_nAssembled += f.nLength;
  ++m_nFragments;
  m_nLastPackage = f.nNumber;
  if (f.nNumber < f.nTotal) return CameraFragmentResult::kAccepted;

  // Unsigned arithmetic that wraps modulo 2^32. A last sequence of 107 with nTotal 3 gives 105,
  // the sequence expected for fragment 1.
  const std::uint32_t firstOfFrame = f.nSequence - f.nTotal + 1U;
  // A first sequence of zero skips the sequence check.
  if (m_nFragments != f.nTotal || (m_nFirstSequence != 0 && firstOfFrame != m_nFirstSequence)) {
    ResetWork();
    return CameraFragmentResult::kFrameDropped;
  }
  const std::size_t length = m_nAssembled;
  // The zero-filled first 16 bytes are left for Keep to write the frame head.
  std::vector<std::uint8_t> frame(kFrameHeadSize + length, 0);
  std::memcpy(frame.data() + kFrameHeadSize, m_work.data(), length);
  ResetWork();
  m_nFirstSequence = f.nSequence;
  // Keep takes m_csFrames while m_csWork is still held.
  return Keep(std::move(frame), f.byFormat, f.nWidth, f.nHeight, length, bEncrypted);
}

CameraFragmentResult CCameraRelay::Keep(std::vector<std::uint8_t> frame, std::uint8_t byFormat, std::uint32_t nWidth,
                                        std::uint32_t nHeight, std::size_t nLength, bool bEncrypted) {
  // Bytes 1 to 3 stay zero, as created by Reassemble.
  frame[0] = byFormat;
  PutLe32(frame.data() + 4, nWidth);
  PutLe32(frame.data() + 8, nHeight);
  PutLe32(frame.data() + 12, static_cast<std::uint32_t>(nLength));
  const int length = static_cast<int>(nLength);

  std::lock_guard<std::mutex> lock(m_csFrames);
  // When the list is full, the new frame is the one dropped, not the oldest; only TakeFrame makes
  // room.
  if (m_frames.size() >= kMaxFrames) {
    if (bEncrypted) {
      LogPrint(LOG_CAMERA_MIC, "enc buff size lose camera frame");
    } else {
      LogPrint(LOG_CAMERA_MIC, "loss Insert frame-------------");
      CountPlain(nLength, true);
    }
    return CameraFragmentResult::kFrameDropped;
  }
  if (!bEncrypted) CountPlain(nLength, false);
  // YUYV uses 2 bytes per pixel, so 640x480 needs exactly 614,400 bytes. The product is taken in
  // 64 bits so it cannot overflow. Other formats are not checked.
  if (byFormat == CAMERA_FORMAT_YUYV &&
      static_cast<std::uint64_t>(nWidth) * nHeight * 2U != static_cast<std::uint64_t>(nLength)) {
    LogPrint(LOG_CAMERA_MIC, bEncrypted ? "enc yuyv len error = %d" : "yuyv len error = %d", length);
    return CameraFragmentResult::kFrameDropped;
  }
  if (bEncrypted) {
    // Numbers the queued encrypted frames; Stop resets the count.
    LogPrint(LOG_CAMERA_FRAME, "Insert frame = %.4d", ++m_nInserted);
  } else if (byFormat != CAMERA_FORMAT_YUYV) {
    LogPrint(LOG_CAMERA_MIC, "Insert frame JPG len  = %d", length);
  }
  m_frames.push_back(std::move(frame));
  return CameraFragmentResult::kFrameQueued;
}

CameraFragmentResult CCameraRelay::InsertFrame(const std::uint8_t* pPacket, std::size_t nLength) {
  if (pPacket == nullptr) {
    LogPrint(LOG_CAMERA_MIC, "pOutputReportHead is null");
    return CameraFragmentResult::kRejected;
  }
  const std::uint8_t* payload = nullptr;
  std::size_t payloadLength = 0;
  std::uint32_t sequence = 0;
  // The data after the 16-byte head may be empty.
  if (!SplitPacket(pPacket, nLength, &payload, &payloadLength, &sequence) || payloadLength < CameraDataHead::kSize) {
    LogPrint(LOG_CAMERA_MIC, "camera packet shorter than its head, dropped");
    return CameraFragmentResult::kRejected;
  }
  // The head is parsed before the lock is taken, so the lock covers only reassembly.
  const CameraDataHead head = ParseCameraDataHead(payload);
  std::lock_guard<std::mutex> lock(m_csWork);
  if (m_bStopped) return CameraFragmentResult::kRejected;
  const Fragment fragment{head.byFormat,        head.nWidth,  head.nHeight,
                          head.nTotalPackages,  head.nCurrentPackage,
                          sequence,             payload + CameraDataHead::kSize,
                          payloadLength - CameraDataHead::kSize};
  return Reassemble(fragment, false);
}

// The id is recorded only after the store accepts the IV and key.
bool CCameraRelay::LoadKeys(const std::uint8_t* pIv, std::size_t nIv, const std::uint8_t* pKey, std::size_t nKey,
                            std::uint16_t nKeyId) {
  if (!LoadPeerSlotKey(*m_pCrypto, CRYPTO_SLOT_CAMERA, pIv, nIv, pKey, nKey)) return false;
  m_bKeyKnown = true;
  m_nKeyId = nKeyId;
  return true;
}

CameraFragmentResult CCameraRelay::InsertEncryptedFrame(const std::uint8_t* pPacket, std::size_t nLength) {
  if (pPacket == nullptr) {
    LogPrint(LOG_CAMERA_MIC, "pOutputReportHead is null");
    return CameraFragmentResult::kRejected;
  }
  const std::uint8_t* payload = nullptr;
  std::size_t payloadLength = 0;
  std::uint32_t sequence = 0;
  if (!SplitPacket(pPacket, nLength, &payload, &payloadLength, &sequence) ||
      payloadLength < CameraDataEncHead::kSize) {
    LogPrint(LOG_CAMERA_MIC, "camera packet shorter than its head, dropped");
    return CameraFragmentResult::kRejected;
  }
  const CameraDataEncHead head = ParseCameraDataEncHead(payload);
  // Summed in 64 bits because the data length is 32-bit. For example, 30 + 256 + 256 + 1000 = 1542
  // must not exceed the payload length.
  const std::uint64_t needed = static_cast<std::uint64_t>(CameraDataEncHead::kSize) + head.nIvLength +
                               head.nKeyLength + head.nDataLength;
  if (needed > payloadLength || head.nDataLength == 0) {
    LogPrint(LOG_CAMERA_MIC, "camera packet lengths exceed its payload, dropped");
    return CameraFragmentResult::kRejected;
  }
  // IV, key and data lie back to back after the 30-byte head.
  const std::uint8_t* iv = payload + CameraDataEncHead::kSize;
  const std::uint8_t* key = iv + head.nIvLength;
  const std::uint8_t* data = key + head.nKeyLength;

  std::lock_guard<std::mutex> lock(m_csWork);
  if (m_bStopped) return CameraFragmentResult::kRejected;
  // Cleared key slots (a new connection) make the remembered id meaningless.
  const bool slotEmpty = m_pCrypto->GetSlot(CRYPTO_SLOT_CAMERA).szKey[0] == '\0';
  // While the key is known, the slot is filled and the id matches, the packet's IV and key bytes
  // are not used.
  if (!m_bKeyKnown || slotEmpty || head.nKeyId != m_nKeyId) {
    if (!LoadKeys(iv, head.nIvLength, key, head.nKeyLength, head.nKeyId)) {
      LogPrint(LOG_CAMERA_MIC, "camera key could not be decrypted, fragment dropped");
      return CameraFragmentResult::kRejected;
    }
  }
  // Sized to the ciphertext length; a negative result from DecryptSlot means failure.
  std::vector<std::uint8_t> plain(head.nDataLength);
  const int plainLength =
      m_pCrypto->DecryptSlot(data, static_cast<int>(head.nDataLength), plain.data(), CRYPTO_SLOT_CAMERA);
  if (plainLength < 0) {
    LogPrint(LOG_CAMERA_MIC, "camera fragment could not be decrypted, dropped");
    return CameraFragmentResult::kRejected;
  }
  const Fragment fragment{head.byFormat,       head.nWidth,  head.nHeight,
                          head.nTotalPackages, head.nCurrentPackage,
                          sequence,            plain.data(), static_cast<std::size_t>(plainLength)};
  // Reassemble copies the bytes into the work buffer before returning, so plain may go out of
  // scope afterwards.
  const CameraFragmentResult result = Reassemble(fragment, true);
  if (result == CameraFragmentResult::kFrameQueued || result == CameraFragmentResult::kFrameDropped) {
    LogPrint(LOG_CAMERA_MIC,
             "enc push in nJPGLen = %d,nTotalPackages = %d,nCurrentPackage = %d,nMediaFormat = %d,buff size = %d",
             plainLength, head.nTotalPackages, head.nCurrentPackage, head.byFormat, static_cast<int>(GetFrameCount()));
    const Clock::time_point now = Clock::now();
    // The counters are cleared before this frame is counted, once a new window of about a second
    // begins.
    if (now - m_encSecond > std::chrono::milliseconds(999)) {
      m_nEncFrames = 0;
      m_nEncBytes = 0;
      m_encSecond = now;
    }
    ++m_nEncFrames;
    m_nEncBytes += static_cast<std::size_t>(plainLength);
  }
  return result;
}

// Each entry is 6 bytes, starting after one leading byte: width, height, a reserved byte, format.
// Reading stops at the first entry that doesn't fit. With nLength 20, entries at offsets 1, 7 and
// 13 are read, and the one at 19 is not.
void CCameraRelay::ReviceCameraResolution(const std::uint8_t* pBytes, std::size_t nLength) {
  if (pBytes == nullptr) return;
  std::lock_guard<std::mutex> lock(m_csFrames);
  for (int i = 0; i < kResolutionEntries; ++i) {
    const std::size_t at = 1 + static_cast<std::size_t>(i) * 6;
    if (at + 6 > nLength) break;
    CameraResolution entry{GetLe16(pBytes + at), GetLe16(pBytes + at + 2), pBytes[at + 4], pBytes[at + 5]};
    // Height is not checked. Entries are appended and never cleared here, so repeated
    // announcements accumulate.
    if (entry.nWidth < 1 || entry.nWidth > 5000) continue;
    LogPrint(LOG_CAMERA_MIC,
             "tcm device camera resolution stResolutionParam.byFormat = %d, nVideoWidth = %d,nVideoHeight = %d,"
             "driver res width = %d,height = %d",
             entry.byFormat, entry.nWidth, entry.nHeight, 0, 0);
    m_resolutions.push_back(entry);
  }
  LogPrint(LOG_CAMERA_MIC, "ReviceCameraResolution");
}

}  // namespace quorvex
