#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/log_client.h"
#include "core/system.h"

namespace quorvex {
namespace {

bool LoggingEnabled() {
  // Decided once: a marker created later in the run has no effect.
  static const bool enabled = [] {
    std::u16string marker = GetModuleDirectory();
    marker += PathSeparator();
    marker += u"logui";
    return FileExists(marker);
  }();
  return enabled;
}

CLogClient& Client() {
  static CLogClient client;  // created with the first produced line, destroyed at exit
  return client;
}

LogTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &seconds);
#else
  localtime_r(&seconds, &tm);
#endif
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

}  // namespace

void LogPrint(std::int32_t category, const char* format, ...) {
  if (!LoggingEnabled() || category != LOG_CAMERA_FRAME) return;

  char message[1024];  // at most 1023 characters; longer output is cut
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) return;

  // The whole message goes into the line: cutting it to 255 characters would
  // lose what the 1023-character limit keeps.
  const std::string line = FormatLogLine(LocalNow(), message);
  CLogClient& client = Client();
  if (client.IsConnected() || client.Connect("127.0.0.1")) client.Send(line);
}

}  // namespace quorvex
