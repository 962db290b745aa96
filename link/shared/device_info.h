// The record of one base unit, built by discovery and passed by value between
// threads and components. Texts are zero-terminated within their width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvex {

struct DeviceInfo {
  std::uint32_t dwCapabilities;    // capability bits of the announcement
  std::int32_t bPasswordRequired;  // password flag of the announcement
  char szIpAddress[24];            // sender of the announcement, dotted text
  char szRoomName[256];            // UTF-8
  char szAnnounceText2[256];
  char szAnnounceText3[256];
  char szPassword[256];       // what the PC sends
  char szAdminPassword[256];  // second credential
  std::int32_t bVersionNoticeShown;
  std::int32_t bAutoConnect;
  std::int32_t nDongleVid;
  std::int32_t nDonglePid;
  char szDongleSerial[256];  // third credential
  char szDeviceId[64];       // identity a 516 announcement carries
};

// Other components copy this record whole and rely on its size; it is the
// same in 32- and 64-bit builds.
static_assert(sizeof(DeviceInfo) == 1648, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, szIpAddress) == 8, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, szRoomName) == 32, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, szPassword) == 800, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, bVersionNoticeShown) == 1312, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, szDongleSerial) == 1328, "DeviceInfo layout");
static_assert(offsetof(DeviceInfo, szDeviceId) == 1584, "DeviceInfo layout");

}  // namespace quorvex
