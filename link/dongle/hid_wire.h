// The transmitter dongle's HID reports: 2048-byte output reports, each opened
// by a 12-byte report head, carrying either one command or a data package cut
// into 2036-byte pieces; and the 64-byte result report read after each
// transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/shared/device_cmd_wire.h"

namespace quorvex {

inline constexpr std::size_t kHidOutputReportSize = 2048;
inline constexpr std::size_t kHidResultReportSize = 64;
inline constexpr std::size_t kHidReportHeadSize = 12;
inline constexpr std::size_t kHidPackageHeadSize = 28;
inline constexpr std::size_t kHidPiecePerReport = kHidOutputReportSize - kHidReportHeadSize;
inline constexpr std::uint64_t kHidMaxTransfer = 2097152;  // package plus its report heads
inline constexpr std::size_t kHidPackageBufferSize = 2098176;
inline constexpr std::uint8_t kHidReportId = 0x01;
inline constexpr std::uint8_t kHidCommandFill = 0xF6;
inline constexpr int kHidWriteSlots = 8;
static_assert(kHidPiecePerReport == 2036, "piece size");
static_assert(kHidReportHeadSize + kHidPackageHeadSize == 40, "command report head bytes");
static_assert(kHidMaxTransfer / kHidOutputReportSize * kHidOutputReportSize <= kHidPackageBufferSize,
              "the report buffer holds the largest transfer");

// HID commands and data types share one number space (the package head's type).
enum HidDataType : std::uint32_t {
  HID_DATA_TYPE_PACKET = 0,
  HID_DATA_TYPE_STATUS = 1,
  HID_DATA_TYPE_CLEAR_BUF = 2,
  HID_DATA_TYPE_CONTROL = 3,
  HID_DATA_TYPE_COMMAND = 4,
  HID_DATA_TYPE_VIDEO = 5,
  HID_DATA_TYPE_AUDIO = 6,
  HID_DATA_TYPE_CURSOR = 10,
  HID_DATA_TYPE_PREVIEW = 12,
  HID_DATA_TYPE_VIDEO_CONT = 13,
};

// The error byte (result report byte 2). The PC writes its own codes into it.
enum HidErrorCode : std::uint8_t {
  HID_ERROR_NONE = 0,
  HID_ERROR_PACKAGE_TOO_LARGE = 3,
  HID_ERROR_DONGLE_RESTART = 108,  // from the dongle: answered with an empty control package
  ERROR_CODE_NOT_IN_SENDING = 246,
  HID_ERROR_NO_NETWORK_INFO = 247,
  HID_ERROR_RESPONSE_INVALID = 249,
  ERROR_CODE_NOT_CONNECTED = 250,
  HID_ERROR_TIMEOUT = 251,
  HID_ERROR_NO_MEMORY = 252,
  HID_ERROR_NO_REPORT = 253,
  HID_ERROR_HANDLE_CLOSED = 254,
  HID_ERROR_IO = 255,
};

// SendDataPackage results; any other value is a link-wait failure code.
enum HidSendResult : int {
  HID_SEND_OK = 0,
  HID_SEND_NOTHING = 1,
  HID_SEND_TOO_LARGE = 2,
  HID_SEND_NO_MEMORY = 3,
  HID_SEND_WRITE_FAILED = 5,
};

// Device status values in the result report (the device status list).
enum HidDeviceStatus : int {
  HID_STATUS_NONE = 0,
  HID_STATUS_DONGLE_LINKED = 2,
  HID_STATUS_CONNECTING = 4,
  HID_STATUS_CONNECTED = 5,
  HID_STATUS_STREAMING = 6,
};

// Button bits in result report byte 4.
inline constexpr std::uint32_t kHidButtonShort = 0x02 | 0x04;
inline constexpr std::uint32_t kHidButtonLong = 0x10;

struct HidReportHead {
  std::uint16_t count = 1;  // reports of this transfer
  std::uint16_t index = 1;  // 1-based
};

struct HidDataPackageHead {
  std::uint32_t totalLength = kHidPackageHeadSize;  // data + 28
  std::uint32_t sequence = 0;
  std::uint32_t timeoutMs = 0;
  std::uint32_t type = 0;
};

void SerializeReportHead(const HidReportHead& head, std::uint8_t out[kHidReportHeadSize]);
// False when the id or the "DCT" mark is wrong.
bool ParseReportHead(const std::uint8_t in[kHidReportHeadSize], HidReportHead* head);
void SerializePackageHead(const HidDataPackageHead& head, std::uint8_t out[kHidPackageHeadSize]);
HidDataPackageHead ParsePackageHead(const std::uint8_t in[kHidPackageHeadSize]);

// A whole command report: head 1 of 1, a 28-byte block with the command, 0xF6
// filler.
void BuildCommandReport(std::uint8_t command, std::uint8_t out[kHidOutputReportSize]);

// Framing of a data package of `dataLength` bytes: the report count, and
// whether the package with its report heads fits the 2 MiB limit. Computed in
// 64 bits so that no length wraps around before the check.
std::uint64_t HidReportCount(std::uint64_t dataLength);
bool HidPackageFits(std::uint64_t dataLength);
// The largest data length that fits.
inline constexpr std::uint64_t kHidMaxPackageData = kHidMaxTransfer / kHidOutputReportSize * kHidPiecePerReport -
                                                     kHidPackageHeadSize;
static_assert(kHidMaxPackageData == 2084836, "largest package");

// The time-out written into a package head: out-of-range values become 3000 ms.
std::uint32_t NormaliseHidTimeout(std::uint32_t timeoutMs);

// Link-wait failure code: status * 65536 + error * 256 + 255 (status -1 when a
// handle is closed).
int HidWaitFailureCode(int status, std::uint8_t error);

struct HidResultReport {
  std::uint8_t reportId = 0;
  std::uint8_t result = 0;        // OFFSET_HID_RESULT: 1 accepted
  std::uint8_t error = 0;
  std::uint8_t status = 0;
  std::uint8_t buttons = 0;
  std::uint8_t bufferReady = 0;
  std::uint8_t requestWaiting = 0;
  std::uint8_t responseState = 0;  // 0 not ready, 1 ready, else failed
  std::uint8_t responseValid = 0;
  std::uint8_t previewCode = 0;    // 6 or 7 when a preview request waits
  std::array<std::uint8_t, 3> previewArgs{};  // bytes 13, 14, 15
  std::uint8_t limitReached = 0;
  std::int8_t audioValue = 0;      // byte 17
  CmdBytes response{};             // bytes 24..63
};
inline constexpr std::size_t OFFSET_HID_RESULT = 1;
inline constexpr std::size_t kHidResultErrorOffset = 2;
inline constexpr std::size_t kHidResultResponseOffset = 24;
static_assert(kHidResultResponseOffset + kCmdRecordSize == kHidResultReportSize, "response fills the report");

HidResultReport ParseResultReport(const std::uint8_t in[kHidResultReportSize]);
void SerializeResultReport(const HidResultReport& report, std::uint8_t out[kHidResultReportSize]);

// The transmitter's network block in a network-query response (from byte 8).
struct HidNetworkInfo {
  std::uint8_t family = 0;
  std::array<std::uint8_t, 4> ipv4{};  // most significant octet first
  std::uint8_t byte6 = 0;              // the result for family 6
};
// Valid when the response is a query reply (kind 4) to code 1 with byte 6 = 0
// and byte 7 = 1.
bool ParseNetworkResponse(const CmdBytes& response, HidNetworkInfo* info);

}  // namespace quorvex
