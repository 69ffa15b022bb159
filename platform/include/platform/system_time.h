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

// Seconds since 1970 of a UTC time (whole seconds); false when it is not a valid time from 1601 on.
inline bool UtcSecondsOf(const SYSTEMTIME& t, int64_t* out) {
  if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59)
    return false;
  std::tm tm{};
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  *out = static_cast<int64_t>(::timegm(&tm));
  return true;
}

// SystemTimeToTzSpecificLocalTime with the computer's current time-zone rules; false (local
// untouched) when utc is not a valid time.
inline bool UtcToLocalTime(const SYSTEMTIME& utc, SYSTEMTIME* local) {
  int64_t seconds = 0;
  if (!local || utc.wMilliseconds > 999 || !UtcSecondsOf(utc, &seconds)) return false;
  const time_t s = static_cast<time_t>(seconds);
  std::tm out{};
  if (!::localtime_r(&s, &out)) return false;
  *local = ToSystemTime(out, utc.wMilliseconds);
  return true;
}

}  // namespace platform
