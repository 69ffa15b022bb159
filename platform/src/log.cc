#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

LogLevel Threshold() {
  static const LogLevel level = [] {
    const char* v = std::getenv("NETDEV_LOG");
    if (!v) return LogLevel::Warn;
    if (!std::strcmp(v, "error")) return LogLevel::Error;
    if (!std::strcmp(v, "info")) return LogLevel::Info;
    if (!std::strcmp(v, "debug")) return LogLevel::Debug;
    return LogLevel::Warn;
  }();
  return level;
}

}  // namespace

bool LogEnabled(LogLevel level) { return level <= Threshold(); }

void Log(LogLevel level, const char* fmt, ...) {
  if (!LogEnabled(level)) return;
  static const char* const kNames[] = {"E", "W", "I", "D"};
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  std::fprintf(stderr, "[netdev %s] %s\n", kNames[static_cast<int>(level)], line);
}

}  // namespace platform
