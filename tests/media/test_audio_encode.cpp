// The MP3 encoder with the real LAME: the frames it writes (length, header,
// encryption, key frames), what LAME's own decoder makes of them, and how
// it stops.
#include <gtest/gtest.h>
#include <lame/lame.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto_store.h"
#include "media/audio_encode.h"
#include "media/frame_queue.h"

namespace quorvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kKey32[] = "0123456789abcdefGHIJKLMNopqrstuv";
const char kIv16[] = "fedcba9876543210";
const char kNextKey32[] = "ZYXWVUTSRQPONMLKjihgfedcba987654";
const char kNextIv16[] = "0011223344556677";

struct OutFrame {
  Bytes bytes;
  std::uint8_t type;
  std::uint32_t timeStamp;
};

// A queue as the encoder sees it, counting what the encoder does with it:
// frames it has finished with (released inputs) and frames it has put out.
class CountingQueue : public IFrameQueue<CFrameData> {
 public:
  explicit CountingQueue(CCycleFrameQueue<CFrameData>& inner) : m_inner(inner) {}
  int GetWriteFrame(CFrameData** pp) override { return m_inner.GetWriteFrame(pp); }
  int CommitWriteFrame() override {
    const int r = m_inner.CommitWriteFrame();
    if (r != 0) committed.fetch_add(1);
    return r;
  }
  int CancelWriteFrame() override { return m_inner.CancelWriteFrame(); }
  int GetReadFrame(CFrameData** pp) override {
    reads.fetch_add(1);  // on entry: the encoder is done with what it had
    return m_inner.GetReadFrame(pp);
  }
  int HasFrame() override { return m_inner.HasFrame(); }
  int ReleaseReadFrame() override {
    const int r = m_inner.ReleaseReadFrame();
    if (r != 0) released.fetch_add(1);
    return r;
  }
  int CancelReadFrame() override { return m_inner.CancelReadFrame(); }
  int Stop() override { return m_inner.Stop(); }
  std::atomic<std::size_t> committed{0};
  std::atomic<std::size_t> released{0};
  std::atomic<std::size_t> reads{0};

 private:
  CCycleFrameQueue<CFrameData>& m_inner;
};

// The encoder between two queues, fed from the test thread and drained by
// a consumer thread that copies every output frame.
class EncoderRun {
 public:
  explicit EncoderRun(CCryptoStore* store, bool consume = true) : m_encoder(store) {
    m_encoder.SetQueues(m_pInSeen, m_pOutSeen);
    m_encoder.SetClock(CMediaStream::ClockFrequency(), CMediaStream::ClockNow());
    m_encoder.Start();
    if (consume) m_consumer = std::thread([this] { Consume(); });
  }
  ~EncoderRun() { Finish(); }

  // Interleaved float samples, cut into frames of `chunk` sample frames.
  void Feed(const std::vector<float>& samples, int channels, int rate, int chunk) {
    const int total = static_cast<int>(samples.size()) / channels;
    for (int at = 0; at < total; at += chunk) {
      const int frames = std::min(chunk, total - at);
      CFrameData* frame = nullptr;
      ASSERT_TRUE(m_in.GetWriteFrame(&frame));
      ASSERT_NE(frame, nullptr);
      const int bytes = frames * channels * 4;
      ASSERT_TRUE(frame->Grow(bytes));
      std::memcpy(frame->m_pData, samples.data() + static_cast<std::size_t>(at) * channels,
                  static_cast<std::size_t>(bytes));
      frame->m_nDataLen = bytes;
      frame->m_nWidth = frames;
      frame->m_nHeight = rate;
      frame->m_nChannels = channels;
      m_in.CommitWriteFrame();
      ++m_nFed;
    }
  }
  // Waits until the encoder has finished every frame fed so far (it has
  // come back for the next one) and the consumer has copied everything it
  // put out.
  void Settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (m_pInSeen->released.load() == m_nFed && m_pInSeen->reads.load() > m_nFed &&
          m_nCount.load() == m_pOutSeen->committed.load()) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the encoder did not finish its input";
  }
  // Waits until the encoder has asked the input for a frame n times.
  bool WaitReads(std::size_t n) { return WaitCount(m_pInSeen->reads, n); }
  // Waits until the encoder has put out at least n frames.
  bool WaitOutput(std::size_t n) { return WaitCount(m_pOutSeen->committed, n); }
  std::size_t Count() const { return m_nCount.load(); }
  std::size_t Finished() const { return m_pInSeen->released.load(); }
  std::size_t Reads() const { return m_pInSeen->reads.load(); }
  std::vector<OutFrame> Finish() {
    m_encoder.Stop();
    if (m_consumer.joinable()) m_consumer.join();
    return m_frames;
  }
  CAudioEncode& Encoder() { return m_encoder; }
  CCycleFrameQueue<CFrameData>& In() { return m_in; }

 private:
  static bool WaitCount(const std::atomic<std::size_t>& count, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count.load() < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void Consume() {
    for (;;) {
      CFrameData* frame = nullptr;
      if (!m_out.GetReadFrame(&frame)) return;
      if (frame == nullptr) continue;
      m_frames.push_back({Bytes(frame->m_pData, frame->m_pData + frame->m_nDataLen), frame->m_byFrameType,
                          frame->m_nTimeStamp});
      ++m_nCount;
      m_out.ReleaseReadFrame();
    }
  }

  std::shared_ptr<CCycleFrameQueue<CFrameData>> m_pIn = std::make_shared<CCycleFrameQueue<CFrameData>>(8);
  std::shared_ptr<CCycleFrameQueue<CFrameData>> m_pOut = std::make_shared<CCycleFrameQueue<CFrameData>>(8);
  CCycleFrameQueue<CFrameData>& m_in = *m_pIn;
  CCycleFrameQueue<CFrameData>& m_out = *m_pOut;
  std::shared_ptr<CountingQueue> m_pInSeen = std::make_shared<CountingQueue>(m_in);
  std::shared_ptr<CountingQueue> m_pOutSeen = std::make_shared<CountingQueue>(m_out);
  std::size_t m_nFed = 0;
  CAudioEncode m_encoder;
  std::thread m_consumer;
  std::vector<OutFrame> m_frames;
  std::atomic<std::size_t> m_nCount{0};
};

std::vector<float> Tone(int frames, int channels, int rate, const std::vector<float>& amplitude) {
  std::vector<float> out(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  for (int i = 0; i < frames; ++i) {
    const float s = static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
    for (int c = 0; c < channels; ++c) {
      out[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
          s * amplitude[static_cast<std::size_t>(c)];
    }
  }
  return out;
}

// MPEG-1 Layer III, no CRC, 128 kbit/s, 44.1 kHz, joint stereo; the padding
// bit matching the frame's length.
::testing::AssertionResult ValidMp3Frame(const Bytes& frame) {
  if (frame.size() != 417 && frame.size() != 418) {
    return ::testing::AssertionFailure() << "length " << frame.size();
  }
  if (frame[0] != 0xFF || frame[1] != 0xFB) return ::testing::AssertionFailure() << "sync/version/layer";
  if ((frame[2] & 0xFC) != 0x90) return ::testing::AssertionFailure() << "bit rate or sample rate";
  if (((frame[2] & 0x02) != 0) != (frame.size() == 418)) return ::testing::AssertionFailure() << "padding bit";
  if ((frame[3] >> 6) != 1) return ::testing::AssertionFailure() << "not joint stereo";
  return ::testing::AssertionSuccess();
}

struct Decoded {
  std::vector<short> left;
  std::vector<short> right;
};

Decoded DecodeWithLame(const std::vector<Bytes>& frames) {
  Decoded out;
  hip_t hip = hip_decode_init();
  std::vector<short> l(8192);
  std::vector<short> r(8192);
  for (const Bytes& frame : frames) {
    Bytes copy = frame;
    int n = hip_decode1(hip, copy.data(), copy.size(), l.data(), r.data());
    while (n > 0) {
      out.left.insert(out.left.end(), l.begin(), l.begin() + n);
      out.right.insert(out.right.end(), r.begin(), r.begin() + n);
      n = hip_decode1(hip, nullptr, 0, l.data(), r.data());
    }
  }
  hip_decode_exit(hip);
  return out;
}

std::vector<Bytes> Payloads(const std::vector<OutFrame>& frames) {
  std::vector<Bytes> out;
  for (const OutFrame& f : frames) out.push_back(f.bytes);
  return out;
}

double Energy(const std::vector<short>& samples) {
  double sum = 0;
  for (short s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

// LAME keeps up to a couple of frames in hand, and the encoder never
// flushes it: the decoded length trails the input by at most that.
constexpr long kLengthSlack = 3 * 1152;

// -------------------------------------------------------------- plain MP3

struct PlainCase {
  const char* name;
  int channels;
  int rate;
  std::vector<float> amplitude;
};

class AudioEncodePlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(AudioEncodePlain, FramesAreWholeMp3FramesThatDecodeToTheInputLength) {
  const PlainCase& c = GetParam();
  CCryptoStore store;
  EncoderRun run(&store);
  const int frames = c.rate * 2;  // two seconds
  run.Feed(Tone(frames, c.channels, c.rate, c.amplitude), c.channels, c.rate, c.rate / 100);
  run.Settle();
  const std::vector<OutFrame> out = run.Finish();
  ASSERT_GT(out.size(), 60U);
  std::uint32_t lastStamp = 0;
  for (const OutFrame& f : out) {
    EXPECT_EQ(f.type, FRAME_TYPE_PLAIN);
    ASSERT_TRUE(ValidMp3Frame(f.bytes));
    EXPECT_GE(f.timeStamp, lastStamp);
    lastStamp = f.timeStamp;
  }
  const Decoded decoded = DecodeWithLame(Payloads(out));
  const long expected = static_cast<long>(std::llround(static_cast<double>(frames) * 44100.0 / c.rate));
  EXPECT_LE(std::labs(static_cast<long>(decoded.left.size()) - expected), kLengthSlack)
      << "decoded " << decoded.left.size() << " of " << expected;
  if (c.channels == 1) {
    EXPECT_EQ(decoded.left, decoded.right) << "mono goes out as identical channels";
    EXPECT_GT(Energy(decoded.left), 1e6);
  }
  if (c.channels == 6) {
    // Only the front left speaker sounds: the right side stays silent.
    EXPECT_GT(Energy(decoded.left), 1e5);
    EXPECT_LT(Energy(decoded.right), Energy(decoded.left) / 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AudioEncodePlain,
                         ::testing::Values(PlainCase{"Stereo44k", 2, 44100, {0.5f, 0.5f}},
                                           PlainCase{"Stereo48kReinitialises", 2, 48000, {0.5f, 0.25f}},
                                           PlainCase{"Mono", 1, 44100, {0.5f}},
                                           PlainCase{"SurroundFrontLeftOnly", 6, 48000, {0.9f, 0, 0, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<PlainCase>& p) { return p.param.name; });

// -------------------------------------------------------------- encrypted

// The base unit's key pair; the store holds its public half.
struct RsaPair {
  EVP_PKEY* key = nullptr;
  std::string publicPem;
  RsaPair() {
    key = EVP_RSA_gen(1024);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    publicPem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
  }
  ~RsaPair() { EVP_PKEY_free(key); }
};

Bytes DecryptWith(const char* key, const char* iv, const Bytes& data) {
  CCryptoStore reader;
  reader.SetSlotKey(CRYPTO_SLOT_AUDIO, key, iv);
  Bytes plain(data.size());
  const int n = reader.DecryptSlot(data.data(), static_cast<int>(data.size()), plain.data(), CRYPTO_SLOT_AUDIO);
  if (n < 0) return {};
  plain.resize(static_cast<std::size_t>(n));
  return plain;
}

TEST(AudioEncodeEncrypted, FramesAre432BytesThatDecryptToMp3Frames) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_AUDIO, kKey32, kIv16);
  store.SetState(CRYPTO_STATE_ON);
  EncoderRun run(&store);
  run.Feed(Tone(44100, 2, 44100, {0.5f, 0.5f}), 2, 44100, 441);
  run.Settle();
  const std::vector<OutFrame> out = run.Finish();
  ASSERT_GT(out.size(), 30U);
  std::vector<Bytes> plain;
  for (const OutFrame& f : out) {
    EXPECT_EQ(f.type, FRAME_TYPE_AES_AUDIO);
    ASSERT_EQ(f.bytes.size(), 432U);
    plain.push_back(DecryptWith(kKey32, kIv16, f.bytes));
    ASSERT_TRUE(ValidMp3Frame(plain.back()));
  }
  const Decoded decoded = DecodeWithLame(plain);
  EXPECT_LE(std::labs(static_cast<long>(decoded.left.size()) - 44100L), kLengthSlack);
}

TEST(AudioEncodeEncrypted, KeyFrameComesFirstAndLaterFramesUseTheNewKey) {
  RsaPair pair;
  CCryptoStore store;
  store.SetPublicKey(pair.publicPem.c_str());
  store.SetSlotKey(CRYPTO_SLOT_AUDIO, kKey32, kIv16);
  store.SetCurrentKey(kNextKey32, kNextIv16);
  store.SetState(CRYPTO_STATE_ON);
  store.SetNewKeyFlag(CRYPTO_SLOT_AUDIO, true);
  EncoderRun run(&store);
  run.Feed(Tone(22050, 2, 44100, {0.5f, 0.5f}), 2, 44100, 441);
  run.Settle();
  const std::vector<OutFrame> out = run.Finish();
  ASSERT_GT(out.size(), 5U);
  EXPECT_EQ(out[0].type, FRAME_TYPE_AES_KEY);
  EXPECT_FALSE(store.GetNewKeyFlag(CRYPTO_SLOT_AUDIO));
  for (std::size_t i = 1; i < out.size(); ++i) {
    ASSERT_EQ(out[i].type, FRAME_TYPE_AES_AUDIO) << i;
    EXPECT_TRUE(ValidMp3Frame(DecryptWith(kNextKey32, kNextIv16, out[i].bytes))) << i;
  }
}

// Without the base unit's public key no key packet can be built: nothing
// claims to be one, and the audio stays readable with the old key.
TEST(AudioEncodeEncrypted, FailedKeyPacketIsNotSent) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_AUDIO, kKey32, kIv16);
  store.SetCurrentKey(kNextKey32, kNextIv16);
  store.SetState(CRYPTO_STATE_ON);
  store.SetNewKeyFlag(CRYPTO_SLOT_AUDIO, true);
  EncoderRun run(&store);
  run.Feed(Tone(22050, 2, 44100, {0.5f, 0.5f}), 2, 44100, 441);
  run.Settle();
  const std::vector<OutFrame> out = run.Finish();
  ASSERT_GT(out.size(), 5U);
  for (const OutFrame& f : out) {
    ASSERT_EQ(f.type, FRAME_TYPE_AES_AUDIO);
    EXPECT_TRUE(ValidMp3Frame(DecryptWith(kKey32, kIv16, f.bytes)));
  }
  EXPECT_TRUE(store.GetNewKeyFlag(CRYPTO_SLOT_AUDIO)) << "the key change is still due";
}

// A key the cipher cannot take: no frame goes out marked as encrypted (nor
// in clear). The encoder did take every frame meanwhile, and once a usable
// key is in place its frames go out again, encrypted with it.
TEST(AudioEncodeEncrypted, FrameThatFailsToEncryptIsDropped) {
  CCryptoStore store;
  store.SetSlotKey(CRYPTO_SLOT_AUDIO, "short", kIv16);
  store.SetState(CRYPTO_STATE_ON);
  EncoderRun run(&store);
  run.Feed(Tone(22050, 2, 44100, {0.5f, 0.5f}), 2, 44100, 441);
  run.Settle();
  EXPECT_EQ(run.Finished(), 50U);
  EXPECT_EQ(run.Count(), 0U);

  store.SetSlotKey(CRYPTO_SLOT_AUDIO, kKey32, kIv16);
  run.Feed(Tone(22050, 2, 44100, {0.5f, 0.5f}), 2, 44100, 441);
  run.Settle();
  const std::vector<OutFrame> out = run.Finish();
  ASSERT_GT(out.size(), 5U);
  for (const OutFrame& f : out) {
    ASSERT_EQ(f.type, FRAME_TYPE_AES_AUDIO);
    EXPECT_TRUE(ValidMp3Frame(DecryptWith(kKey32, kIv16, f.bytes)));
  }
}

// ---------------------------------------------------------------- splitter

struct SplitCase {
  const char* name;
  Bytes buffered;
  int expectedLength;
  int remaining;
};

Bytes FrameBytes(bool padded, int length, std::uint8_t fill = 0x11) {
  Bytes b(static_cast<std::size_t>(length), fill);
  b[0] = 0xFF;
  b[1] = 0xFB;
  b[2] = padded ? 0x92 : 0x90;
  b[3] = 0x44;
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

class Mp3Splitter : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Mp3Splitter, CutsByThePaddingBit) {
  const SplitCase& c = GetParam();
  CCryptoStore store;
  CAudioEncode encoder(&store);
  ASSERT_EQ(encoder.AppendMp3(c.buffered.data(), static_cast<int>(c.buffered.size())),
            static_cast<int>(c.buffered.size()));
  Bytes out(418);
  std::uint32_t stamp = 99;
  EXPECT_EQ(encoder.TakeMp3Frame(out.data(), &stamp), c.expectedLength);
  EXPECT_EQ(encoder.GetMp3Fill(), c.remaining);
  if (c.expectedLength > 0) {
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(stamp, 0U) << "the last time stamp, none yet";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mp3Splitter,
    ::testing::Values(SplitCase{"Unpadded", Join({FrameBytes(false, 417), FrameBytes(true, 418)}), 417, 418},
                      SplitCase{"Padded", Join({FrameBytes(true, 418), FrameBytes(false, 417)}), 418, 417},
                      SplitCase{"ShortOfAWholeFrame", Cut(FrameBytes(true, 418), 417), 0, 417},
                      SplitCase{"HeaderOnly", Bytes{0xFF, 0xFB}, 0, 2},
                      SplitCase{"StrayBytesBeforeAFrame", Join({Bytes{0x00, 0x12, 0xFF}, FrameBytes(false, 417)}), 417,
                                0}),
    [](const ::testing::TestParamInfo<SplitCase>& p) { return p.param.name; });

TEST(Mp3Buffer, AppendStopsAtTheBufferSize) {
  CCryptoStore store;
  CAudioEncode encoder(&store);
  const Bytes big(20000, 0x55);
  EXPECT_EQ(encoder.AppendMp3(big.data(), 20000), CAudioEncode::kMp3BufferSize);
  EXPECT_EQ(encoder.AppendMp3(big.data(), 10), 0);
  EXPECT_EQ(encoder.GetMp3Fill(), CAudioEncode::kMp3BufferSize);
}

// One PCM frame of a whole second (a stalled recorder catching up) gives
// more MP3 bytes than the buffer holds at once; none of it may be lost.
TEST(Mp3Buffer, LongPcmFrameLosesNothing) {
  CCryptoStore store;
  EncoderRun run(&store);
  run.Feed(Tone(44100 * 3, 2, 44100, {0.5f, 0.5f}), 2, 44100, 44100 * 3);
  run.Settle();
  const std::vector<OutFrame> out = run.Finish();
  for (const OutFrame& f : out) ASSERT_TRUE(ValidMp3Frame(f.bytes));
  const Decoded decoded = DecodeWithLame(Payloads(out));
  EXPECT_LE(std::labs(static_cast<long>(decoded.left.size()) - 3L * 44100L), kLengthSlack);
}

// ------------------------------------------------------------------ stop

// Nobody takes the output: the encoder blocks on the full output queue and
// must still stop (the wait has no time-out of its own: a stop that did not
// end it would never return).
TEST(AudioEncodeStop, StopsWhileTheOutputIsFull) {
  CCryptoStore store;
  EncoderRun run(&store, false);
  run.Feed(Tone(44100, 2, 44100, {0.5f, 0.5f}), 2, 44100, 4410);
  // Eight frames fill the output queue; the next one blocks the encoder.
  ASSERT_TRUE(run.WaitOutput(8));
  run.Finish();
}

// The recorder's side stops the input queue first: the encoder must wait,
// not spin, until its own stop. A spinning encoder asks the stopped queue
// again and again; one that waits asks at most twice (the wait the stop
// ended, then the call that finds the queue stopped).
TEST(AudioEncodeStop, StoppedInputQueueDoesNotSpin) {
  CCryptoStore store;
  EncoderRun run(&store);
  ASSERT_TRUE(run.WaitReads(1));
  run.In().Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the window a spin would show in
  EXPECT_LE(run.Reads(), 2u);
  run.Finish();
}

}  // namespace
}  // namespace quorvex
