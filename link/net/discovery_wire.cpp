/*
 * Builds and parses the clear bytes of the discovery and password-check datagrams, with every
 * multi-byte field little-endian. SerializeDiscoveryHead is shared by the search request and the
 * password datagram, and ParseDiscoveryHead by the announcement and reply parsers.
 * ParseAnnouncement checks every length byte against the received size before it copies anything
 * into the zeroed record.
 */
#include "link/net/discovery_wire.h"

#include <algorithm>
#include <cstring>

#include "core/le_bytes.h"
#include "core/text.h"
#include "quorvex/build_settings.h"

namespace quorvex {
namespace {

// Written at bytes 0..3 of every head; ParseDiscoveryHead never compares it.
constexpr std::uint8_t kMagic[4] = {'1', 'T', 'C', 'D'};

// Length bytes are read as signed, so 0x80 comes out as -128 and is rejected as kNegativeLength;
// every accepted length is therefore 0..127.
int SignedByte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// One size byte, then the bytes, with no terminator. BuildPasswordDatagram keeps each string at
// 254 or fewer, so the size byte never wraps.
void AppendString(std::vector<std::uint8_t>* out, const std::string& s) {
  out->push_back(static_cast<std::uint8_t>(s.size()));
  out->insert(out->end(), s.begin(), s.end());
}

}  // namespace

// Bytes 12..15 are always zero; `out` must hold 20 bytes.
void SerializeDiscoveryHead(const DiscoveryDatagramHead& head, std::uint8_t out[kDiscoveryHeadSize]) {
  std::memcpy(out, kMagic, sizeof kMagic);
  PutLe16(out + 4, head.command);
  PutLe16(out + 6, head.clientKind);
  PutLe32(out + 8, head.pcAddress);
  PutLe32(out + 12, 0);
  PutLe32(out + 16, head.payloadLength);
}

// Only the four fields are read; bytes 0..3 and 12..15 are ignored.
bool ParseDiscoveryHead(const std::uint8_t* data, std::size_t size, DiscoveryDatagramHead* head) {
  if (size < kDiscoveryHeadSize) return false;
  head->command = GetLe16(data + 4);
  head->clientKind = GetLe16(data + 6);
  head->pcAddress = GetLe32(data + 8);
  head->payloadLength = GetLe32(data + 16);
  return true;
}

// A payload length of 4 covers bytes 20..23, giving 20 + 4 = 24 bytes; the PC address stays zero.
std::vector<std::uint8_t> BuildSearchRequest(std::uint16_t clientKind) {
  std::vector<std::uint8_t> out(kSearchRequestSize);
  DiscoveryDatagramHead head;
  head.command = DISCOVERY_CMD_SEARCH;
  head.clientKind = clientKind;
  head.payloadLength = 4;
  SerializeDiscoveryHead(head, out.data());
  out[20] = 3;
  out[21] = 'l';
  out[22] = 'm';
  out[23] = 'x';
  return out;
}

// Example: password "abc" and no admin password gives one string, a payload of 4 and a 24-byte
// datagram. An oversized string returns false before `out` is touched.
bool BuildPasswordDatagram(std::uint16_t clientKind, std::uint32_t pcAddress, const std::string& password,
                           const std::string& adminPassword, const std::string& serial,
                           std::vector<std::uint8_t>* out) {
  std::vector<std::string> strings;
  if (adminPassword.empty()) {
    strings.push_back(password);
  } else {
    strings.push_back(settings::DEFAULT_DEVICE_PASSWORD);
    strings.push_back(adminPassword);
    if (!serial.empty()) strings.push_back(serial);
  }
  std::size_t payload = 0;
  for (const auto& s : strings) {
    if (s.size() > kMaxPasswordString) return false;
    // Each string costs its size plus one length byte; at most three strings of 254, so the cast
    // below cannot overflow.
    payload += s.size() + 1;
  }
  DiscoveryDatagramHead head;
  head.command = DISCOVERY_CMD_PASSWORD;
  head.clientKind = clientKind;
  // The head carries the address with its first octet most significant
  // (network order in memory on the x86 targets).
  head.pcAddress = ByteSwap32(pcAddress);
  head.payloadLength = static_cast<std::uint32_t>(payload);
  out->assign(kDiscoveryHeadSize, 0);
  SerializeDiscoveryHead(head, out->data());
  for (const auto& s : strings) AppendString(out, s);
  return true;
}

const char* AnnouncementStatusText(AnnouncementStatus status) {
  switch (status) {
    case AnnouncementStatus::kOk: return "ok";
    case AnnouncementStatus::kNotAnnouncement: return "not an announcement";
    case AnnouncementStatus::kTooShort: return "Insert Device Info size less than 28";
    case AnnouncementStatus::kTotalLengthMismatch: return "total len mismatch";
    case AnnouncementStatus::kLengthMismatch: return "len mismatch";
    case AnnouncementStatus::kNegativeLength: return "negative length byte";
    case AnnouncementStatus::kTextPastEnd: return "texts past the datagram";
    case AnnouncementStatus::kIdentityPastEnd: return "device id past the datagram";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

AnnouncementStatus ParseAnnouncement(const std::uint8_t* data, std::size_t size, DeviceInfo* info) {
  DiscoveryDatagramHead head;
  if (!ParseDiscoveryHead(data, size, &head)) return AnnouncementStatus::kTooShort;
  if (head.command != DISCOVERY_CMD_DEVICE_INFO && head.command != DISCOVERY_CMD_DEVICE_UPDATE)
    return AnnouncementStatus::kNotAnnouncement;
  // Bytes 20..27 must exist: three length bytes, the flag at 22 and the capabilities at 24..27.
  if (size < kAnnouncementFixedSize) return AnnouncementStatus::kTooShort;
  const int l1 = SignedByte(data[20]);
  const int l2 = SignedByte(data[21]);
  const int l3 = SignedByte(data[23]);
  if (l1 < 0 || l2 < 0 || l3 < 0) return AnnouncementStatus::kNegativeLength;
  const std::size_t texts = static_cast<std::size_t>(l1 + l2 + l3);
  const bool isUpdate = head.command == DISCOVERY_CMD_DEVICE_UPDATE;
  if (!isUpdate) {
    // Example for 514: lengths 5, 3 and 0 need a payload length of 16 and exactly 36 received
    // bytes.
    if (head.payloadLength != texts + 8) return AnnouncementStatus::kTotalLengthMismatch;
    if (size != static_cast<std::size_t>(head.payloadLength) + kDiscoveryHeadSize)
      return AnnouncementStatus::kLengthMismatch;
  } else if (kAnnouncementFixedSize + texts > size) {
    return AnnouncementStatus::kTextPastEnd;
  }

  // Zeroing first gives each copied text its terminator and leaves the address zero.
  std::memset(info, 0, sizeof *info);
  info->dwCapabilities = GetLe32(data + 24);
  info->bPasswordRequired = SignedByte(data[22]);
  // Each text is at most 127 bytes and every field holds 255.
  const std::uint8_t* p = data + kAnnouncementFixedSize;
  std::memcpy(info->szRoomName, p, static_cast<std::size_t>(l1));
  p += l1;
  std::memcpy(info->szAnnounceText2, p, static_cast<std::size_t>(l2));
  p += l2;
  std::memcpy(info->szAnnounceText3, p, static_cast<std::size_t>(l3));

  // The identity exists only when the payload length goes past texts + 8; its length byte follows
  // the texts. On an error return the texts already copied stay in the record.
  if (isUpdate && texts + 8 < head.payloadLength) {
    const std::size_t at = kAnnouncementFixedSize + texts;
    if (at >= size) return AnnouncementStatus::kIdentityPastEnd;
    const int l4 = SignedByte(data[at]);
    if (l4 < 0) return AnnouncementStatus::kNegativeLength;
    if (at + 1 + static_cast<std::size_t>(l4) > size) return AnnouncementStatus::kIdentityPastEnd;
    // Keeps one byte for the terminator: an identity of 100 bytes is cut to 63.
    const std::size_t keep = std::min(static_cast<std::size_t>(l4), sizeof info->szDeviceId - 1);
    std::memcpy(info->szDeviceId, data + at + 1, keep);
  }
  return AnnouncementStatus::kOk;
}

PasswordReply ParsePasswordReply(const std::uint8_t* data, std::size_t size) {
  DiscoveryDatagramHead head;
  if (size < kPasswordReplySize || !ParseDiscoveryHead(data, size, &head) ||
      head.command != DISCOVERY_CMD_PASSWORD_REPLY)
    return PasswordReply::kNotReply;
  // A 515 longer than 21 bytes refuses even when byte 20 is 1.
  return (size == kPasswordReplySize && data[20] == 1) ? PasswordReply::kAccepted : PasswordReply::kRefused;
}

}  // namespace quorvex
