// Throughput and latency figures for the media path's building blocks:
// AES-256-CBC through the crypto store beside `openssl speed` on the same
// machine, and the frame queue's hand-over latency between two threads.
// Build it in a Release configuration without sanitizers for the figures:
//   bash media/bench/run-bench.sh
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto_store.h"
#include "media/frame_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSizes[] = {16, 64, 256, 1024, 8192, 16384};

double MeasureStoreKBytesPerSecond(quorvex::CCryptoStore& store, int size, double seconds) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 0x5A);
  long long bytes = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  Clock::time_point now = start;
  while (now < end) {
    for (int i = 0; i < 64; ++i) {
      if (store.EncryptSlot(buffer.data(), size, buffer.data(), quorvex::CRYPTO_SLOT_VIDEO) != size) {
        std::fprintf(stderr, "encryption failed\n");
        std::exit(1);
      }
      bytes += size;
    }
    now = Clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  return static_cast<double>(bytes) / elapsed / 1000.0;
}

// The last "aes-256-cbc" line of `openssl speed`: k bytes per second for
// the same six block sizes.
std::vector<std::string> OpensslFigures(int seconds) {
  const std::string command =
      "openssl speed -evp aes-256-cbc -seconds " + std::to_string(seconds) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string last;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("aes-256-cbc", 0) == 0) last = text;
  }
  pclose(pipe);
  std::vector<std::string> figures;
  std::size_t pos = std::string("aes-256-cbc").size();
  while (pos < last.size()) {
    const std::size_t begin = last.find_first_not_of(" \t\n", pos);
    if (begin == std::string::npos) break;
    const std::size_t end = last.find_first_of(" \t\n", begin);
    figures.push_back(last.substr(begin, end - begin));
    pos = end;
  }
  return figures;
}

void BenchAes(double seconds) {
  quorvex::CCryptoStore store;
  store.SetSlotKey(quorvex::CRYPTO_SLOT_VIDEO, "0123456789abcdefGHIJKLMNopqrstuv", "fedcba9876543210");
  std::printf("AES-256-CBC encryption, k bytes per second (1k = 1000 bytes)\n");
  std::printf("%-28s", "block size (bytes)");
  for (int size : kSizes) std::printf("%12d", size);
  std::printf("\n%-28s", "CCryptoStore::EncryptSlot");
  std::fflush(stdout);
  for (int size : kSizes) {
    std::printf("%11.2fk", MeasureStoreKBytesPerSecond(store, size, seconds));
    std::fflush(stdout);
  }
  std::printf("\n%-28s", "openssl speed -evp");
  std::fflush(stdout);
  const std::vector<std::string> figures = OpensslFigures(static_cast<int>(seconds + 0.5) > 0 ? static_cast<int>(seconds + 0.5) : 1);
  if (figures.empty()) std::printf("  (openssl speed did not run)");
  for (const std::string& figure : figures) std::printf("%12s", figure.c_str());
  std::printf("\n\n");
}

// One frame at a time: the producer stamps and commits, the consumer takes
// it and notes the delay, then hands a token back so the next frame starts
// from an idle queue (the figure is the hand-over, not queueing).
void BenchQueue(int rounds) {
  quorvex::CCycleFrameQueue<quorvex::CFrameData> forward(4);
  quorvex::CCycleFrameQueue<quorvex::CFrameData> back(4);
  std::vector<double> latencyUs;
  latencyUs.reserve(static_cast<std::size_t>(rounds));

  std::thread consumer([&] {
    for (int i = 0; i < rounds; ++i) {
      quorvex::CFrameData* frame = nullptr;
      forward.GetReadFrame(&frame);
      const auto now = Clock::now().time_since_epoch().count();
      long long sent = 0;
      std::memcpy(&sent, frame->m_pData, sizeof sent);
      latencyUs.push_back(static_cast<double>(now - sent) / 1000.0);
      forward.ReleaseReadFrame();
      quorvex::CFrameData* token = nullptr;
      back.GetWriteFrame(&token);
      back.CommitWriteFrame();
    }
  });
  for (int i = 0; i < rounds; ++i) {
    quorvex::CFrameData* frame = nullptr;
    forward.GetWriteFrame(&frame);
    frame->Grow(64);
    const long long now = static_cast<long long>(Clock::now().time_since_epoch().count());
    std::memcpy(frame->m_pData, &now, sizeof now);
    forward.CommitWriteFrame();
    quorvex::CFrameData* token = nullptr;
    back.GetReadFrame(&token);
    back.ReleaseReadFrame();
  }
  consumer.join();
  std::sort(latencyUs.begin(), latencyUs.end());
  const auto at = [&](double q) { return latencyUs[static_cast<std::size_t>(q * static_cast<double>(latencyUs.size() - 1))]; };
  std::printf("Frame queue hand-over, commit to GetReadFrame return, %d frames, two threads\n", rounds);
  std::printf("  p50 %.2f us   p99 %.2f us   max %.2f us\n", at(0.50), at(0.99), latencyUs.back());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  int rounds = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  std::printf("hardware threads: %u\n\n", std::thread::hardware_concurrency());
  BenchAes(seconds);
  BenchQueue(rounds);
  return 0;
}
