// The pace a device object's retrying loops share: turns booked by failures, loops taking them in
// turn, and the object's stop ending every wait.
#include "devbase/retry_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "netdev_test/ms_since.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using netdev_test::MsSince;

// A failure books a turn for each of its connections, and each loop that goes on books one more:
// three loops coming back together after a failure of two connections go at two, three and four
// turns, one at a time. Only lower bounds are judged: a loaded machine only makes the waits longer.
TEST(RetryPace, LoopsTakeTheBookedTurnsOneAtATime) {
  constexpr milliseconds kTurn{150};
  netdev::CRetryPace pace(kTurn);
  const Clock::time_point start = Clock::now();
  pace.Failed(2);
  std::vector<long long> went(3, -1);
  std::vector<std::thread> loops;
  for (size_t i = 0; i < went.size(); ++i) {
    loops.emplace_back([&, i] {
      if (pace.Wait(pace.Cuts())) went[i] = MsSince(start);
    });
  }
  for (auto& t : loops) t.join();
  std::sort(went.begin(), went.end());
  for (size_t i = 0; i < went.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(went[i], 0) << "a wait was cut";
    EXPECT_GE(went[i], (2 + static_cast<long long>(i)) * kTurn.count());
  }
}

// What ends a wait without a turn, and a failure that made no connection booking nothing.
TEST(RetryPace, StopsEndWaitsAndAFailureWithoutConnectionsBooksNothing) {
  {
    netdev::CRetryPace pace(std::chrono::hours(1));
    pace.Failed(0);
    EXPECT_TRUE(pace.Wait(pace.Cuts())) << "nothing was booked";
  }
  {
    // The object's stop while a loop waits for a turn an hour away.
    netdev::CRetryPace pace(std::chrono::hours(1));
    pace.Failed(1);
    const unsigned cuts = pace.Cuts();
    std::thread stop([&] {
      std::this_thread::sleep_for(milliseconds(50));
      pace.Cut();
    });
    EXPECT_FALSE(pace.Wait(cuts));
    stop.join();
    // A stop asked before the wait began, after its count was read.
    const unsigned before = pace.Cuts();
    pace.Cut();
    EXPECT_FALSE(pace.Wait(before));
  }
  {
    // The object stopped (a Disconnect) before the loop read its count: a status reported while
    // the object disconnects, whose client's Stop waits for it, goes on at once. A host's Connect
    // restarts the turns.
    netdev::CRetryPace pace(std::chrono::hours(1));
    pace.Failed(1);
    pace.Stop();
    EXPECT_FALSE(pace.Wait(pace.Cuts()));
    pace.Restart();
    const unsigned cuts = pace.Cuts();
    std::atomic<bool> ended{false};
    std::thread loop([&] {
      pace.Wait(cuts);
      ended = true;
    });
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(ended.load()) << "the restarted pace lets a loop go before its turn";
    pace.Cut();
    loop.join();
  }
  {
    // The loop's own stop condition.
    netdev::CRetryPace pace(std::chrono::hours(1));
    pace.Failed(1);
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
      std::this_thread::sleep_for(milliseconds(50));
      stopped = true;
    });
    EXPECT_FALSE(pace.Wait(pace.Cuts(), [&] { return stopped.load(); }));
    stop.join();
  }
}

}  // namespace
