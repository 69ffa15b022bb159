/*
 * Converts between calendar fields and a 64-bit count of 100 ns units since 1601-01-01, and reads
 * the system clock as such a count. Both directions split the value into whole days, which go
 * through a day number relative to 1970, and a time of day at millisecond precision. The local
 * clock is the UTC count shifted by the zone's current offset.
 */
#include "platform/win_time.h"

#include <chrono>
#include <ctime>

namespace platform {

namespace {
constexpr uint64_t kUnitsPerMs = 10000;
constexpr uint64_t kUnitsPerDay = 86400ull * 1000 * kUnitsPerMs;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so a leap day falls at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before that month: April is 1, and
  // 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t* out) {
  // The month is checked before DaysInMonth runs, because that function indexes its table with
  // month - 1.
  if (!out || st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(1601, 1, 1);
  const uint64_t ms = ((static_cast<uint64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 +
                      st.wMilliseconds;
  *out = static_cast<uint64_t>(days) * kUnitsPerDay + ms * kUnitsPerMs;
  return true;
}

SYSTEMTIME FileTimeToSystemTime(uint64_t fileTime) {
  const int64_t days1601 = static_cast<int64_t>(fileTime / kUnitsPerDay);
  uint64_t ms = (fileTime % kUnitsPerDay) / kUnitsPerMs;
  // Civil date from days since 1970 (the inverse of DaysFromCivil).
  int64_t z = days1601 + DaysFromCivil(1601, 1, 1) + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of a 400-year era, 146096 -
  // 100 + 4 - 1 = 145999 gives year 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // 1601-01-01 was a Monday.
  st.wDayOfWeek = static_cast<WORD>((days1601 + 1) % 7);
  st.wMilliseconds = static_cast<WORD>(ms % 1000);
  ms /= 1000;
  st.wSecond = static_cast<WORD>(ms % 60);
  ms /= 60;
  st.wMinute = static_cast<WORD>(ms % 60);
  st.wHour = static_cast<WORD>(ms / 60);
  return st;
}

uint64_t NowFileTimeUtc() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return kFileTimeUnixEpoch + static_cast<uint64_t>(us) * 10;
}

uint64_t NowFileTimeLocal() {
  const uint64_t utc = NowFileTimeUtc();
  const time_t secs = static_cast<time_t>((utc - kFileTimeUnixEpoch) / 10000000);
  tm local{};
  localtime_r(&secs, &local);
  // West of Greenwich the offset is negative; the cast wraps it and the unsigned addition wraps
  // back, which subtracts. At UTC-5, -18000 s takes off five hours.
  return utc + static_cast<uint64_t>(static_cast<int64_t>(local.tm_gmtoff) * 10000000);
}

}  // namespace platform
