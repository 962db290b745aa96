// End to end: the device manager with the real command interface and network
// client, linked to the simulated base unit (share_e2e.sh starts it on a
// loopback address of its own), shares real H.264 from x264 and real MP3 from
// LAME that this test feeds into the two output queues the way the encoders
// do: first in the clear, then encrypted with key packets. The simulator
// saves the streams; share_e2e.sh then decodes them with ffprobe against the
// counts this program prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern "C" {
#include <lame/lame.h>
#include <x264.h>
}

#include "link/device_manager/device_manage.h"
#include "link/net/net_client.h"
#include "link/shared/tcp_io.h"
#include "support/sim_control.h"
#include "tests/link/device_manage_fixture.h"
#include "tests/link/sim_linked_share.h"

namespace quorvex {
namespace {

using namespace test;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 30;
constexpr int kPcmChunks = 40;
constexpr int kSampleRate = 44100;
constexpr int kSamplesPerChunk = 1152;

// The length of the MPEG-1 layer III frame at the start of `data`; 0 when
// fewer than 4 bytes, -1 when no frame starts there.
int Mp3FrameLength(const std::uint8_t* data, std::size_t size) {
  static const int kRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kSampleRates[4] = {44100, 48000, 32000, 0};
  if (size < 4) return 0;
  if (data[0] != 0xFF || (data[1] & 0xFE) != 0xFA) return -1;
  const int rate = kRates[data[2] >> 4];
  const int sampleRate = kSampleRates[(data[2] >> 2) & 3];
  if (rate == 0 || sampleRate == 0) return -1;
  return 144000 * rate / sampleRate + ((data[2] >> 1) & 1);
}

class ShareEndToEnd : public SimLinkedShare {
 protected:
  const char* ScriptName() const override { return "share_e2e.sh"; }
  void SetUpUnit() override { ASSERT_EQ(sim_.Call("model TCR2"), "ok"); }

  // One share: the pipeline's queues, the share start, the frames, the stop.
  void Share(bool encrypted) {
    CCycleFrameQueue<CFrameData> video(4), audio(8);
    manage_->m_pVideoQueue.store(&video);
    manage_->m_pAudioQueue.store(&audio);
    manage_->m_nSrcWidth.store(kWidth);
    manage_->m_nSrcHeight.store(kHeight);
    manage_->SetDisplaySize(0, false, kWidth, kHeight);
    const int accepted = host_.CountEvent(EVT_RECEIVER_NOTICE);
    manage_->StartShare();
    host_.sharing.store(true);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return manage_->m_nDeviceStatus.load() == DEVICE_STATUS_STREAMING &&
                 host_.CountEvent(EVT_RECEIVER_NOTICE) > accepted && host_.LastEvent(EVT_RECEIVER_NOTICE) == 0;
        },
        20s))
        << "share not accepted";
    ASSERT_EQ(crypto_.IsEncryptionOn(), encrypted);

    const std::uint32_t shareStart = TickCountMs();
    std::thread audioFeeder([&] { FeedAudio(&audio, shareStart, encrypted); });
    FeedVideo(&video, shareStart, encrypted);
    audioFeeder.join();
    ASSERT_TRUE(WaitUntil([&] { return !video.HasFrame() && !audio.HasFrame(); }, 20s));

    host_.sharing.store(false);
    manage_->StopShare();
    ASSERT_TRUE(manage_->WaitShareIdle(10s));
    manage_->m_pVideoQueue.store(nullptr);
    manage_->m_pAudioQueue.store(nullptr);
  }

  // Key packet when the slot asks for one, then the frame, as the encoders do.
  void Queue(IFrameQueue<CFrameData>* queue, int slot, const std::uint8_t* data, int size, std::uint8_t dataType,
             std::uint8_t nal, std::uint32_t timeStamp) {
    CFrameData* frame = nullptr;
    if (crypto_.IsEncryptionOn() && crypto_.GetNewKeyFlag(slot)) {
      ASSERT_EQ(queue->GetWriteFrame(&frame), 1);
      ASSERT_NE(frame, nullptr);
      frame->m_nTimeStamp = timeStamp;
      if (crypto_.BuildKeyPacket(frame, slot) == 0) {
        queue->CommitWriteFrame();
        ++keyPackets_[slot];
      } else {
        queue->CancelWriteFrame();
      }
    }
    ASSERT_EQ(queue->GetWriteFrame(&frame), 1);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Grow(size + CCryptoStore::kBlockSize), 1);
    std::memcpy(frame->m_pData, data, static_cast<std::size_t>(size));
    frame->m_nDataLen = size;
    frame->m_byFrameType = FRAME_TYPE_PLAIN;
    frame->m_byNalType = nal;
    frame->m_nTimeStamp = timeStamp;
    frame->m_nCaptureStartTime = frame->m_nCaptureEndTime = frame->m_nEncodeEndTime = LocalTimeOfDayMs();
    if (crypto_.IsEncryptionOn()) {
      frame->m_nDataLen = crypto_.PadAndEncrypt(frame->m_pData, size, slot);
      ASSERT_GT(frame->m_nDataLen, 0);
      frame->m_byFrameType = dataType;
    }
    queue->CommitWriteFrame();
  }

  void FeedVideo(IFrameQueue<CFrameData>* queue, std::uint32_t start, bool) {
    x264_param_t param;
    ASSERT_EQ(x264_param_default_preset(&param, "ultrafast", "zerolatency"), 0);
    param.i_width = kWidth;
    param.i_height = kHeight;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = 25;
    param.i_fps_den = 1;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.i_log_level = X264_LOG_NONE;
    // One thread: one NAL unit order, the same on every run.
    param.i_threads = 1;
    param.b_sliced_threads = 0;
    x264_t* encoder = x264_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);
    x264_picture_t picture;
    ASSERT_EQ(x264_picture_alloc(&picture, X264_CSP_I420, kWidth, kHeight), 0);
    for (int i = 0; i < kPictures; ++i) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          picture.img.plane[0][y * picture.img.i_stride[0] + x] = static_cast<std::uint8_t>(x + y + i * 8);
      std::memset(picture.img.plane[1], 128, static_cast<std::size_t>(picture.img.i_stride[1] * kHeight / 2));
      std::memset(picture.img.plane[2], 128, static_cast<std::size_t>(picture.img.i_stride[2] * kHeight / 2));
      picture.i_pts = i;
      x264_nal_t* nals = nullptr;
      int count = 0;
      x264_picture_t out;
      ASSERT_GE(x264_encoder_encode(encoder, &nals, &count, &picture, &out), 0);
      for (int n = 0; n < count; ++n) {
        const std::uint8_t* p = nals[n].p_payload;
        const int size = nals[n].i_payload;
        const int startCode = p[2] == 1 ? 3 : 4;
        const std::uint8_t header = p[startCode];
        const std::uint8_t nal = header == 0x65 || header == 0x67 || header == 0x68 ? header : 0;
        Queue(queue, CRYPTO_SLOT_VIDEO, p, size, FRAME_TYPE_AES_VIDEO, nal, TickCountMs() - start);
        ++videoRecords_;
      }
      std::this_thread::sleep_for(40ms);  // 25 pictures a second
    }
    x264_picture_clean(&picture);
    x264_encoder_close(encoder);
  }

  void FeedAudio(IFrameQueue<CFrameData>* queue, std::uint32_t start, bool) {
    lame_global_flags* lame = lame_init();
    ASSERT_NE(lame, nullptr);
    lame_set_num_channels(lame, 2);
    lame_set_in_samplerate(lame, kSampleRate);
    lame_set_brate(lame, 128);
    lame_set_bWriteVbrTag(lame, 0);
    ASSERT_EQ(lame_init_params(lame), 0);
    std::vector<short> pcm(kSamplesPerChunk * 2);
    std::vector<std::uint8_t> mp3(kSamplesPerChunk * 2 + 7200);
    std::vector<std::uint8_t> pending;
    // One record per whole MP3 frame, as the audio encoder hands them on.
    auto queueFrames = [&] {
      for (;;) {
        const int length = Mp3FrameLength(pending.data(), pending.size());
        ASSERT_GE(length, 0);
        if (length == 0 || static_cast<std::size_t>(length) > pending.size()) return;
        Queue(queue, CRYPTO_SLOT_AUDIO, pending.data(), length, FRAME_TYPE_AES_AUDIO, 0, TickCountMs() - start);
        pending.erase(pending.begin(), pending.begin() + length);
        ++mp3Frames_;
        ++audioRecords_;
      }
    };
    for (int chunk = 0; chunk < kPcmChunks; ++chunk) {
      for (int s = 0; s < kSamplesPerChunk; ++s) {
        const double t = static_cast<double>(chunk * kSamplesPerChunk + s) / kSampleRate;
        const auto v = static_cast<short>(8000.0 * std::sin(2.0 * 3.14159265 * 440.0 * t));
        pcm[static_cast<std::size_t>(2 * s)] = pcm[static_cast<std::size_t>(2 * s + 1)] = v;
      }
      const int n = lame_encode_buffer_interleaved(lame, pcm.data(), kSamplesPerChunk, mp3.data(),
                                                   static_cast<int>(mp3.size()));
      ASSERT_GE(n, 0);
      pending.insert(pending.end(), mp3.begin(), mp3.begin() + n);
      queueFrames();
      std::this_thread::sleep_for(26ms);
    }
    const int n = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    ASSERT_GE(n, 0);
    pending.insert(pending.end(), mp3.begin(), mp3.begin() + n);
    queueFrames();
    EXPECT_TRUE(pending.empty());
    lame_close(lame);
  }

  int mp3Frames_ = 0;
  int audioRecords_ = 0;
  int videoRecords_ = 0;
  int keyPackets_[CRYPTO_SLOT_COUNT] = {};
};

TEST_F(ShareEndToEnd, PlainThenEncrypted) {
  // The unit has every record the share queued, sound and pictures, before
  // they are counted.
  const auto allArrived = [&] {
    return sim_.Summary("audio", "frames") == audioRecords_ && sim_.Summary("video", "frames") == videoRecords_;
  };
  Share(false);
  ASSERT_TRUE(WaitUntil(allArrived, 10s));
  const long long videoRecords = sim_.Summary("video", "frames");
  EXPECT_GT(videoRecords, kPictures);  // a record per NAL unit
  EXPECT_EQ(sim_.Summary("video", "encryptedFrames"), 0);
  const int plainMp3Frames = mp3Frames_;

  // The unit now asks for encryption; the share pass reads it before its request.
  ASSERT_EQ(sim_.Call("encrypt 2"), "ok");
  ASSERT_EQ(sim_.Call("rotation 1"), "ok");
  const int plainAudioRecords = audioRecords_;
  Share(true);
  ASSERT_TRUE(WaitUntil(allArrived, 10s));
  EXPECT_EQ(sim_.Summary("video", "frames"), 2 * videoRecords);
  EXPECT_EQ(sim_.Summary("video", "encryptedFrames"), videoRecords);
  EXPECT_EQ(sim_.Summary("audio", "encryptedFrames"), audioRecords_ - plainAudioRecords);
  EXPECT_EQ(sim_.Summary("video", "undecryptable"), 0);
  EXPECT_EQ(sim_.Summary("audio", "undecryptable"), 0);
  EXPECT_EQ(sim_.Summary("video", "keyPackets"), keyPackets_[CRYPTO_SLOT_VIDEO]);
  EXPECT_GE(keyPackets_[CRYPTO_SLOT_VIDEO], 1);
  EXPECT_GE(keyPackets_[CRYPTO_SLOT_AUDIO], 1);
  EXPECT_GE(sim_.Summary("video", "badStreams"), 0);
  EXPECT_EQ(sim_.Summary("video", "badStreams"), 0);
  EXPECT_GE(manage_->m_nVideoFrameCount.load(), 1);
  // For share_e2e.sh: what the saved streams must decode to.
  std::printf("e2e-expect video-frames=%d width=%d height=%d audio-frames=%d key-packets=%d plain-audio-frames=%d\n",
              2 * kPictures, kWidth, kHeight, mp3Frames_, keyPackets_[CRYPTO_SLOT_VIDEO], plainMp3Frames);
  std::fflush(stdout);
}

}  // namespace
}  // namespace quorvex
