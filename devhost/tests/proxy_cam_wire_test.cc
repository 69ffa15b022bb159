// The long runs of proxy_cam: devhost killed, a silent devhost, and a slow one that must be left
// alone. Each takes seconds by nature (the reader's one-second waits).
#include <signal.h>

#include <chrono>

#include "proxy_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::steady_clock::time_point StatusTime(host::CallbackRecorder& recorder, int code) {
  for (const auto& s : recorder.Statuses())
    if (s.code == code) return s.at;
  return {};
}

TEST_F(ProxyCamTest, AKilledDevhostIsReportedWithinASecondAndReplaced) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder, 1, /*extended=*/true));
  int mode = 0;
  ASSERT_EQ(proxy->QueryStreamMode(4, &mode), S_OK);
  ASSERT_TRUE(recorder.WaitForFrames(3, 10000));
  pid_t first = DevhostOf(recorder);

  auto killed = Clock::now();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 5000));
  EXPECT_LT(StatusTime(recorder, NETDEV_STATUS_NO_DATA) - killed, std::chrono::milliseconds(1500));
  ASSERT_TRUE(WaitForFrameFrom(recorder, first, 10000));
  pid_t second = DevhostOf(recorder);
  // The restart replayed what the host had set up: connection, stream mode, extended callback.
  EXPECT_EQ(Reported(second, "user"), "admin");
  EXPECT_EQ(Reported(second, "mode"), "4");
  EXPECT_EQ(Reported(second, "ext"), "1");
  ExpectExtendedWithStamps({recorder.Frames().back()});

  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, ElevenSilentSecondsRestartDevhost) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(3, 10000));
  pid_t first = DevhostOf(recorder);
  Control("silent", 1);
  ASSERT_TRUE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 15000));
  auto lastFrame = recorder.Frames().back().at;
  auto silence = StatusTime(recorder, NETDEV_STATUS_NO_DATA) - lastFrame;
  EXPECT_GE(silence, std::chrono::milliseconds(10500));
  EXPECT_LT(silence, std::chrono::milliseconds(13000));
  Control("silent", 0);
  EXPECT_TRUE(WaitForFrameFrom(recorder, first, 10000));
  EXPECT_EQ(::kill(first, 0), -1);  // the silent one was ended
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, AFrameEveryFiveSecondsNeverRestartsDevhost) {
  Control("interval_ms", 5000);
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(1, 10000));
  pid_t pid = DevhostOf(recorder);
  // Fourteen seconds: more than eleven one-second waits in all, never eleven in a row.
  EXPECT_FALSE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 14000));
  EXPECT_GE(recorder.FrameCount(), 3u);
  for (const auto& f : recorder.Frames()) EXPECT_EQ(StampOf(f).pid, static_cast<uint32_t>(pid));
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

}  // namespace
