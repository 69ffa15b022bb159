// The fake UPnP description server destroyed straight after it was made, before its accept loop
// can have begun: the destructor still ends the loop (it used to wait for ever about one run in 50
// when a test finished quickly).
#include <gtest/gtest.h>

#include "fake_upnp_device.h"

namespace {

TEST(FakeUpnp, DescriptionServerDestroyedAtOnceStops) {
  for (int i = 0; i < 200; ++i) {
    fake_upnp::DescriptionServer server;
    ASSERT_TRUE(server.Running());
  }
}

}  // namespace
