/*
 * Computes the local time of day in milliseconds, splitting the system clock's seconds with the
 * platform's reentrant localtime call.
 */
#include "core/frame_data.h"

#include <chrono>
#include <ctime>

namespace quorvex {

std::uint32_t LocalTimeOfDayMs() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // std::tm holds whole seconds only, so the milliseconds come from the epoch count. For example,
  // 13:05:07.250 gives 47107000 + 250.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return static_cast<std::uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000) +
         static_cast<std::uint32_t>(ms);
}

}  // namespace quorvex
