/*
 * Converts command records between their field form and the 40-byte wire image, and frames them
 * for the TCP command link. SerializeCmdRecord and ParseCmdRecord mirror each other byte for byte,
 * storing the 16-bit extra length low byte first. BuildCommand and BuildAnswer fill records, and
 * EncodeLinkPacket turns one into the 20-byte head plus its extra bytes. A receiver calls
 * PeekLinkHead on the head to learn how many extra bytes to read, then passes both parts to
 * DecodeLinkPacket. ScrambleWithMakerKey is used in both directions, once on the head and once on
 * the extra part.
 */
#include "link/shared/device_cmd_wire.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace quorvex {

CmdBytes SerializeCmdRecord(const DeviceCmdRecord& r) {
  CmdBytes b{};
  b[0] = r.sender;
  b[1] = r.flag;
  b[2] = r.kind;
  b[3] = r.code;
  b[4] = static_cast<std::uint8_t>(r.extra & 0xFF);
  b[5] = static_cast<std::uint8_t>(r.extra >> 8);
  b[6] = r.target;
  b[7] = r.answered;
  // The payload fills bytes 8..39, so its first 12 bytes fall inside the 20-byte head.
  std::copy(r.payload.begin(), r.payload.end(), b.begin() + 8);
  return b;
}

DeviceCmdRecord ParseCmdRecord(const CmdBytes& b) {
  DeviceCmdRecord r;
  r.sender = b[0];
  r.flag = b[1];
  r.kind = b[2];
  r.code = b[3];
  r.extra = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
  r.target = b[6];
  r.answered = b[7];
  std::copy(b.begin() + 8, b.end(), r.payload.begin());
  return r;
}

DeviceCmdRecord BuildCommand(std::uint8_t code, std::uint8_t kind, std::uint8_t localSegment, const void* payload,
                             std::size_t length) {
  DeviceCmdRecord r;
  r.sender = kind == CMD_KIND_REQUEST ? localSegment : 0;
  r.flag = 1;
  r.kind = kind;
  r.code = code;
  // A null payload sends nothing, and longer payloads are cut to 32 bytes. Example: a 30-byte name
  // under code 7 gives extra 18, so the link packet is 38 bytes.
  const std::size_t used = payload ? std::min(length, kCmdPayloadSize) : 0;
  if (used) std::memcpy(r.payload.data(), payload, used);
  if ((code == CMD_PC2TCR_SET_NAME || code == CMD_PC2TCR_VERIFY_PASSWORD) && used > kCmdHeadPayload)
    r.extra = static_cast<std::uint16_t>(used - kCmdHeadPayload);
  return r;
}

std::vector<std::uint8_t> EncodeLinkPacket(const DeviceCmdRecord& record) {
  const CmdBytes bytes = SerializeCmdRecord(record);
  const std::size_t extra = std::min<std::size_t>(record.extra, kCmdMaxExtra);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kCmdHeadSize + extra));
  // The head and the extra part are scrambled in separate calls, so each starts from the key's
  // beginning.
  ScrambleWithMakerKey(out.data(), kCmdHeadSize);
  ScrambleWithMakerKey(out.data() + kCmdHeadSize, extra);
  return out;
}

void PeekLinkHead(const std::uint8_t scrambledHead[kCmdHeadSize], std::uint8_t* kind, std::uint16_t* extra) {
  std::uint8_t clear[kCmdHeadSize];
  std::memcpy(clear, scrambledHead, kCmdHeadSize);
  // Works on a copy, so the caller's head stays scrambled for DecodeLinkPacket.
  ScrambleWithMakerKey(clear, kCmdHeadSize);
  *kind = clear[2];
  *extra = static_cast<std::uint16_t>(clear[4] | (clear[5] << 8));
}

DeviceCmdRecord DecodeLinkPacket(const std::uint8_t scrambledHead[kCmdHeadSize], const std::vector<std::uint8_t>& extra) {
  CmdBytes bytes{};
  std::memcpy(bytes.data(), scrambledHead, kCmdHeadSize);
  ScrambleWithMakerKey(bytes.data(), kCmdHeadSize);
  const std::size_t n = std::min(extra.size(), kCmdMaxExtra);
  std::copy(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin() + kCmdHeadSize);
  ScrambleWithMakerKey(bytes.data() + kCmdHeadSize, n);
  return ParseCmdRecord(bytes);
}

DeviceCmdRecord BuildAnswer(const DeviceCmdRecord& answered, std::uint8_t localSegment, std::uint8_t kind,
                            const std::array<std::uint8_t, kCmdPayloadSize>& body) {
  DeviceCmdRecord r;
  r.sender = localSegment;
  r.flag = 0;
  r.kind = kind;
  r.code = 1;
  r.target = answered.sender;
  r.answered = answered.code;
  r.payload = body;
  if (kind == CMD_KIND_ANSWER) {
    // The text ends at the first zero. A body with no zero counts all 32 bytes, which gives extra
    // 20.
    const auto* end = std::find(body.begin(), body.end(), 0);
    const auto textLength = static_cast<std::size_t>(end - body.begin());
    if (textLength > kCmdHeadPayload) r.extra = static_cast<std::uint16_t>(textLength - kCmdHeadPayload);
  }
  // Nothing beyond the sent bytes may linger in the record.
  std::fill(r.payload.begin() + static_cast<std::ptrdiff_t>(kCmdHeadPayload + r.extra), r.payload.end(), 0);
  return r;
}

}  // namespace quorvex
