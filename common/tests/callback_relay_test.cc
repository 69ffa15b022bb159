// The relay every outside component's callback passes through: its thread mark and its mute.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/callback_relay.h"
#include "platform/sync.h"

namespace {

using netdev::CallbackRelay;

TEST(CallbackRelay, MarksTheThreadForTheObjectOnlyInsideTheCall) {
  int object = 0, other = 0;
  CallbackRelay relay(&object), second(&other);
  EXPECT_FALSE(relay.OnCallbackThread());
  bool insideMarked = false, otherMarkedInside = true, nestedBoth = false, seenElsewhere = true;
  EXPECT_TRUE(relay.Pass([&] {
    insideMarked = relay.OnCallbackThread();
    otherMarkedInside = second.OnCallbackThread();
    // A component calling one object from inside another's callback: both marked while it lasts.
    second.Pass([&] { nestedBoth = relay.OnCallbackThread() && second.OnCallbackThread(); });
    // Another thread is not marked meanwhile.
    std::thread([&] { seenElsewhere = relay.OnCallbackThread(); }).join();
  }));
  EXPECT_TRUE(insideMarked);
  EXPECT_FALSE(otherMarkedInside);
  EXPECT_TRUE(nestedBoth);
  EXPECT_FALSE(seenElsewhere);
  EXPECT_FALSE(relay.OnCallbackThread());
  EXPECT_FALSE(second.OnCallbackThread());
  EXPECT_EQ(relay.Object(), &object);
}

TEST(CallbackRelay, OnceMutedNothingPassesForGood) {
  int object = 0;
  CallbackRelay relay(&object);
  int passed = 0;
  EXPECT_TRUE(relay.Pass([&] { ++passed; }));
  relay.Mute();
  EXPECT_TRUE(relay.Muted());
  EXPECT_FALSE(relay.Pass([&] { ++passed; }));
  relay.Mute();
  EXPECT_FALSE(relay.Pass([&] { ++passed; }));
  EXPECT_EQ(passed, 1);
}

// The object's stop on another thread while a callback is in flight: that callback runs to its
// end, still marked (so a last release inside it is handed to the joiner), and the next one is cut.
TEST(CallbackRelay, AMuteDuringACallbackLetsItFinishAndCutsTheNext) {
  int object = 0;
  CallbackRelay relay(&object);
  platform::Event entered(true, false), muted(true, false);
  std::atomic<bool> markedAfterMute{false};
  std::atomic<int> passed{0};
  std::thread component([&] {
    relay.Pass([&] {
      entered.Set();
      muted.Wait(platform::kInfinite);
      markedAfterMute = relay.OnCallbackThread();
      ++passed;
    });
    relay.Pass([&] { ++passed; });
  });
  ASSERT_TRUE(entered.Wait(platform::kInfinite));
  relay.Mute();
  muted.Set();
  component.join();
  EXPECT_TRUE(markedAfterMute.load());
  EXPECT_EQ(passed.load(), 1);
}

}  // namespace
