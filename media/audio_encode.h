// The share's MP3 encoder: float PCM frames in, one output frame per MP3
// frame out (MPEG-1 Layer III, 128 kbit/s, joint stereo, 44.1 kHz), each
// AES-encrypted while the base unit asks for encryption, with a key frame
// in front whenever the audio key changes.
#pragma once

#include <cstdint>
#include <vector>

#include "media/audio_pcm.h"
#include "media/media_stream.h"

struct lame_global_struct;

namespace quorvex {

class CCryptoStore;

class CAudioEncode : public CMediaStream {
 public:
  static constexpr int kMp3BufferSize = 16000;
  // The only frame lengths at 128 kbit/s and 44.1 kHz, without and with
  // the padding byte.
  static constexpr int kFrameBytes = 417;
  static constexpr int kPaddedFrameBytes = 418;
  static constexpr int kOutSampleRate = 44100;
  static constexpr int kBitRate = 128;

  explicit CAudioEncode(CCryptoStore* pCrypto = nullptr);
  ~CAudioEncode() override;

  // Cuts the MP3 frame at the front of the buffer into pDest (room for 418
  // bytes); *pTimeStamp gets the last time stamp. Returns the frame's
  // length, or 0 while the buffer holds less than a whole frame.
  int TakeMp3Frame(std::uint8_t* pDest, std::uint32_t* pTimeStamp);

  // For tests of the splitter: appends encoded bytes as LAME would.
  // Returns the bytes taken (never more than the room left).
  int AppendMp3(const std::uint8_t* pData, int nLength);
  int GetMp3Fill() const { return m_nFill; }

 protected:
  unsigned Run() override;

 private:
  bool SetUpLame(int nInRate);
  void CloseLame();
  // Whether the key frame step lets this PCM frame be encoded now.
  bool WriteKeyFrameIfDue();
  int Encode(const CFrameData& pcm);
  // Moves whole MP3 frames into the output queue. False when the output
  // queue or the worker stopped.
  bool Drain();

  CCryptoStore* m_pCrypto;
  lame_global_struct* m_hLame = nullptr;
  CFrameData* m_pScratch;
  std::uint32_t m_nLastTimeStamp = 0;
  std::uint8_t m_byMp3Buffer[kMp3BufferSize];
  int m_nFill = 0;
  // Surround input mixed down to stereo before LAME sees it.
  std::vector<float> m_aDownmix;
  CPcmConverter m_downmixer;
  int m_nDownmixChannels = 0;
};

}  // namespace quorvex
