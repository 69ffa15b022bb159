// FILETIME: 64-bit counts of 100-ns units since 1601-01-01 (UTC or local, as the caller's value
// is), and their conversions to and from SYSTEMTIME.
#pragma once

#include <cstdint>

#include "platform/system_time.h"
#include "platform/win_types.h"

namespace platform {

// 100-ns units between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// The FILETIME count of st; false (out untouched) for a field out of range (month, day of that
// month, hour, minute, second, milliseconds, a year before 1601 or after 30827). The day of week
// is not read.
bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t* out);
// The SYSTEMTIME of a FILETIME count (day of week filled in).
SYSTEMTIME FileTimeToSystemTime(uint64_t fileTime);
// Now, as UTC and as the machine's local time.
uint64_t NowFileTimeUtc();
uint64_t NowFileTimeLocal();

}  // namespace platform
