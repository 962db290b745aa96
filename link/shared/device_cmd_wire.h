// The 40-byte command record that travels between the PC, the base unit and
// the transmitter dongle, and its framing on the TCP command link: the first
// 20 bytes as a head, then up to 20 extra bytes, each part scrambled on its own
// from key index 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex {

inline constexpr std::size_t kCmdRecordSize = 40;
inline constexpr std::size_t kCmdHeadSize = 20;
inline constexpr std::size_t kCmdPayloadSize = 32;
inline constexpr std::size_t kCmdMaxExtra = kCmdRecordSize - kCmdHeadSize;
inline constexpr std::size_t kCmdHeadPayload = kCmdHeadSize - 8;  // payload bytes inside the head
static_assert(kCmdHeadSize + kCmdMaxExtra == kCmdRecordSize, "record = head + extra");
static_assert(8 + kCmdPayloadSize == kCmdRecordSize, "record = 8 bytes + payload");

// Packet kinds (byte 2).
enum CmdKind : std::uint8_t {
  CMD_KIND_REQUEST = 1,   // PC command to the base unit
  CMD_KIND_REPLY = 2,     // base unit's reply to kind 1
  CMD_KIND_QUERY = 3,     // PC query to the dongle; also the base unit's queries and events
  CMD_KIND_ANSWER = 4,    // dongle's reply to kind 3; the PC's answer to a base-unit query
  CMD_KIND_TCR_REQUEST = 5,  // base unit's request to the PC
  CMD_KIND_ACK = 6,          // the PC's acknowledgement of a request
};

// PC to base unit (kind 1).
enum PcToTcrCode : std::uint8_t {
  CMD_PC2TCR_REQUEST_SHARE = 0,
  CMD_PC2TCR_REQUEST_SPLIT_SHARE = 1,
  CMD_PC2TCR_STOP_SHARE = 2,
  CMD_PC2TCR_GET_SHARE_STATUS = 3,
  CMD_PC2TCR_SET_TOUCH_ENABLE = 4,
  CMD_PC2TCR_SET_DISPLAY_SIZE = 5,
  CMD_PC2TCR_GET_VERSION = 6,
  CMD_PC2TCR_SET_NAME = 7,
  CMD_PC2TCR_GET_TYPE = 8,
  CMD_PC2TCR_GET_IP = 9,
  CMD_PC2TCR_SET_PEER_SCOPE_LOCK = 13,
  CMD_PC2TCR_SET_HDMI_INPUT = 14,
  CMD_PC2TCR_SET_REMOTE_CONTROL_LOCK = 15,
  CMD_PC2TCR_CHECK_PC_VERSION = 16,
  CMD_PC2TCR_CHECK_TCD_VERSION = 17,
  CMD_PC2TCR_SET_CURSOR_MODE = 20,
  CMD_PC2TCR_SET_UDP_PORT = 21,
  CMD_PC2TCR_GET_HOST_NAME = 22,
  CMD_PC2TCR_GET_ENCRYPT_INFO = 23,
  CMD_PC2TCR_READ_RSA_KEY = 24,
  CMD_PC2TCR_VERIFY_PASSWORD = 25,
  CMD_PC2TCR_SET_LAUNCHER = 26,
  CMD_PC2TCR_GET_INFO = 27,
  CMD_PC2TCR_GET_REMOTE_CONTROL_STATUS = 28,
  CMD_PC2TCR_SET_HDMI_DONGLE_STATE = 41,
  CMD_PC2TCR_VALUE_43 = 43,
  CMD_PC2TCR_SET_PAUSE = 45,
  CMD_PC2TCR_SELECT_VIDEO_SOURCE = 46,
  CMD_PC2TCR_SWITCH_USB_HUB = 47,
  CMD_PC2TCR_SWITCH_CAMERA = 53,
  CMD_PC2TCR_SWITCH_MIC = 56,
};

// PC to dongle (kind 3).
enum PcToTcdCode : std::uint8_t {
  CMD_PC2TCD_GET_NETWORK = 1,
  CMD_PC2TCD_GET_REMOTE_REQUEST = 2,
  CMD_PC2TCD_GET_STATUS = 3,
  CMD_PC2TCD_LINK_UP = 18,
  CMD_PC2TCD_SET_LAUNCHER = 23,
  CMD_PC2TCD_GET_FEATURE = 28,
};

// Base unit to PC requests (kind 5).
enum TcrToPcRequest : std::uint8_t {
  REQ_TCR2PC_SET_HDMI_INPUT = 0,
  REQ_TCR2PC_SET_PEER_SCOPE_LOCK = 1,
  REQ_TCR2PC_PAGE_KEY = 2,
  REQ_TCR2PC_STOP_SHARE = 3,
  REQ_TCR2PC_SET_STREAM = 4,
  REQ_TCR2PC_FLAG_5 = 5,
  REQ_TCR2PC_PREVIEW_OFF = 6,
  REQ_TCR2PC_PREVIEW_ON = 7,
  REQ_TCR2PC_DISCONNECT = 8,
  REQ_TCR2PC_SPLIT_SCREEN = 10,
  REQ_TCR2PC_MODERATOR_LOCK = 11,
  REQ_TCR2PC_SHARE_BUTTON = 12,
  REQ_TCR2PC_SPEAKER_VOLUME = 16,
  REQ_TCR2PC_MIC_VALUE = 17,
  REQ_TCR2PC_VIDEO_SOURCE = 18,
  REQ_TCR2PC_CONNECTION_TYPE = 19,
  REQ_TCR2PC_SET_OVERLAYS = 22,
  REQ_TCR2PC_UPDATE_OVERLAY = 23,
  REQ_TCR2PC_TOOLBAR_VALUE_A = 24,
  REQ_TCR2PC_TOOLBAR_VALUE_B = 25,
  REQ_TCR2PC_USB_HUB = 26,
};

// Base unit to PC queries and events (kind 3).
enum TcrToPcQuery : std::uint8_t {
  QRY_TCR2PC_RATE_REPORT = 0,
  QRY_TCR2PC_GET_PROTOCOL = 3,
  QRY_TCR2PC_PING_8 = 8,
  QRY_TCR2PC_PING_11 = 11,
  QRY_TCR2PC_SHARE_EVENT = 12,
  QRY_TCR2PC_GET_ONE = 14,
  QRY_TCR2PC_GET_CLIENT_KIND = 15,
  QRY_TCR2PC_GET_PC_VERSION = 16,
  QRY_TCR2PC_TCD_VALUE = 21,
  QRY_TCR2PC_GET_SERIAL = 24,
  QRY_TCR2PC_AUDIO_OUTPUT = 27,
  QRY_TCR2PC_CAMERA_RESOLUTION = 31,
  QRY_TCR2PC_EVENT_32 = 32,
  QRY_TCR2PC_PLUGIN_STATE = 33,
  QRY_TCR2PC_MIC_PARAMS = 34,
};

// The record in memory, field by field.
struct DeviceCmdRecord {
  std::uint8_t sender = 0;     // 0: sender's address byte (kind 1) or 0
  std::uint8_t flag = 1;       // 1: 1 in commands, 0 in the PC's answers
  std::uint8_t kind = 0;       // 2
  std::uint8_t code = 0;       // 3: command code, or the result in replies (1 = done)
  std::uint16_t extra = 0;     // 4..5: bytes after the 20-byte head on the TCP link
  std::uint8_t target = 0;     // 6: in replies, the address byte of the packet answered
  std::uint8_t answered = 0;   // 7: in replies, the code of the packet answered
  std::array<std::uint8_t, kCmdPayloadSize> payload{};  // 8..39
};

using CmdBytes = std::array<std::uint8_t, kCmdRecordSize>;

CmdBytes SerializeCmdRecord(const DeviceCmdRecord& record);
DeviceCmdRecord ParseCmdRecord(const CmdBytes& bytes);

// A PC command: kind 1 carries `localSegment` in byte 0, other kinds 0.
// Payloads are cut to 32 bytes; codes 7 and 25 announce the bytes beyond the
// first 12 as extra bytes.
DeviceCmdRecord BuildCommand(std::uint8_t code, std::uint8_t kind, std::uint8_t localSegment, const void* payload,
                             std::size_t length);

// The bytes a record takes on the TCP link, scrambled: the head, then its extra
// bytes (at most 20; more are never sent).
std::vector<std::uint8_t> EncodeLinkPacket(const DeviceCmdRecord& record);

// Reads the kind and the extra length from a still scrambled head.
void PeekLinkHead(const std::uint8_t scrambledHead[kCmdHeadSize], std::uint8_t* kind, std::uint16_t* extra);

// Descrambles a received head and its extra bytes (extra.size() <= 20) into a
// record.
DeviceCmdRecord DecodeLinkPacket(const std::uint8_t scrambledHead[kCmdHeadSize], const std::vector<std::uint8_t>& extra);

// The PC's answer (kind 4) or acknowledgement (kind 6) to `answered`: its
// address byte, result 1, the answered packet's address byte and code, then the
// 32-byte body. An answer carries the body's text beyond 12 bytes as extra
// bytes; an acknowledgement never has any.
DeviceCmdRecord BuildAnswer(const DeviceCmdRecord& answered, std::uint8_t localSegment, std::uint8_t kind,
                            const std::array<std::uint8_t, kCmdPayloadSize>& body);

}  // namespace quorvex
