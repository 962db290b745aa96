// The discovery and password-check datagrams: a 20-byte head ("1TCD", command,
// client kind, the PC's address, zero, payload length; little-endian) and a
// payload. These functions work on clear bytes; every datagram is scrambled as
// a whole with ScrambleWithMakerKey before it is sent and after it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/shared/device_info.h"

namespace quorvex {

inline constexpr std::uint16_t DISCOVERY_CMD_SEARCH = 1;
inline constexpr std::uint16_t DISCOVERY_CMD_PASSWORD = 4;
inline constexpr std::uint16_t DISCOVERY_CMD_DEVICE_INFO = 514;
inline constexpr std::uint16_t DISCOVERY_CMD_PASSWORD_REPLY = 515;
inline constexpr std::uint16_t DISCOVERY_CMD_DEVICE_UPDATE = 516;

inline constexpr std::uint16_t kClientKindWithDongle = 8;
inline constexpr std::uint16_t kClientKindNoDongle = 20;

inline constexpr std::uint16_t kDiscoveryBroadcastPort = 8889;
inline constexpr std::uint16_t kDiscoveryMulticastPort = 8887;
inline constexpr std::uint16_t kPasswordCheckPort = 6777;

inline constexpr std::size_t kDiscoveryHeadSize = 20;
inline constexpr std::size_t kSearchRequestSize = 24;
inline constexpr std::size_t kAnnouncementFixedSize = 28;  // head + four length/flag bytes + capabilities
inline constexpr std::size_t kPasswordReplySize = 21;
inline constexpr std::size_t kMaxPasswordString = 254;
// Receive buffer of every discovery socket; longer datagrams are cut.
inline constexpr std::size_t kDiscoveryReceiveBuffer = 2047;

struct DiscoveryDatagramHead {
  std::uint16_t command = 0;
  std::uint16_t clientKind = 0;
  std::uint32_t pcAddress = 0;  // first octet in the most significant byte
  std::uint32_t payloadLength = 0;
};
static_assert(kDiscoveryHeadSize == 4 + 2 + 2 + 4 + 4 + 4, "head layout");

void SerializeDiscoveryHead(const DiscoveryDatagramHead& head, std::uint8_t out[kDiscoveryHeadSize]);
// False when fewer than 20 bytes are given. The magic is not checked.
bool ParseDiscoveryHead(const std::uint8_t* data, std::size_t size, DiscoveryDatagramHead* head);

// The 24-byte search request, clear.
std::vector<std::uint8_t> BuildSearchRequest(std::uint16_t clientKind);

// The password datagram, clear. `pcAddress` is in network byte order (the
// local address chosen for the route). An empty admin password sends the
// password alone; otherwise the default device password, the admin password
// and, when given, the serial. False (nothing built) when a string is longer
// than 254 characters.
bool BuildPasswordDatagram(std::uint16_t clientKind, std::uint32_t pcAddress, const std::string& password,
                           const std::string& adminPassword, const std::string& serial,
                           std::vector<std::uint8_t>* out);

enum class AnnouncementStatus {
  kOk,
  kNotAnnouncement,      // command is neither 514 nor 516
  kTooShort,             // fewer than 28 bytes
  kTotalLengthMismatch,  // 514: payload length field != L1+L2+L3+8
  kLengthMismatch,       // 514: datagram length != payload length + 20
  kNegativeLength,       // a length byte below zero
  kTextPastEnd,          // 516: the texts run past the received bytes
  kIdentityPastEnd,      // 516: the identity runs past the received bytes
};
const char* AnnouncementStatusText(AnnouncementStatus status);

// Parses a clear 514 or 516 datagram of `size` received bytes into a zeroed
// record (all fields but the address). An identity longer than the record's
// field is cut to 63 bytes.
AnnouncementStatus ParseAnnouncement(const std::uint8_t* data, std::size_t size, DeviceInfo* info);

enum class PasswordReply { kNotReply, kAccepted, kRefused };
// A clear datagram: 515 of exactly 21 bytes with byte 20 equal to 1 accepts;
// any other 515 of 21 bytes or more refuses.
PasswordReply ParsePasswordReply(const std::uint8_t* data, std::size_t size);

}  // namespace quorvex
