/*
 * Queues microphone frames that arrive in UDP packets for a consumer to take in order. Both push
 * paths check the packet's length field against the bytes actually received. The encrypted path
 * also reads the encryption head, loads the peer's key into the mic crypto slot when needed, and
 * decrypts. Append wraps each payload in a frame head carrying its length and adds it to a queue
 * bounded at kMaxFrames. m_csFrames guards the queue and the microphone parameters; m_csKeys
 * guards the remembered key id and the use of the crypto slot.
 */
#include "link/relay/mic_relay.h"

#include <cstring>
#include <utility>

#include "core/crypto_store.h"
#include "core/le_bytes.h"
#include "core/log.h"

namespace quorvex {

namespace {

// The bytes after the UDP head that the packet's length field claims, when
// the packet holds them and they cover the microphone head.
bool PayloadAfterMicHead(const std::uint8_t* pPacket, std::size_t nLength, std::size_t* pDataLength) {
  // Checked before reading the length field and before subtracting, so nLength - kUdpHeadSize
  // cannot wrap.
  if (nLength < CMicRelay::kUdpHeadSize) return false;
  // The payload size is the little-endian 32-bit value at byte 24 of the packet.
  const std::uint32_t payload = GetLe32(pPacket + 24);
  // The claimed payload must fit in the received bytes after the UDP head and hold at least the
  // encryption head. The data length is whatever follows that head.
  if (payload > nLength - CMicRelay::kUdpHeadSize || payload < MicDataEncHead::kSize) return false;
  *pDataLength = payload - MicDataEncHead::kSize;
  return true;
}

}  // namespace

// Reads little-endian fields at offsets 10 to 19 of p, so p must hold at least 20 bytes.
MicDataEncHead ParseMicDataEncHead(const std::uint8_t* p) {
  MicDataEncHead head;
  head.nKeyId = GetLe16(p + 10);
  head.nIvLength = GetLe16(p + 12);
  head.nKeyLength = GetLe16(p + 14);
  head.nDataLength = GetLe32(p + 16);
  return head;
}

CMicRelay& CMicRelay::Instance() {
  static CMicRelay relay;
  return relay;
}

// A null store selects the process-wide one, so a caller can pass its own instead.
CMicRelay::CMicRelay(CCryptoStore* pCrypto) : m_pCrypto(pCrypto != nullptr ? pCrypto : &CCryptoStore::Instance()) {}

CMicRelay::~CMicRelay() {
  std::lock_guard<std::mutex> lock(m_csFrames);
  m_listFrames.clear();
}

void CMicRelay::Append(const std::uint8_t* pData, std::size_t nLength) {
  // The frame is zero-filled and built before taking the lock, which is held only for the queue
  // update.
  std::vector<std::uint8_t> frame(kFrameHeadSize + nLength, 0);
  const auto n = static_cast<std::uint32_t>(nLength);
  // Writes the payload length, little-endian, into bytes 24 to 27 of the frame head.
  for (int i = 0; i < 4; ++i) frame[24 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  if (nLength > 0) std::memcpy(frame.data() + kFrameHeadSize, pData, nLength);
  std::lock_guard<std::mutex> lock(m_csFrames);
  // At kMaxFrames the oldest frame is dropped, so a stalled consumer loses the oldest audio
  // instead of memory growing.
  if (m_listFrames.size() >= kMaxFrames) m_listFrames.pop_front();
  m_listFrames.push_back(std::move(frame));
}

MicPacketResult CMicRelay::PushMicData(const std::uint8_t* pPacket, std::size_t nLength) {
  if (pPacket == nullptr) {
    LogPrint(LOG_CAMERA_MIC, "Mic pOutputReportHead is null");
    return MicPacketResult::kRejected;
  }
  std::size_t dataLength = 0;
  if (!PayloadAfterMicHead(pPacket, nLength, &dataLength)) {
    LogPrint(LOG_CAMERA_MIC, "Mic packet length does not match, dropped");
    return MicPacketResult::kRejected;
  }
  Append(pPacket + kDataOffset, dataLength);
  return MicPacketResult::kQueued;
}

MicPacketResult CMicRelay::PushEncryptedMicData(const std::uint8_t* pPacket, std::size_t nLength) {
  if (pPacket == nullptr) {
    LogPrint(LOG_CAMERA_MIC, "Mic pOutputReportHead is null");
    return MicPacketResult::kRejected;
  }
  std::size_t available = 0;
  if (!PayloadAfterMicHead(pPacket, nLength, &available)) {
    LogPrint(LOG_CAMERA_MIC, "Mic packet length does not match, dropped");
    return MicPacketResult::kRejected;
  }
  const MicDataEncHead head = ParseMicDataEncHead(pPacket + kUdpHeadSize);
  // Summed in 64 bits, so two 16-bit lengths and one 32-bit length cannot overflow. The iv, key
  // and data must all fit within the payload, and empty data is refused.
  const std::uint64_t needed = static_cast<std::uint64_t>(head.nIvLength) + head.nKeyLength + head.nDataLength;
  if (needed > available || head.nDataLength == 0) {
    LogPrint(LOG_CAMERA_MIC, "Mic packet lengths exceed its payload, dropped");
    return MicPacketResult::kRejected;
  }
  const std::uint8_t* iv = pPacket + kDataOffset;
  const std::uint8_t* key = iv + head.nIvLength;
  const std::uint8_t* data = key + head.nKeyLength;

  std::vector<std::uint8_t> plain(head.nDataLength);
  int plainLength = -1;
  {
    std::lock_guard<std::mutex> lock(m_csKeys);
    // Cleared key slots (a new connection) make the remembered id meaningless.
    const bool slotEmpty = m_pCrypto->GetSlot(CRYPTO_SLOT_MIC).szKey[0] == '\0';
    // The peer key is decrypted again only when none is remembered, the slot was cleared, or the
    // key id changed. If that fails, the remembered id stays as it was.
    if (!m_bKeyKnown || slotEmpty || head.nKeyId != m_nKeyId) {
      if (!LoadPeerSlotKey(*m_pCrypto, CRYPTO_SLOT_MIC, iv, head.nIvLength, key, head.nKeyLength)) {
        LogPrint(LOG_CAMERA_MIC, "Mic key could not be decrypted, dropped");
        return MicPacketResult::kRejected;
      }
      m_bKeyKnown = true;
      m_nKeyId = head.nKeyId;
    }
    // Decryption stays under m_csKeys, so another packet cannot replace the slot's key midway.
    plainLength = m_pCrypto->DecryptSlot(data, static_cast<int>(head.nDataLength), plain.data(), CRYPTO_SLOT_MIC);
  }
  if (plainLength < 0) {
    LogPrint(LOG_CAMERA_MIC, "Mic data could not be decrypted, dropped");
    return MicPacketResult::kRejected;
  }
  Append(plain.data(), static_cast<std::size_t>(plainLength));
  return MicPacketResult::kQueued;
}

bool CMicRelay::TakeFrame(std::vector<std::uint8_t>* pFrame) {
  std::lock_guard<std::mutex> lock(m_csFrames);
  // A null output leaves the queue untouched.
  if (m_listFrames.empty() || pFrame == nullptr) return false;
  *pFrame = std::move(m_listFrames.front());
  m_listFrames.pop_front();
  return true;
}

std::size_t CMicRelay::GetFrameCount() const {
  std::lock_guard<std::mutex> lock(m_csFrames);
  return m_listFrames.size();
}

void CMicRelay::SetMicParams(const std::uint8_t* pParams) {
  if (pParams == nullptr) return;
  std::lock_guard<std::mutex> lock(m_csFrames);
  // The parameters share the frames lock, so a reader never sees a half-copied block.
  std::memcpy(m_byMicParams, pParams, kMicParamsSize);
}

void CMicRelay::GetMicParams(std::uint8_t* pParams) const {
  if (pParams == nullptr) return;
  std::lock_guard<std::mutex> lock(m_csFrames);
  std::memcpy(pParams, m_byMicParams, kMicParamsSize);
}

}  // namespace quorvex
