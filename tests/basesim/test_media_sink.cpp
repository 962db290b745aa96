// The simulator's media sinks and answers, checked against the PC side's own
// code: media heads from SerializeMediaHead, key packets and encrypted frames
// from the crypto store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A folder of this program's own: the native and the sanitizer build may run
// these tests at once, and must not share a pipe.
std::string OwnDir() {
  std::string name = ::testing::TempDir() + "/writer_XXXXXX";
  return ::mkdtemp(name.data()) ? name : std::string();
}

// The read end of a pipe, opened without waiting for a writer; closed before
// a writer declared earlier finishes, so that one stuck writing to it ends.
struct PipeReader {
  explicit PipeReader(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~PipeReader() {
    if (fd >= 0) ::close(fd);
  }
  // Up to n bytes, within a generous deadline; fewer when the writer closes.
  std::string Read(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got;
    char buffer[4096];
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
      if (r == 0) break;
      if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }
  const int fd;
};

// The receiving thread queues and goes on: a file whose open waits (a pipe
// nobody reads yet, as a disk that stalls) holds up only the writer.
TEST(FileWriter, AStalledFileHoldsUpOnlyTheWriter) {
  const std::string dir = OwnDir();
  ASSERT_FALSE(dir.empty());
  const std::string pipe = dir + "/pipe", after = dir + "/after", summary = dir + "/summary";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    FileWriter writer;
    std::future<void> queued = std::async(std::launch::async, [&] {
      writer.Append(pipe, Text("abc"), 3);
      writer.Append(after, Text("12"), 2);
      writer.Replace(summary, "frames 1");
    });
    const bool returned = queued.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Reading lets the writer's open go on (and the queuing too, if it waited).
    const PipeReader reader(pipe);
    ASSERT_GE(reader.fd, 0);
    EXPECT_TRUE(returned) << "queuing waited for the file";
    EXPECT_EQ(reader.Read(3), "abc");
    queued.wait();
    writer.Finish();
  }
  EXPECT_EQ(ReadText(after), "12");
  EXPECT_EQ(ReadText(summary), "frames 1");
  std::filesystem::remove_all(dir);
}

// The summary counts what the streams hold, so it reaches its file only after
// the appends queued before it. The writer is held inside an append a pipe
// cannot take whole while the next append and the summary are queued: both
// are in its next round.
TEST(FileWriter, ASummaryComesAfterTheBytesQueuedBeforeIt) {
  std::signal(SIGPIPE, SIG_IGN);  // a failed step closes the pipe on the writer
  const std::string dir = OwnDir();
  ASSERT_FALSE(dir.empty());
  const std::string pipe = dir + "/stream", summary = dir + "/summary";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    FileWriter writer;
    std::string first, second;
    // Queued off this thread, as a writer that wrote in the caller would
    // stall on the pipe; before the reader, whose closing ends such a write.
    std::vector<std::future<void>> queued;
    const PipeReader reader(pipe);
    ASSERT_GE(reader.fd, 0);
    auto queue = [&](std::function<void()> work) {
      queued.push_back(std::async(std::launch::async, std::move(work)));
      return queued.back().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    const int capacity = ::fcntl(reader.fd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    first.assign(2 * static_cast<std::size_t>(capacity), 'a');
    second.assign(first.size(), 'b');
    ASSERT_TRUE(queue([&] { writer.Append(pipe, Text(first.c_str()), first.size()); }))
        << "queuing waited for the file";
    // A byte out, the rest cannot fit: the writer is inside the first append.
    ASSERT_EQ(reader.Read(1), "a");
    ASSERT_TRUE(queue([&] {
      writer.Append(pipe, Text(second.c_str()), second.size());
      writer.Replace(summary, "two appends");
    })) << "queuing waited for the file";
    // Now it is inside the second, with the summary in the same round.
    ASSERT_EQ(reader.Read(first.size()), first.substr(1) + "b");
    EXPECT_FALSE(std::ifstream(summary).good()) << "the summary came before the bytes it counts";
    EXPECT_EQ(reader.Read(second.size() - 1), second.substr(1));
    writer.Finish();
  }
  EXPECT_EQ(ReadText(summary), "two appends");
  std::filesystem::remove_all(dir);
}

// Appends land in order and stay; a replaced file holds its last text, never
// an older one; what is queued after Finish is dropped.
TEST(FileWriter, KeepsAppendOrderAndTheLastTextOfAFile) {
  const std::string dir = OwnDir();
  ASSERT_FALSE(dir.empty());
  const std::string stream = dir + "/stream", summary = dir + "/summary";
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
  std::filesystem::remove_all(dir);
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
