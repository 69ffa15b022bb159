// The check every stream reader meets against a camera that trickles in the middle of a good
// stream: the driver ends the stream with its status and streams again on a new connection, as it
// does when the camera goes silent, instead of taking the trickle for a stream.
// For wire tests that drive a device through host::CallbackRecorder behind a HostileProxy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>

#include "host/stand_in_host.h"
#include "netdev_test/hostile_proxy.h"

namespace netdev_test {

// Bounds far above what a driver needs (its part limit plus its reconnect pause), for a loaded
// machine; a driver that lets the trickle hold the part never gets there.
inline constexpr int kTrickledStatusBoundMs = 60000;
inline constexpr int kStreamAgainBoundMs = 60000;

// Frames are flowing through proxy when called. Turns it (then runs afterTurn, for a camera that
// sends only when told), then expects one of codes as the first status on rec (a reader whose code
// depends on where in a part it stops gives both) and new frames after it. The time from the turn
// to the status is printed for the record.
inline ::testing::AssertionResult EndsAndStreamsAgainWhenTrickled(HostileProxy& proxy, host::CallbackRecorder& rec,
                                                                  std::initializer_list<int> codes,
                                                                  const std::function<void()>& afterTurn = {}) {
  using Clock = std::chrono::steady_clock;
  if (!rec.Statuses().empty()) return ::testing::AssertionFailure() << "a status before the trickle";
  proxy.Turn(HostileProxy::Mode::kTrickleMidStream);
  if (afterTurn) afterTurn();
  if (!proxy.WaitUntilHostile(kStreamAgainBoundMs)) return ::testing::AssertionFailure() << "the stream never trickled";
  const auto turned = Clock::now();
  if (!rec.WaitFor([&] { return !rec.Statuses().empty(); }, kTrickledStatusBoundMs))
    return ::testing::AssertionFailure() << "no status " << kTrickledStatusBoundMs << " ms into the trickle";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - turned).count();
  std::printf("status %lld ms into the trickle\n", static_cast<long long>(ms));
  const int got = rec.Statuses().front().code;
  if (std::find(codes.begin(), codes.end(), got) == codes.end())
    return ::testing::AssertionFailure() << "status " << got << ", not one the reader gives";
  const size_t before = rec.FrameCount();
  if (!rec.WaitFor([&] { return rec.FrameCount() > before; }, kStreamAgainBoundMs))
    return ::testing::AssertionFailure() << "no frame after the status: the driver did not stream again";
  return ::testing::AssertionSuccess();
}

}  // namespace netdev_test
