// A namespace test program with nothing but the guard: it runs only inside the wrapper's namespace
// (tests/support/netns/guard_refusal_test.sh runs it the other ways and expects a refusal).
#include <gtest/gtest.h>

#include <cstdlib>

TEST(NetnsGuard, RunsInsideTheWrappersNamespace) { EXPECT_NE(std::getenv("NETDEV_NETNS_IFACES"), nullptr); }
