/*
 * Runs the MP3 encode worker. It reads float PCM frames from the input queue and encodes them with
 * LAME, mixing more than two channels down to stereo first. The encoded bytes collect in a fixed
 * buffer that is cut into single MP3 frames, and each frame is committed to the output queue. LAME
 * is set up again whenever the input sample rate changes. When the crypto store flags a new audio
 * key, a key packet goes out before the PCM frame's output. While encryption is on, each MP3 frame
 * is padded and encrypted in place.
 */
#include "media/audio_encode.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/crypto_store.h"
#include "core/log.h"
#include "core/system.h"
#include "core/text.h"

namespace quorvex {

namespace {

// The start of an MPEG-1 Layer III frame, the only kind LAME writes here.
bool IsFrameSync(const std::uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xFE) == 0xFA; }

}  // namespace

// A null crypto store falls back to the shared instance; the scratch frame is owned here and freed
// by the destructor.
CAudioEncode::CAudioEncode(CCryptoStore* pCrypto)
    : m_pCrypto(pCrypto != nullptr ? pCrypto : &CCryptoStore::Instance()), m_pScratch(new CFrameData()) {}

CAudioEncode::~CAudioEncode() {
  CMediaStream::Stop();
  CloseLame();
  delete m_pScratch;
}

// Any earlier handle is closed first, so each call leaves one configured handle or a null m_hLame.
// LAME always gets two channels: Encode passes mono input as both left and right and downmixes
// surround.
bool CAudioEncode::SetUpLame(int nInRate) {
  CloseLame();
  m_hLame = lame_init();
  if (m_hLame == nullptr) return false;
  lame_set_num_channels(m_hLame, 2);
  lame_set_brate(m_hLame, kBitRate);
  lame_set_mode(m_hLame, JOINT_STEREO);
  lame_set_in_samplerate(m_hLame, nInRate);
  lame_set_out_samplerate(m_hLame, kOutSampleRate);
  lame_set_quality(m_hLame, 5);
  if (lame_init_params(m_hLame) < 0) {
    LogPrint(LOG_AUDIO, "audio encode cannot take %d Hz", nInRate);
    CloseLame();
    return false;
  }
  return true;
}

void CAudioEncode::CloseLame() {
  if (m_hLame != nullptr) {
    lame_close(m_hLame);
    m_hLame = nullptr;
  }
}

int CAudioEncode::AppendMp3(const std::uint8_t* pData, int nLength) {
  // Example: with 15900 bytes filled and 500 offered, take is 100. A full buffer returns 0, which
  // Run uses to detect a buffer it must reset.
  const int take = std::min(nLength, kMp3BufferSize - m_nFill);
  if (take <= 0) return 0;
  std::memcpy(m_byMp3Buffer + m_nFill, pData, static_cast<std::size_t>(take));
  m_nFill += take;
  return take;
}

int CAudioEncode::TakeMp3Frame(std::uint8_t* pDest, std::uint32_t* pTimeStamp) {
  // Three bytes are needed to read the padding bit in the third header byte.
  if (m_nFill < 3) return 0;
  if (!IsFrameSync(m_byMp3Buffer)) {
    // Never expected from LAME; without this one stray byte would shift
    // every later cut.
    int next = 1;
    while (next + 1 < m_nFill && !IsFrameSync(m_byMp3Buffer + next)) ++next;
    // The scan stops one byte short of the end because IsFrameSync reads two bytes. With no sync
    // found, all but the last byte is dropped, and the last byte is kept as a possible first sync
    // byte; the check below then returns 0.
    LogPrint(LOG_AUDIO, "audio encode skips %d bytes before a frame header", next);
    std::memmove(m_byMp3Buffer, m_byMp3Buffer + next, static_cast<std::size_t>(m_nFill - next));
    m_nFill -= next;
    if (m_nFill < 3) return 0;
  }
  // Bit 1 of the third header byte is the padding bit. 144 * 128000 / 44100 rounds down to 417
  // bytes, and the padding byte makes 418.
  const int length = (m_byMp3Buffer[2] & 0x02) != 0 ? kPaddedFrameBytes : kFrameBytes;
  // A partial frame stays at the front until more bytes arrive.
  if (m_nFill < length) return 0;
  std::memcpy(pDest, m_byMp3Buffer, static_cast<std::size_t>(length));
  std::memmove(m_byMp3Buffer, m_byMp3Buffer + length, static_cast<std::size_t>(m_nFill - length));
  m_nFill -= length;
  // Every frame cut between two encodes gets the same stamp, the time of the last encode that
  // produced output.
  if (pTimeStamp != nullptr) *pTimeStamp = m_nLastTimeStamp;
  return length;
}

bool CAudioEncode::WriteKeyFrameIfDue() {
  // Nothing is due unless both the new-key flag and encryption are on. False comes only from a
  // missing output slot, which Run treats as a stopped queue.
  if (!m_pCrypto->GetNewKeyFlag(CRYPTO_SLOT_AUDIO) || !m_pCrypto->IsEncryptionOn()) return true;
  CFrameData* frame = nullptr;
  if (m_pOutQueue == nullptr || !m_pOutQueue->GetWriteFrame(&frame) || frame == nullptr) return false;
  CStopWatch watch;
  watch.Start();
  if (m_pCrypto->BuildKeyPacket(frame, CRYPTO_SLOT_AUDIO) != 0) {
    // The slot keeps its old key and flag, so audio stays readable and the
    // next frame tries again.
    LogPrint(LOG_CRYPTO, "Audio Aes Key frame failed");
    m_pOutQueue->CancelWriteFrame();
    return true;
  }
  // The key frame carries the last time stamp, so it sorts no later than the MP3 frames that
  // follow it.
  frame->m_nTimeStamp = m_nLastTimeStamp;
  LogPrint(LOG_CRYPTO, "Audio Aes Key frame time = %d", static_cast<int>(watch.ElapsedUs()));
  m_pOutQueue->CommitWriteFrame();
  return true;
}

int CAudioEncode::Encode(const CFrameData& pcm) {
  // m_nWidth is the count of sample frames and m_nHeight the sample rate. The length check refuses
  // data shorter than frames × channels × 4 bytes of float.
  const int frames = pcm.m_nWidth;
  const int channels = pcm.m_nChannels;
  if (frames <= 0 || channels < 1 || channels > CPcmConverter::kMaxChannels ||
      static_cast<long long>(frames) * channels * 4 > pcm.m_nDataLen) {
    return 0;
  }
  // The bound is 1.25 bytes per sample frame plus 7200. For example, 1024 frames need 1280 + 7200
  // = 8480 bytes.
  const int size = static_cast<int>(static_cast<double>(frames) * 1.25 + 7200.0);
  if (m_pScratch->Grow(size) == 0) return 0;
  const auto* samples = reinterpret_cast<const float*>(pcm.m_pData);
  if (channels == 1) return lame_encode_buffer_ieee_float(m_hLame, samples, samples, frames, m_pScratch->m_pData, size);
  if (channels > 2) {
    // The downmixer is rebuilt only when the channel count changes.
    if (m_nDownmixChannels != channels) {
      AudioFormat format;
      format.nChannels = channels;
      format.nSamplesPerSec = pcm.m_nHeight;
      format.nBlockAlign = channels * 4;
      format.wBitsPerSample = 32;
      format.sampleType = AudioSampleType::kFloat;
      m_downmixer.Setup(format, nullptr);
      m_nDownmixChannels = channels;
    }
    // Two floats per frame for the interleaved stereo output.
    m_aDownmix.resize(static_cast<std::size_t>(frames) * 2);
    m_downmixer.Convert(pcm.m_pData, static_cast<std::uint32_t>(frames), m_aDownmix.data(), 1.0f);
    samples = m_aDownmix.data();
  }
  return lame_encode_buffer_interleaved_ieee_float(m_hLame, samples, frames, m_pScratch->m_pData, size);
}

bool CAudioEncode::Drain() {
  // Cuts frames until the buffer holds no whole frame, which returns true. It returns false when
  // no output slot is available or the worker is stopping.
  while (m_bStop.load() == 0) {
    CFrameData* frame = nullptr;
    if (!m_pOutQueue->GetWriteFrame(&frame) || frame == nullptr) return false;
    // Room for the padding block of the encryption.
    if (frame->Grow(kPaddedFrameBytes + 32) == 0) {
      m_pOutQueue->CancelWriteFrame();
      return false;
    }
    std::uint32_t timeStamp = 0;
    const int length = TakeMp3Frame(frame->m_pData, &timeStamp);
    if (length == 0) {
      m_pOutQueue->CancelWriteFrame();
      return true;
    }
    frame->m_nDataLen = length;
    frame->m_nTimeStamp = timeStamp;
    frame->m_byFrameType = FRAME_TYPE_PLAIN;
    frame->m_byNalType = NAL_BYTE_NONE;
    if (m_pCrypto->IsEncryptionOn()) {
      // The frame was grown by 32 spare bytes beyond the longest MP3 frame, giving room for the
      // padding added here. A negative result means failure.
      const int padded = m_pCrypto->PadAndEncrypt(frame->m_pData, length, CRYPTO_SLOT_AUDIO);
      if (padded < 0) {
        // Plain bytes must not go out marked as encrypted.
        LogPrint(LOG_CRYPTO, "audio frame not encrypted, dropped");
        m_pOutQueue->CancelWriteFrame();
        // The MP3 frame has already left the buffer, so it is lost and the loop moves on to the
        // next one.
        continue;
      }
      frame->m_nDataLen = padded;
      frame->m_byFrameType = FRAME_TYPE_AES_AUDIO;
    }
    m_pOutQueue->CommitWriteFrame();
  }
  return false;
}

unsigned CAudioEncode::Run() {
  SetThreadName("Audio Encode Thread");
  LogPrint(LOG_AUDIO, "enter audio encode thread!");
  // The initial setup uses 44.1 kHz. The first PCM frame at another rate sets LAME up again below.
  SetUpLame(kOutSampleRate);
  m_nFill = 0;
  while (m_bStop.load() == 0 && m_pInQueue != nullptr && m_pOutQueue != nullptr) {
    CFrameData* pcm = nullptr;
    // 0: the input queue has stopped for good.
    if (!m_pInQueue->GetReadFrame(&pcm)) break;
    if (pcm == nullptr) continue;

    // Bytes encoded at the old rate are dropped with the buffer, so frames from two rates never
    // mix.
    if (m_hLame == nullptr || lame_get_in_samplerate(m_hLame) != pcm->m_nHeight) {
      m_nFill = 0;
      if (!SetUpLame(pcm->m_nHeight)) {
        // A rate LAME refuses consumes the PCM frame without encoding it.
        m_pInQueue->ReleaseReadFrame();
        continue;
      }
    }
    if (!WriteKeyFrameIfDue()) {
      // The output queue has stopped: nothing more can go out.
      m_pInQueue->CancelReadFrame();
      break;
    }
    const int encoded = Encode(*pcm);
    // The input frame is released only after Encode, which reads its samples directly.
    m_pInQueue->ReleaseReadFrame();
    if (encoded < 1) continue;

    const std::uint32_t now = GetElapsedMs();
    // A zero clock reading keeps the previous stamp.
    if (now > 0) m_nLastTimeStamp = now;
    if (m_bStop.load() != 0) break;
    // LAME's output is appended in pieces that fit, draining in between, so
    // the buffer never overflows whatever one PCM frame holds.
    const std::uint8_t* bytes = m_pScratch->m_pData;
    int left = encoded;
    bool open = true;
    while (left > 0 && open) {
      const int taken = AppendMp3(bytes, left);
      bytes += taken;
      left -= taken;
      open = Drain();
      // Nothing was taken and Drain cut nothing, so the buffer holds 16000 bytes without a whole
      // frame.
      if (taken == 0 && left > 0 && open) {
        // Full of bytes that form no frame: start again at the next data.
        LogPrint(LOG_AUDIO, "audio encode buffer reset");
        m_nFill = 0;
      }
    }
    if (!open) break;
  }
  LogPrint(LOG_SHARE, "audio encode thread 2 ");
  CloseLame();
  LogPrint(LOG_AUDIO, "exit audio encod thread!");
  return 0;
}

}  // namespace quorvex
