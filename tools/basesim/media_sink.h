// What the unit does with the PC's video or audio connection: reads the
// 52-byte media heads, puts chunked frames back together, takes the AES keys
// from key packets, decrypts encrypted frames and hands the elementary
// stream (.h264 or .mp3) to the file writer for the output folder.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/basesim/file_writer.h"
#include "tools/basesim/unit_keys.h"

namespace quorvex::basesim {

struct SinkStats {
  long long packets = 0;          // heads read
  long long frames = 0;           // media frames written
  long long bytes = 0;            // bytes written to the stream file
  long long keyPackets = 0;
  long long encryptedFrames = 0;
  long long undecryptable = 0;    // encrypted before any key, or bad padding
  long long badStreams = 0;       // connections given up on (impossible length)
  long long largestFrame = 0;
  long long firstFrameMs = 0;     // wall clock (ms since 1970) of the first and last frame
  long long lastFrameMs = 0;
  long long largestGapMs = 0;     // longest wait between two frames
  // Longest the receiving thread spent on one read's bytes: frames that
  // came meanwhile are counted late, whatever the PC did.
  long long longestReadWorkMs = 0;
};

class MediaSink {
 public:
  // `path` empty or no writer: nothing is written, only counted. The file is
  // emptied here; frames reach it through `writer`.
  MediaSink(bool video, std::string path, const UnitKeys* keys, FileWriter* writer);
  // Bytes as they arrived on connection `conn`.
  void Feed(int conn, const std::uint8_t* data, std::size_t size);
  void Close(int conn);
  void NoteReadWork(long long ms);
  SinkStats Stats() const;
  std::string Json() const;

 private:
  void OnPacket(std::uint8_t frameType, const std::uint8_t* payload, std::size_t size);
  void Write(const std::uint8_t* data, std::size_t size);

  const bool m_video;
  const std::string m_path;
  const UnitKeys* m_keys;
  FileWriter* const m_writer;
  mutable std::mutex m_lock;
  std::map<int, std::vector<std::uint8_t>> m_pending;  // per connection
  std::string m_key, m_iv;
  SinkStats m_stats;
};

}  // namespace quorvex::basesim
