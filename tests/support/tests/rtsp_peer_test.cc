// GStreamer's RTSP server as a child process, used from two threads at once as the lifetime
// programs do: one asks whether it runs (and for its address) while the other kills and restarts
// it. Under ThreadSanitizer a race on the server's process id shows here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rtsp_peer.h"

namespace {

TEST(RtspPeer, ReadAndRestartedOnTwoThreads) {
  netdev_test::RtspPeer peer;
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  const int port = peer.Port();
  std::atomic<bool> done{false};
  std::atomic<int> seenRunning{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (peer.Running()) ++seenRunning;
      EXPECT_NE(peer.Url("/h264").find("rtsp://127.0.0.1:"), std::string::npos);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 3; ++i) {
    peer.Kill();
    EXPECT_FALSE(peer.Running());
    ASSERT_TRUE(peer.Restart(&error)) << error;
    EXPECT_TRUE(peer.Running());
    EXPECT_EQ(peer.Port(), port);  // a camera coming back comes back where it was
  }
  done = true;
  reader.join();
  EXPECT_GT(seenRunning.load(), 0);
  EXPECT_EQ(peer.Stop(), 0);
  EXPECT_FALSE(peer.Running());
}

}  // namespace
