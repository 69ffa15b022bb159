// The drivers whose Disconnect tells the camera its session ends, on a connection of its own once
// the base's Disconnect has returned (apexx_cam's TEARDOWN, everfocus_cam's session-end command),
// streaming from their lifetime rows' cameras when the camera leaves the network: its open
// connections go quiet and its SYNs go unanswered. Disconnect keeps its bound instead of waiting
// out the connect's own limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "drivers/stream/apexx_cam/tests/apexx_lifetime_row.h"
#include "drivers/stream/everfocus_cam/tests/everfocus_lifetime_row.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {
namespace {

TEST(CameraGone, DisconnectKeepsItsBoundWhenTheCameraHasLeftTheNetwork) {
  // The lifetime suite's bound for a Disconnect whatever the camera does; the connect's own limit
  // is 7 s.
  constexpr long long kGenerousBoundMs = 5000;
  for (const DriverCase& c : {ApexxCase(), EverFocusCase()}) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    host::DriverLibrary lib;
    ASSERT_TRUE(lib.Load(host::BinFolder() + c.library)) << lib.Error();
    std::unique_ptr<FakeCamera> camera = HostileCameraFor(c, folder.Path());
    ActingHost host;
    IQVNetDevSrcCtrl* device = nullptr;
    ReleaseOnFailure guard{device};
    const HostileDisconnect r = DisconnectWhileHostile(lib, c, *camera, HostileProxy::Mode::kGone, host, device);
    ASSERT_EQ(r.failure, "");
    std::printf("[ measured ] %s, camera gone from the network: Disconnect took %lld ms\n", c.name, r.ms);
    EXPECT_LT(r.ms, kGenerousBoundMs);
    host.released = true;
    EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
    EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
  }
}

}  // namespace
}  // namespace netdev_lifetime
