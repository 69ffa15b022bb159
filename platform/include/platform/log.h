// Small log facility: lines to stderr, filtered by NETDEV_LOG (error, warn, info, debug; warn
// unless set), and, when NETDEV_LOG_FILE names a file, appended to that file as well from info up
// (or from NETDEV_LOG's level when that is debug). Every library reads both variables itself at
// its first line, so a host sets them before it loads a driver.
#pragma once

#include <cstdarg>

namespace platform {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

void Log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// True when a line of this level goes anywhere (to stderr or to the log file).
bool LogEnabled(LogLevel level);

}  // namespace platform

#define NETDEV_LOGE(...) ::platform::Log(::platform::LogLevel::Error, __VA_ARGS__)
#define NETDEV_LOGW(...) ::platform::Log(::platform::LogLevel::Warn, __VA_ARGS__)
#define NETDEV_LOGI(...) ::platform::Log(::platform::LogLevel::Info, __VA_ARGS__)
#define NETDEV_LOGD(...) ::platform::Log(::platform::LogLevel::Debug, __VA_ARGS__)
