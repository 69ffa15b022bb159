#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/system_time.h"

namespace platform {
namespace {

struct LogSettings {
  LogLevel terminal = LogLevel::Warn;
  LogLevel file = LogLevel::Info;
  std::string filePath;  // empty: no file
};

const LogSettings& Settings() {
  static const LogSettings settings = [] {
    LogSettings s;
    if (const char* v = std::getenv("NETDEV_LOG")) {
      if (!std::strcmp(v, "error")) s.terminal = LogLevel::Error;
      else if (!std::strcmp(v, "info")) s.terminal = LogLevel::Info;
      else if (!std::strcmp(v, "debug")) s.terminal = LogLevel::Debug;
    }
    s.file = std::max(LogLevel::Info, s.terminal);
    if (const char* f = std::getenv("NETDEV_LOG_FILE"); f && *f) s.filePath = f;
    return s;
  }();
  return settings;
}

// One write of the whole line to a file opened for appending, so the lines of every library of
// the process (each with a copy of this code) stay whole side by side. Opened for each line: the
// lines are few, and a library unloaded keeps no descriptor open.
void AppendToFile(const std::string& path, const char* text, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

bool LogEnabled(LogLevel level) {
  const LogSettings& s = Settings();
  return level <= s.terminal || (!s.filePath.empty() && level <= s.file);
}

void Log(LogLevel level, const char* fmt, ...) {
  if (!LogEnabled(level)) return;
  static const char* const kNames[] = {"E", "W", "I", "D"};
  const char* name = kNames[static_cast<int>(level)];
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  const LogSettings& s = Settings();
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  if (level <= s.terminal) std::fprintf(stderr, "[netdev %s] %s\n", name, line);
  if (!s.filePath.empty() && level <= s.file) {
    const SYSTEMTIME t = GetLocalTimeNow();
    char stamped[1100];
    const int n = std::snprintf(stamped, sizeof stamped, "%02u:%02u:%02u.%03u %s %s\n", t.wHour, t.wMinute,
                                t.wSecond, t.wMilliseconds, name, line);
    if (n > 0) AppendToFile(s.filePath, stamped, std::min(static_cast<size_t>(n), sizeof stamped - 1));
  }
}

}  // namespace platform
