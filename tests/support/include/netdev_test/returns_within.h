// A check that a call returns at all: the call runs in a child process (GoogleTest's death-test
// machinery) that an alarm ends after a limit far beyond what the call needs, so a call that a
// fault keeps busy for minutes or hours fails the test at the limit instead of holding up the run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace netdev_test {

// Adds a failure when body has not returned within seconds. The child re-runs the test up to this
// call (the "threadsafe" style), so what the test set up before it is there again; body's results
// are for the test to check after it, in its own process.
inline void ExpectReturnsWithin(unsigned seconds, const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(seconds);
        body();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the call had not returned after " << seconds << " s";
}

}  // namespace netdev_test
