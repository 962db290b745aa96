/*
 * Converts the dongle's HID report layouts to and from bytes, little-endian and at fixed offsets,
 * and does the size arithmetic for cutting a data package into reports. Each Serialize function
 * has a matching Parse: the report head holds the id, the "DCT" mark, the count and the index, and
 * the package head holds the length, sequence, time-out and type.
 */
#include "link/dongle/hid_wire.h"

#include <cstring>

#include "core/le_bytes.h"

namespace quorvex {

void SerializeReportHead(const HidReportHead& head, std::uint8_t out[kHidReportHeadSize]) {
  out[0] = kHidReportId;
  out[1] = 'D';
  out[2] = 'C';
  out[3] = 'T';
  PutLe16(out + 4, head.count);
  PutLe16(out + 6, head.index);
  // The last four head bytes are always zero, and ParseReportHead does not read them.
  PutLe32(out + 8, 0);
}

bool ParseReportHead(const std::uint8_t in[kHidReportHeadSize], HidReportHead* head) {
  if (in[0] != kHidReportId || in[1] != 'D' || in[2] != 'C' || in[3] != 'T') return false;
  head->count = GetLe16(in + 4);
  head->index = GetLe16(in + 6);
  return true;
}

void SerializePackageHead(const HidDataPackageHead& head, std::uint8_t out[kHidPackageHeadSize]) {
  PutLe32(out + 0, head.totalLength);
  PutLe32(out + 4, head.sequence);
  PutLe32(out + 8, head.timeoutMs);
  PutLe32(out + 12, head.type);
  std::memset(out + 16, 0, 12);
}

HidDataPackageHead ParsePackageHead(const std::uint8_t in[kHidPackageHeadSize]) {
  HidDataPackageHead head;
  head.totalLength = GetLe32(in + 0);
  head.sequence = GetLe32(in + 4);
  head.timeoutMs = GetLe32(in + 8);
  head.type = GetLe32(in + 12);
  return head;
}

void BuildCommandReport(std::uint8_t command, std::uint8_t out[kHidOutputReportSize]) {
  // The fill goes first, so every byte after the 40 head bytes stays 0xF6. The package head keeps
  // its defaults: length 28, sequence 0, time-out 0.
  std::memset(out, kHidCommandFill, kHidOutputReportSize);
  SerializeReportHead(HidReportHead{1, 1}, out);
  HidDataPackageHead head;
  head.type = command;
  SerializePackageHead(head, out + kHidReportHeadSize);
}

std::uint64_t HidReportCount(std::uint64_t dataLength) {
  const std::uint64_t package = dataLength + kHidPackageHeadSize;
  // Rounds up. For 5000 data bytes the package is 5028 bytes, and (5028 + 2035) / 2036 = 3
  // reports.
  return (package + kHidPiecePerReport - 1) / kHidPiecePerReport;
}

bool HidPackageFits(std::uint64_t dataLength) {
  if (dataLength > kHidMaxTransfer) return false;  // keeps the sums below far from wrapping
  const std::uint64_t package = dataLength + kHidPackageHeadSize;
  // Each report adds its 12-byte head. At 2084836 data bytes the package is 2084864 bytes, exactly
  // 1024 reports, and 2084864 + 12288 = 2097152, which fits. One byte more needs 1025 reports and
  // no longer fits.
  return package + kHidReportHeadSize * HidReportCount(dataLength) <= kHidMaxTransfer;
}

std::uint32_t NormaliseHidTimeout(std::uint32_t timeoutMs) {
  // For example, 500 becomes 3000, 501 and 9999 are kept, and 0 and 10000 become 3000.
  return (timeoutMs <= 500 || timeoutMs >= 10000) ? 3000 : timeoutMs;
}

int HidWaitFailureCode(int status, std::uint8_t error) {
  // Computed in unsigned arithmetic. Status 5 with error 251 gives 327680 + 64256 + 255 = 392191.
  // Status -1 wraps, so with error 254 the result is -65536 + 65024 + 255 = -257.
  return static_cast<int>(static_cast<std::uint32_t>(status) * 65536u + static_cast<std::uint32_t>(error) * 256u +
                          255u);
}

HidResultReport ParseResultReport(const std::uint8_t in[kHidResultReportSize]) {
  HidResultReport r;
  r.reportId = in[0];
  r.result = in[1];
  r.error = in[2];
  r.status = in[3];
  r.buttons = in[4];
  r.bufferReady = in[5];
  r.requestWaiting = in[6];
  r.responseState = in[7];
  // Bytes 8, 10, 11 and 18 to 23 are not read, and SerializeResultReport writes them as zero.
  r.responseValid = in[9];
  r.previewCode = in[12];
  r.previewArgs = {in[13], in[14], in[15]};
  r.limitReached = in[16];
  r.audioValue = static_cast<std::int8_t>(in[17]);
  std::memcpy(r.response.data(), in + kHidResultResponseOffset, kCmdRecordSize);
  return r;
}

void SerializeResultReport(const HidResultReport& r, std::uint8_t out[kHidResultReportSize]) {
  std::memset(out, 0, kHidResultReportSize);
  out[0] = r.reportId;
  out[1] = r.result;
  out[2] = r.error;
  out[3] = r.status;
  out[4] = r.buttons;
  out[5] = r.bufferReady;
  out[6] = r.requestWaiting;
  out[7] = r.responseState;
  out[9] = r.responseValid;
  out[12] = r.previewCode;
  out[13] = r.previewArgs[0];
  out[14] = r.previewArgs[1];
  out[15] = r.previewArgs[2];
  out[16] = r.limitReached;
  out[17] = static_cast<std::uint8_t>(r.audioValue);
  std::memcpy(out + kHidResultResponseOffset, r.response.data(), kCmdRecordSize);
}

bool ParseNetworkResponse(const CmdBytes& response, HidNetworkInfo* info) {
  // The network block starts at byte 8. Its byte 5 is skipped.
  if (response[2] != CMD_KIND_ANSWER || response[3] != 1 || response[6] != 0 || response[7] != 1) return false;
  const std::uint8_t* block = response.data() + 8;
  info->family = block[0];
  info->ipv4 = {block[1], block[2], block[3], block[4]};
  info->byte6 = block[6];
  return true;
}

}  // namespace quorvex
