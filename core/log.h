// The program's diagnostic log. Lines go over TCP to a log viewer on
// 127.0.0.1:55555, and only when a file "logui" lies beside the program; only
// LOG_CAMERA_FRAME produces lines, every other category is accepted and dropped.
#pragma once

#include <cstdint>

namespace quorvex {

enum LogCategory : std::int32_t {
  LOG_GENERAL = 0,
  LOG_NETWORK = 1,
  LOG_HID = 2,
  LOG_DEVICE_STATUS = 3,
  LOG_DEVICE_CMD = 4,
  LOG_SCREEN = 5,
  LOG_AUDIO = 6,
  LOG_CRYPTO = 8,
  LOG_WIFI = 9,
  LOG_TOUCH = 10,
  LOG_CONFIG = 11,
  LOG_SHARE = 12,
  LOG_VIDEO = 14,
  LOG_CAMERA_MIC = 15,
  LOG_VOLUME = 16,
  LOG_CAMERA_FRAME = 18,
};

void LogPrint(std::int32_t category, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace quorvex
