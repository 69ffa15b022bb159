// SYSTEMTIME and the clock reads that fill it (UTC and local time with milliseconds).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

namespace platform {

inline SYSTEMTIME ToSystemTime(const std::tm& t, int milliseconds) {
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(t.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  st.wDay = static_cast<uint16_t>(t.tm_mday);
  st.wHour = static_cast<uint16_t>(t.tm_hour);
  st.wMinute = static_cast<uint16_t>(t.tm_min);
  st.wSecond = static_cast<uint16_t>(t.tm_sec);
  st.wMilliseconds = static_cast<uint16_t>(milliseconds);
  return st;
}

// GetSystemTime: the current UTC time.
inline SYSTEMTIME GetSystemTimeUtc() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm t{};
  time_t s = tv.tv_sec;
  ::gmtime_r(&s, &t);
  return ToSystemTime(t, static_cast<int>(tv.tv_usec / 1000));
}

// GetLocalTime: the current local time.
inline SYSTEMTIME GetLocalTimeNow() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm t{};
  time_t s = tv.tv_sec;
  ::localtime_r(&s, &t);
  return ToSystemTime(t, static_cast<int>(tv.tv_usec / 1000));
}

}  // namespace platform
