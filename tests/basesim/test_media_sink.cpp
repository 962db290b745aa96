// The simulator's media sinks and answers, checked against the PC side's own
// code: media heads from SerializeMediaHead, key packets and encrypted frames
// from the crypto store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include "core/crypto_store.h"
#include "core/frame_data.h"
#include "link/device_manager/media_packet.h"
#include "tools/basesim/file_writer.h"
#include "tools/basesim/media_sink.h"
#include "tools/basesim/unit_answers.h"
#include "tools/basesim/unit_keys.h"

namespace quorvex::basesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Packet(std::uint8_t frameType, const std::uint8_t* payload, std::size_t size) {
  MediaPacketHead head;
  head.payloadLength = static_cast<std::uint32_t>(size);
  head.frameType = frameType;
  const auto bytes = SerializeMediaHead(head);
  Bytes out(bytes.size() + size);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  if (size > 0) std::memcpy(out.data() + bytes.size(), payload, size);
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const UnitKeys& Keys() {
  static UnitKeys keys;
  return keys;
}

TEST(MediaSink, ReassemblesPacketsSplitAnywhere) {
  const std::string path = ::testing::TempDir() + "/sink_plain.h264";
  FileWriter writer;
  MediaSink sink(true, path, &Keys(), &writer);
  Bytes stream;
  Bytes expected;
  for (int i = 0; i < 3; ++i) {
    const Bytes frame(static_cast<std::size_t>(100 + i * 50000), static_cast<std::uint8_t>(i + 1));
    const Bytes p = Packet(FRAME_TYPE_PLAIN, frame.data(), frame.size());
    stream.insert(stream.end(), p.begin(), p.end());
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  // Pieces that cut heads and payloads.
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(stream.size() - at, at % 3 == 0 ? 7 : 4099);
    sink.Feed(5, stream.data() + at, n);
    at += n;
  }
  const SinkStats stats = sink.Stats();
  EXPECT_EQ(stats.frames, 3);
  EXPECT_EQ(stats.largestFrame, 100100);
  writer.Finish();
  EXPECT_EQ(ReadFile(path), expected);
}

TEST(MediaSink, ImpossibleLengthDropsTheConnectionsBytes) {
  MediaSink sink(false, "", &Keys(), nullptr);
  Bytes bad = Packet(FRAME_TYPE_PLAIN, nullptr, 0);
  bad[0] = 10;  // below the 48 bytes every head counts
  sink.Feed(1, bad.data(), bad.size());
  const Bytes good = Packet(FRAME_TYPE_PLAIN, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  sink.Feed(2, good.data(), good.size());
  EXPECT_EQ(sink.Stats().badStreams, 1);
  EXPECT_EQ(sink.Stats().frames, 1);
}

TEST(MediaSink, DecryptsWithTheAnnouncedKey) {
  ASSERT_TRUE(Keys().Ok());
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "video" : "audio");
    const int slot = video ? CRYPTO_SLOT_VIDEO : CRYPTO_SLOT_AUDIO;
    const std::uint8_t dataType = video ? FRAME_TYPE_AES_VIDEO : FRAME_TYPE_AES_AUDIO;
    CCryptoStore store;
    const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + Keys().PublicBody() + "-----END PUBLIC KEY-----\n";
    store.SetPublicKey(pem.c_str());
    store.SetCurrentKey("0123456789abcdefABCDEFGHIJKLMNOP", "qrstuvwxyzQRSTUV");
    store.SetState(CRYPTO_STATE_ON);
    store.SetNewKeyFlag(slot, true);

    const std::string path = ::testing::TempDir() + (video ? "/sink_enc.h264" : "/sink_enc.mp3");
    FileWriter writer;
    MediaSink sink(video, path, &Keys(), &writer);
    // Encrypted before any key: counted, not written.
    const Bytes early(32, 0x5A);
    const Bytes before = Packet(dataType, early.data(), early.size());
    sink.Feed(1, before.data(), before.size());

    CFrameData key;
    ASSERT_EQ(store.BuildKeyPacket(&key, slot), 0);
    const Bytes keyPacket = Packet(key.m_byFrameType, key.m_pData, static_cast<std::size_t>(key.m_nDataLen));
    sink.Feed(1, keyPacket.data(), keyPacket.size());

    const Bytes plain = {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    CFrameData frame;
    ASSERT_EQ(frame.Grow(static_cast<int>(plain.size()) + 16), 1);
    std::copy(plain.begin(), plain.end(), frame.m_pData);
    const int length = store.PadAndEncrypt(frame.m_pData, static_cast<int>(plain.size()), slot);
    ASSERT_GT(length, 0);
    const Bytes data = Packet(dataType, frame.m_pData, static_cast<std::size_t>(length));
    sink.Feed(1, data.data(), data.size());

    const SinkStats stats = sink.Stats();
    EXPECT_EQ(stats.keyPackets, 1);
    EXPECT_EQ(stats.encryptedFrames, 2);
    EXPECT_EQ(stats.undecryptable, 1);
    EXPECT_EQ(stats.frames, 1);
    writer.Finish();
    EXPECT_EQ(ReadFile(path), plain);
  }
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

const std::uint8_t* Text(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

// The receiving thread queues and goes on: a file whose open waits (a pipe
// nobody reads yet, as a disk that stalls) holds up only the writer.
TEST(FileWriter, AStalledFileHoldsUpOnlyTheWriter) {
  const std::string dir = ::testing::TempDir();
  const std::string pipe = dir + "/writer_pipe", after = dir + "/writer_after", summary = dir + "/writer_summary";
  std::remove(pipe.c_str());
  std::remove(after.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  FileWriter writer;
  std::future<void> queued = std::async(std::launch::async, [&] {
    writer.Append(pipe, Text("abc"), 3);
    writer.Append(after, Text("12"), 2);
    writer.Replace(summary, "frames 1");
  });
  const bool returned = queued.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Reading lets the writer's open go on (and the queuing too, if it waited).
  const int fd = ::open(pipe.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string got;
  char c;
  while (got.size() < 3 && ::read(fd, &c, 1) == 1) got += c;
  EXPECT_TRUE(returned) << "queuing waited for the file";
  EXPECT_EQ(got, "abc");
  writer.Finish();
  ::close(fd);
  EXPECT_EQ(ReadText(after), "12");
  EXPECT_EQ(ReadText(summary), "frames 1");
  std::remove(pipe.c_str());
}

// Appends land in order and stay; a replaced file holds its last text, never
// an older one; what is queued after Finish is dropped.
TEST(FileWriter, KeepsAppendOrderAndTheLastTextOfAFile) {
  const std::string dir = ::testing::TempDir();
  const std::string stream = dir + "/writer_stream", summary = dir + "/writer_last";
  std::remove(stream.c_str());
  std::string expected;
  FileWriter writer;
  for (int i = 0; i < 500; ++i) {
    const std::string piece = std::to_string(i) + ",";
    writer.Append(stream, Text(piece.c_str()), piece.size());
    expected += piece;
    writer.Replace(summary, "count " + std::to_string(i + 1));
  }
  writer.Finish();
  writer.Append(stream, Text("late"), 4);
  writer.Replace(summary, "late");
  EXPECT_EQ(ReadText(stream), expected);
  EXPECT_EQ(ReadText(summary), "count 500");
  EXPECT_FALSE(std::ifstream(summary + ".tmp").good());
}

TEST(UnitAnswers, KeyInfoAndPieces) {
  UnitAnswers answers(AnswerSettings{}, &Keys());
  int result = 0;
  const Bytes info = answers.Answer(23, Bytes(40, 0), &result);
  ASSERT_EQ(info.size(), 10u);
  EXPECT_EQ(result, 1);
  const std::size_t length = info[2] | (info[3] << 8);
  EXPECT_EQ(length, Keys().PublicBody().size());
  EXPECT_EQ(info[6], 2);  // ready
  std::string body;
  unsigned sum = 0;
  for (std::size_t offset = 0; offset < length; offset += 32) {
    Bytes command(40, 0);
    command[8] = static_cast<std::uint8_t>(offset & 0xFF);
    command[9] = static_cast<std::uint8_t>(offset >> 8);
    command[12] = static_cast<std::uint8_t>(std::min<std::size_t>(32, length - offset));
    const Bytes piece = answers.Answer(24, command, &result);
    for (const std::uint8_t b : piece) sum += b;
    body.append(piece.begin(), piece.end());
  }
  EXPECT_EQ(body, Keys().PublicBody());
  EXPECT_EQ(sum & 0xFFFF, static_cast<unsigned>(info[8] | (info[9] << 8)));
}

TEST(UnitAnswers, ShareRequestModes) {
  struct Case {
    ShareMode mode;
    int result;
    std::uint8_t byte8;
  } cases[] = {{ShareMode::kAccept, 1, 0}, {ShareMode::kRefuse, 0, 0}, {ShareMode::kFull, 0, 24}};
  for (const auto& c : cases) {
    AnswerSettings settings;
    settings.share = c.mode;
    UnitAnswers answers(settings, &Keys());
    int result = -5;
    const Bytes reply = answers.Answer(0, Bytes(40, 0), &result);
    EXPECT_EQ(result, c.result);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], c.byte8);
    EXPECT_EQ(answers.ShareRequests(), 1);
  }
}

}  // namespace
}  // namespace quorvex::basesim
