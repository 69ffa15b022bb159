// The device clock signed requests are dated by: this machine's clock before any reading, the
// reading advanced by the monotonic time passed after one, whatever the wall clock does meanwhile.
#include "common/device_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// A machine up for ten days, and its UTC clock; the cases move both by hand.
std::atomic<int64_t> g_steadyMs{0};
std::atomic<int> g_wallSecond{0};
int64_t SteadyMs() { return g_steadyMs.load(); }
// SYSTEMTIME holds the day of the week before the day of the month, so this is Tuesday, 1 January
// 2030, at 12:00. Only the seconds move.
SYSTEMTIME WallUtc() { return SYSTEMTIME{2030, 1, 2, 1, 12, 0, static_cast<uint16_t>(g_wallSecond.load()), 0}; }

// Both clocks go back to the same start, so no test or table row depends on what an earlier one
// did to the globals.
void UseTestClocks(netdev::DeviceClock* c) {
  g_steadyMs = 10LL * 24 * 3600 * 1000;
  g_wallSecond = 0;
  c->SetSourcesForTesting({&SteadyMs, &WallUtc});
}

// Compares the day of the week as well, which TimeText leaves out.
bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// Fields are zero-padded and run from year to millisecond, so comparing two texts of four-digit
// years as strings also orders them in time.
std::string TimeText(const SYSTEMTIME& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return s;
}

TEST(DeviceClock, BeforeAnyReadingItIsThisMachinesClockAsItRuns) {
  netdev::DeviceClock c;
  UseTestClocks(&c);
  EXPECT_FALSE(c.HasReading());
  EXPECT_EQ(TimeText(c.Now()), "2030-01-01 12:00:00.000");
  // Both clocks advance by 7 s, and the result must show 7 s once, not the sum of the two.
  g_wallSecond = 7;
  g_steadyMs += 7000;
  EXPECT_EQ(TimeText(c.Now()), "2030-01-01 12:00:07.000");
}

// For example, 400'000 ms is 6 min 40 s, which takes 08:30:15 to 08:36:55, and 30 days from 17 May
// end on 16 June because May has 31 days.
TEST(DeviceClock, AReadingRunsOnByTheMonotonicTimePassed) {
  struct Case {
    const char* name;
    SYSTEMTIME reading;
    int64_t passedMs;
    const char* expected;
  } cases[] = {
      {"at once", {2024, 5, 5, 17, 8, 30, 15, 250}, 0, "2024-05-17 08:30:15.250"},
      {"milliseconds carry into the second", {2024, 5, 5, 17, 8, 30, 15, 900}, 150, "2024-05-17 08:30:16.050"},
      {"a long connection", {2024, 5, 5, 17, 8, 30, 15, 0}, 400'000, "2024-05-17 08:36:55.000"},
      {"over midnight and the year's end", {2024, 12, 2, 31, 23, 59, 59, 500}, 1'000, "2025-01-01 00:00:00.500"},
      {"over a leap day", {2024, 2, 3, 28, 23, 0, 0, 0}, 3'600'000, "2024-02-29 00:00:00.000"},
      {"days on", {2024, 5, 5, 17, 8, 30, 15, 0}, 30LL * 24 * 3600 * 1000, "2024-06-16 08:30:15.000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    netdev::DeviceClock c;
    UseTestClocks(&c);
    ASSERT_TRUE(c.Store(k.reading));
    EXPECT_TRUE(c.HasReading());
    // The machine's clock is set meanwhile; the device's time does not follow it.
    g_wallSecond = 42;
    g_steadyMs += k.passedMs;
    EXPECT_EQ(TimeText(c.Now()), k.expected);
  }
}

TEST(DeviceClock, AnInvalidReadingLeavesWhatTheClockHad) {
  // The rows break the month, day, hour, minute, second and millisecond in turn. The last is a
  // real calendar date, but lies just before 1601, where Windows file time begins.
  const SYSTEMTIME bad[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},          {2024, 13, 0, 1, 0, 0, 0, 0},    {2024, 2, 0, 30, 0, 0, 0, 0},
      {2024, 5, 5, 17, 24, 0, 0, 0},     {2024, 5, 5, 17, 8, 60, 0, 0},   {2024, 5, 5, 17, 8, 30, 60, 0},
      {2024, 5, 5, 17, 8, 30, 15, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& t : bad) {
    SCOPED_TRACE(TimeText(t));
    netdev::DeviceClock c;
    UseTestClocks(&c);
    EXPECT_FALSE(c.Store(t));
    EXPECT_FALSE(c.HasReading());
    EXPECT_TRUE(Same(c.Now(), WallUtc()));
    // The second half starts from a good reading: a refused one must not clear or alter it. The
    // monotonic clock stands still here, so the stored time comes back unchanged.
    ASSERT_TRUE(c.Store({2024, 5, 5, 17, 8, 30, 15, 0}));
    EXPECT_FALSE(c.Store(t));
    EXPECT_EQ(TimeText(c.Now()), "2024-05-17 08:30:15.000");
  }
}

TEST(DeviceClock, ALaterReadingReplacesTheEarlierOne) {
  netdev::DeviceClock c;
  UseTestClocks(&c);
  ASSERT_TRUE(c.Store({2024, 5, 5, 17, 8, 30, 15, 0}));
  g_steadyMs += 60'000;
  ASSERT_TRUE(c.Store({2024, 5, 5, 17, 8, 31, 20, 0}));  // the device's clock ran 5 s fast
  // Only the time since the second reading counts: 08:31:20 plus 10 s. Running on from the first
  // would give 08:31:25.
  g_steadyMs += 10'000;
  EXPECT_EQ(TimeText(c.Now()), "2024-05-17 08:31:30.000");
}

TEST(DeviceClock, TheRealClocksRunOn) {
  netdev::DeviceClock c;
  const SYSTEMTIME before = c.Now();
  int64_t seconds = 0;
  EXPECT_TRUE(platform::UtcSecondsOf(before, &seconds));
  // This many seconds after 1970 falls in September 2020, so the test needs a machine whose clock
  // is set.
  EXPECT_GT(seconds, 1'600'000'000);
  ASSERT_TRUE(c.Store({2024, 5, 5, 17, 8, 30, 15, 0}));
  // Real time may pass between Store and Now, so the result can only be bounded from below.
  EXPECT_GE(TimeText(c.Now()), "2024-05-17 08:30:15.000");
}

}  // namespace
