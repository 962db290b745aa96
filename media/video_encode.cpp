/*
 * Runs the encode thread. Each raw BGRA frame taken from the input queue is checked against the
 * wanted frame rate, the encoder mode, the base unit's size limit and its own size, and any change
 * makes SetUp resize the converter and reopen the chosen encoder. The frame is then converted to
 * I420, encoded by x264 (mode 0) or OpenH264 (modes 1 to 3), and every record is copied into its
 * own output-queue frame, encrypted when encryption is on. A pending video key goes out as its own
 * packet ahead of the picture's records. A frame is put back for another read only when set-up
 * fails or no output frame is free for the key packet.
 */
#include "media/video_encode.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/crypto_store.h"
#include "core/log.h"
#include "core/system.h"
#include "media/stream_config.h"
#include "media/video_nal.h"
#include "media/video_share_link.h"

namespace quorvex {
namespace {

// Whole milliseconds, truncated; these are the per-stage timings given to the statistics.
std::uint32_t MsSince(std::chrono::steady_clock::time_point t0) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

// A null argument falls back to the process-wide instance, so neither pointer is null afterwards.
CVideoEncode::CVideoEncode(CCryptoStore* pCrypto, CShareLinkState* pLink)
    : m_pCrypto(pCrypto != nullptr ? pCrypto : &CCryptoStore::Instance()),
      m_pLink(pLink != nullptr ? pLink : &CShareLinkState::Instance()) {}

CVideoEncode::~CVideoEncode() { Stop(); }

// Clamps into 0..3: -2 gives 0, 2 stays 2, 7 gives 3.
int CVideoEncode::EncoderModeFromConfig(int nValue) {
  if (nValue < 0) return 0;
  return nValue < 4 ? nValue : 3;
}

// The same two steps SetUp takes. For example, 3840x2160 with a 1280x720 limit is first fitted to
// 1920x1080 and then shrunk to 1280x720.
PictureSize CVideoEncode::DestinationSize(int nSrcWidth, int nSrcHeight, int nMaxWidth, int nMaxHeight) {
  return ApplyReceiverLimit(FitEncodeSize(nSrcWidth, nSrcHeight), nMaxWidth, nMaxHeight);
}

unsigned CVideoEncode::Run() {
  JoinCaptureThreadClass();
  SetThreadName("Encode Thread");
  LogPrint(LOG_SCREEN, "enter video encode thread");
  // The encoders are released when a run ends, so a restarted run must open them again on its
  // first frame.
  m_bNeedSetUp = true;
  while (m_bStop.load() == 0) {
    CFrameData* raw = nullptr;
    // With no queue or no frame ready, it polls again after 5 ms.
    if (m_pInQueue == nullptr || m_pInQueue->GetReadFrame(&raw) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (raw == nullptr) continue;
    // Cancelling the read offers the same frame again on the next pass; releasing it consumes the
    // frame.
    if (EncodeOne(raw) == PassResult::kPutBack) {
      m_pInQueue->CancelReadFrame();
    } else {
      m_pInQueue->ReleaseReadFrame();
    }
  }
  m_pX264.reset();
  m_pOpenH264.reset();
  LogPrint(LOG_SCREEN, "exit video encode thread");
  return 0;
}

CVideoEncode::PassResult CVideoEncode::EncodeOne(CFrameData* pRaw) {
  const std::uint32_t t0Ms = GetElapsedMs();

  // The new rate is stored in m_nFrameRate, which SetUp reads when it reopens the encoder.
  const int rate = WantedFrameRate(*m_pLink);
  if (rate != m_nRateInUse) {
    m_nRateInUse = rate;
    m_nFrameRate.store(rate);
    m_bNeedSetUp = true;
    if (m_pLink->IsModel2Receiver()) LogPrint(LOG_SCREEN, "video encode frame rate change = %d", rate);
  }
  const int mode = EncoderModeFromConfig(CStreamConfig::Instance().GetValue(STREAM_CFG_ENCODER_MODE));
  if (mode != m_nEncoderMode) {
    m_nEncoderMode = mode;
    m_bNeedSetUp = true;
  }
  int limitW = 0;
  int limitH = 0;
  m_pLink->GetReceiverMaxSize(&limitW, &limitH);
  bool limitChanged = false;
  // A limit with a side of zero or less is no limit; it never replaces a
  // usable one.
  if (limitW > 0 && limitH > 0 && (limitW != m_nLimitWidth || limitH != m_nLimitHeight)) {
    m_nLimitWidth = limitW;
    m_nLimitHeight = limitH;
    m_bNeedSetUp = true;
    limitChanged = true;
  }
  // This is marked before the usability test, so a rejected frame of a new size still leaves the
  // set-up pending.
  if (pRaw->m_nWidth != m_src.width || pRaw->m_nHeight != m_src.height) m_bNeedSetUp = true;
  // Convert is given a stride of width*4, so the frame needs 4 bytes per pixel with no row
  // padding. For example, 1920x1080 needs at least 8294400 bytes.
  if (pRaw->m_nWidth <= 0 || pRaw->m_nHeight <= 0 ||
      pRaw->m_nDataLen < pRaw->m_nWidth * pRaw->m_nHeight * 4) {
    // Nothing that can be converted: dropped rather than retried forever.
    LogPrint(LOG_SCREEN, "raw frame unusable %d x %d, %d bytes", pRaw->m_nWidth, pRaw->m_nHeight, pRaw->m_nDataLen);
    return PassResult::kDone;
  }
  if (m_bNeedSetUp) {
    // On failure m_bNeedSetUp stays true, so the put-back frame runs the whole set-up again.
    if (!SetUp(*pRaw, limitChanged)) return PassResult::kPutBack;
    m_bNeedSetUp = false;
  }

  if (m_pCrypto->GetNewKeyFlag(CRYPTO_SLOT_VIDEO) && m_pCrypto->IsEncryptionOn()) {
    // Only a missing output frame puts the picture back; a failed key build leaves the flag set
    // and encoding goes on.
    if (!WriteKeyPacket()) return PassResult::kPutBack;
  }

  const auto tConvert = std::chrono::steady_clock::now();
  if (!m_converter.Convert(pRaw->m_pData, pRaw->m_nWidth * 4)) {
    LogPrint(LOG_SCREEN, "convert failed");
    return PassResult::kDone;
  }
  const int convertMs = static_cast<int>(MsSince(tConvert));

  const auto tEncode = std::chrono::steady_clock::now();
  IH264Encoder* encoder = m_nEncoderMode == 0 ? m_pX264.get() : m_pOpenH264.get();
  // exchange reads and clears the request in one step, so a ForceKeyFrame from another thread that
  // arrives after this stays pending for the next picture.
  const bool forceIdr = m_bForceKeyFrame.exchange(0) != 0;
  const EncodeResult result = encoder->Encode(m_converter.Picture(), forceIdr, &m_records);
  const int encodeMs = static_cast<int>(MsSince(tEncode));
  if (result == EncodeResult::kError) {
    LogPrint(LOG_SCREEN, "encode failed");
    // The next picture must let the decoder start over.
    m_bForceKeyFrame.store(1);
  }

  const auto tOutput = std::chrono::steady_clock::now();
  // kNoOutput and kError send nothing, but the timings are still recorded.
  if (result == EncodeResult::kOutput) OutputRecords(*pRaw);
  const int outputMs = static_cast<int>(MsSince(tOutput));

  const auto stats = m_statistics.Add(t0Ms, {convertMs, encodeMs, outputMs});
  IVideoEncoderCustom* callback = m_pCallback.load();
  if (callback != nullptr) {
    callback->OnEncodeStatistics(stats.nFrames, stats.aAverages[0], stats.aAverages[1], stats.aAverages[2]);
  }
  return PassResult::kDone;
}

// Derives the destination size as DestinationSize does and sizes the converter. It then creates
// the current mode's encoder if needed and opens it, and Open closes an already open one first.
// The encoder of the other mode is left as it is.
bool CVideoEncode::SetUp(const CFrameData& raw, bool bLimitChanged) {
  m_src = PictureSize{raw.m_nWidth, raw.m_nHeight};
  bool forced = false;
  const PictureSize fitted = FitEncodeSize(m_src.width, m_src.height, &forced);
  if (forced) LogPrint(LOG_SCREEN, "encode force change to 1080P");
  m_dst = ApplyReceiverLimit(fitted, m_nLimitWidth, m_nLimitHeight);
  if (bLimitChanged) {
    LogPrint(LOG_VIDEO,
             "Src Width = %d,Height = %d Recive  Dst Width = %d, Dst Height = %d Adjust  Dst Width = %d Dst Height = %d",
             m_src.width, m_src.height, m_nLimitWidth, m_nLimitHeight, m_dst.width, m_dst.height);
  }
  if (!m_converter.Setup(m_src.width, m_src.height, m_dst.width, m_dst.height)) {
    LogPrint(LOG_SCREEN, "converter set-up failed");
    return false;
  }
  const int rate = m_nFrameRate.load();
  bool opened = false;
  if (m_nEncoderMode == 0) {
    if (!m_pX264) m_pX264 = CreateX264Encoder();
    opened = m_pX264->Open(m_dst.width, m_dst.height, rate, 0);
  } else {
    if (!m_pOpenH264) m_pOpenH264 = CreateOpenH264Encoder();
    opened = m_pOpenH264->Open(m_dst.width, m_dst.height, rate, m_nEncoderMode);
  }
  if (!opened) LogPrint(LOG_SCREEN, "encoder set-up failed %d x %d", m_dst.width, m_dst.height);
  return opened;
}

// Returns false only when no output frame could be taken.
bool CVideoEncode::WriteKeyPacket() {
  CFrameData* out = nullptr;
  if (m_pOutQueue == nullptr || m_pOutQueue->GetWriteFrame(&out) == 0 || out == nullptr) {
    if (out != nullptr) m_pOutQueue->CancelWriteFrame();
    return false;
  }
  const auto t0 = std::chrono::steady_clock::now();
  if (m_pCrypto->BuildKeyPacket(out, CRYPTO_SLOT_VIDEO) != 0) {
    // The flag stays set: the next picture tries again.
    m_pOutQueue->CancelWriteFrame();
    LogPrint(LOG_CRYPTO, "Video Aes Key frame failed");
    return true;
  }
  LogPrint(LOG_CRYPTO, "Video Aes Key frame time = %d",
           static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count()));
  m_pOutQueue->CommitWriteFrame();
  return true;
}

// Every record is copied, because its bytes are only valid until the next Encode. When no output
// frame is free, the picture's remaining records are not sent, and records already committed stay
// in the queue.
void CVideoEncode::OutputRecords(const CFrameData& raw) {
  const bool encrypt = m_pCrypto->IsEncryptionOn();
  for (const EncodedRecord& record : m_records) {
    CFrameData* out = nullptr;
    if (m_pOutQueue == nullptr || m_pOutQueue->GetWriteFrame(&out) == 0 || out == nullptr) {
      LogPrint(LOG_SCREEN, "nal frame data empty");
      return;
    }
    // The frame is labelled plain until encryption succeeds.
    out->m_byFrameType = FRAME_TYPE_PLAIN;
    out->m_byNalType = NAL_BYTE_NONE;
    // Room for the padding block as well.
    if (out->Grow(record.nSize + 32) == 0) {
      m_pOutQueue->CancelWriteFrame();
      LogPrint(LOG_SCREEN, "nal frame data empty");
      // Part of this picture may already be queued, so the next picture must be an IDR picture.
      m_bForceKeyFrame.store(1);
      return;
    }
    std::memcpy(out->m_pData, record.pData, static_cast<std::size_t>(record.nSize));
    out->m_nDataLen = record.nSize;
    if (encrypt) {
      const int padded = m_pCrypto->PadAndEncrypt(out->m_pData, out->m_nDataLen, CRYPTO_SLOT_VIDEO);
      if (padded < 0) {
        // A frame that claims to be encrypted must be; the picture is
        // dropped and the stream restarts at a key frame once the key works.
        m_pOutQueue->CancelWriteFrame();
        LogPrint(LOG_CRYPTO, "video encryption failed, picture dropped");
        m_bForceKeyFrame.store(1);
        return;
      }
      out->m_nDataLen = padded;
      out->m_byFrameType = FRAME_TYPE_AES_VIDEO;
    }
    // The NAL label comes from the record and not from the stored bytes, which may be encrypted.
    out->m_byNalType = NalTypeToHeaderByte(record.nNalType);
    out->m_nTimeStamp = raw.m_nTimeStamp;
    out->m_nCaptureStartTime = raw.m_nCaptureStartTime;
    out->m_nCaptureEndTime = raw.m_nCaptureEndTime;
    // The capture times carry over from the raw frame; only the encode end is stamped here.
    out->m_nEncodeEndTime = LocalTimeOfDayMs();
    // The encoded size, not the source size.
    out->m_nWidth = m_dst.width;
    out->m_nHeight = m_dst.height;
    m_pOutQueue->CommitWriteFrame();
  }
}

}  // namespace quorvex
