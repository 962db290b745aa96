/*
 * Turns the byte stream of each media connection back into frames. Feed appends bytes to that
 * connection's buffer, cuts off each complete packet of a 52-byte head plus its payload, and
 * passes the head's frame type and the payload to OnPacket. Key packets set the AES key and IV,
 * which are shared by every connection of this sink; plain frames and decrypted frames of this
 * sink's own type go to Write. Write updates the timing and size counters and queues the bytes to
 * the file writer. One mutex guards the buffers, keys and counters, so Stats and Json read a
 * consistent copy.
 */
#include "tools/basesim/media_sink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tools/basesim/sim_wire.h"

namespace quorvex::basesim {
namespace {

// The first 4 head bytes count the other 48 head bytes plus the payload: a count of 148 means a
// 100-byte payload and a 152-byte packet.
constexpr std::size_t kHead = 52;
// Larger than any frame a PC sends; a length beyond it means the stream is
// out of step.
constexpr std::uint32_t kMaxPayload = 32u << 20;
// Frame types are read from head byte 44. A video sink decrypts type 9 and an audio sink type 25;
// any other type is counted as a packet and dropped.
constexpr std::uint8_t kPlain = 0, kAesVideo = 9, kAesKey = 10, kAesAudio = 25;

}  // namespace

MediaSink::MediaSink(bool video, std::string path, const UnitKeys* keys, FileWriter* writer)
    : m_video(video), m_path(writer ? std::move(path) : std::string()), m_keys(keys), m_writer(writer) {
  // Opening with "wb" empties the file, so each run starts a fresh stream file. Without a writer
  // the path was cleared above, so no file is touched.
  if (!m_path.empty()) {
    if (FILE* f = std::fopen(m_path.c_str(), "wb")) std::fclose(f);
  }
}

void MediaSink::Feed(int conn, const std::uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<std::uint8_t>& buffer = m_pending[conn];
  buffer.insert(buffer.end(), data, data + size);
  std::size_t at = 0;
  while (buffer.size() - at >= kHead) {
    const std::uint32_t counted = GetLe(buffer.data() + at, 4);
    // A count below 48, or a payload over 32 MiB, discards this connection's whole buffer. Bytes
    // fed later are then read as if a new head starts there.
    if (counted < kHead - 4 || counted - (kHead - 4) > kMaxPayload) {
      ++m_stats.badStreams;
      buffer.clear();
      return;
    }
    const std::size_t payload = counted - (kHead - 4);
    // An incomplete packet stays in the buffer from `at` on and is finished by the next Feed on
    // the same connection.
    if (buffer.size() - at < kHead + payload) break;
    ++m_stats.packets;
    OnPacket(buffer[at + 44], buffer.data() + at + kHead, payload);
    at += kHead + payload;
  }
  // Every packet consumed in this call is removed with one erase, not one erase per packet.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

// Drops only the partial packet left on that connection; the counters and the key stay.
void MediaSink::Close(int conn) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending.erase(conn);
}

void MediaSink::OnPacket(std::uint8_t frameType, const std::uint8_t* payload, std::size_t size) {
  if (frameType == kAesKey) {
    // Payload layout: two 2-byte little-endian lengths a and b, then a encrypted IV bytes and b
    // encrypted key bytes, both decrypted with the unit's keys.
    if (size < 4 || !m_keys) return;
    const std::size_t a = GetLe(payload, 2);
    const std::size_t b = GetLe(payload + 2, 2);
    if (4 + a + b > size) return;
    const std::vector<std::uint8_t> iv = m_keys->Decrypt(payload + 4, a);
    const std::vector<std::uint8_t> key = m_keys->Decrypt(payload + 4 + a, b);
    // A bad key packet leaves the earlier key and IV in use.
    if (iv.size() != 16 || key.empty()) return;
    m_iv.assign(iv.begin(), iv.end());
    m_key.assign(key.begin(), key.end());
    ++m_stats.keyPackets;
    return;
  }
  if (frameType == kPlain) {
    Write(payload, size);
    return;
  }
  if (frameType == (m_video ? kAesVideo : kAesAudio)) {
    ++m_stats.encryptedFrames;
    std::vector<std::uint8_t> plain;
    // Frames that arrive before any key packet, or that fail to decrypt, are counted but not
    // written.
    if (m_key.empty() || !AesCbcDecrypt(m_key, m_iv, payload, size, &plain)) {
      ++m_stats.undecryptable;
      return;
    }
    Write(plain.data(), plain.size());
  }
}

void MediaSink::Write(const std::uint8_t* data, std::size_t size) {
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // Gaps are wall-clock times between written frames, so a slow receiving thread makes them longer
  // (see longestReadWorkMs).
  if (m_stats.frames != 0) m_stats.largestGapMs = std::max(m_stats.largestGapMs, now - m_stats.lastFrameMs);
  if (m_stats.frames == 0) m_stats.firstFrameMs = now;
  m_stats.lastFrameMs = now;
  ++m_stats.frames;
  m_stats.bytes += static_cast<long long>(size);
  if (static_cast<long long>(size) > m_stats.largestFrame) m_stats.largestFrame = static_cast<long long>(size);
  if (!m_path.empty()) m_writer->Append(m_path, data, size);
}

void MediaSink::NoteReadWork(long long ms) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stats.longestReadWorkMs = std::max(m_stats.longestReadWorkMs, ms);
}

SinkStats MediaSink::Stats() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stats;
}

std::string MediaSink::Json() const {
  const SinkStats s = Stats();
  return "{\"packets\":" + std::to_string(s.packets) + ",\"frames\":" + std::to_string(s.frames) +
         ",\"bytes\":" + std::to_string(s.bytes) + ",\"keyPackets\":" + std::to_string(s.keyPackets) +
         ",\"encryptedFrames\":" + std::to_string(s.encryptedFrames) +
         ",\"undecryptable\":" + std::to_string(s.undecryptable) + ",\"badStreams\":" + std::to_string(s.badStreams) +
         ",\"largestFrame\":" + std::to_string(s.largestFrame) + ",\"firstFrameMs\":" + std::to_string(s.firstFrameMs) +
         ",\"lastFrameMs\":" + std::to_string(s.lastFrameMs) +
         ",\"largestGapMs\":" + std::to_string(s.largestGapMs) +
         ",\"longestReadWorkMs\":" + std::to_string(s.longestReadWorkMs) + "}";
}

}  // namespace quorvex::basesim
