// The talk-back channel against a scripted TCP server: the head and the bytes on one connection, a
// failed send that reconnects with a new head, and a release that cuts a connect in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/talk_channel.h"
#include "netdev_test/scripted_tcp_server.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(TalkChannel, HeadThenBytesAndAReconnectAfterAFailedSend) {
  std::mutex lock;
  std::vector<std::string> got;
  netdev_test::ScriptedTcpServer server([&](netdev_test::TcpConnection& c) {
    std::string bytes;
    // The first connection is dropped after the head; the second keeps what arrives.
    if (c.Index() == 0) {
      c.Receive(4, &bytes);
    } else {
      while (c.ReceiveSome(&bytes, 100) >= 0) {
      }
    }
    std::lock_guard<std::mutex> g(lock);
    got.push_back(bytes);
  });
  netdev::CTalkChannel talk;
  ASSERT_EQ(talk.Reopen("127.0.0.1", server.Port(), "HEAD"), S_OK);
  EXPECT_TRUE(talk.IsOpen());
  // The peer closed: sends fail at last, and the failing one reconnects.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (server.ConnectionCount() < 2 && Clock::now() < until) {
    EXPECT_EQ(talk.SendOrReopen("x", 1, "127.0.0.1", server.Port(), "HEAD"), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.ConnectionCount(), 2);
  ASSERT_EQ(talk.SendOrReopen("abc", 3, "127.0.0.1", server.Port(), "HEAD"), S_OK);
  talk.Close();
  EXPECT_FALSE(talk.IsOpen());
  // The second script ends when it reads the close (a drop now could discard unread bytes).
  const auto until2 = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until2) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (got.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "HEAD");
  ASSERT_GE(got[1].size(), 7u);
  EXPECT_EQ(got[1].substr(0, 4), "HEAD");
  EXPECT_EQ(got[1].substr(got[1].size() - 3), "abc");
}

TEST(TalkChannel, AfterAReleaseNothingConnects) {
  netdev_test::ScriptedTcpServer server([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  netdev::CTalkChannel talk;
  talk.ShutdownAll();
  EXPECT_EQ(talk.Reopen("127.0.0.1", server.Port()), E_FAIL);
  EXPECT_EQ(talk.SendOrReopen("x", 1, "127.0.0.1", server.Port()), E_FAIL);
  EXPECT_FALSE(talk.IsOpen());
  // Nothing listens: a refused connection fails with the socket closed.
  netdev::CTalkChannel other;
  server.StopListening();
  EXPECT_EQ(other.Reopen("127.0.0.1", server.Port()), E_FAIL);
  EXPECT_FALSE(other.IsOpen());
}

// A Reopen toward a camera gone from the network (its SYNs unanswered) on another thread: a Close
// returns at once and cuts it, the Reopen fails and keeps nothing, and a later Reopen to a camera
// that answers connects.
TEST(TalkChannel, CloseCutsAReopenUnderWayAndReturnsAtOnce) {
  netdev_test::ScriptedTcpServer gone([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  ASSERT_TRUE(gone.StopAnswering());
  netdev::CTalkChannel talk;
  std::atomic<HRESULT> reopened{S_OK};
  std::atomic<bool> returned{false};
  const auto start = Clock::now();
  std::thread opening([&] {
    reopened = talk.Reopen("127.0.0.1", gone.Port(), "HEAD");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned.load());
  const auto closeStart = Clock::now();
  talk.Close();
  const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closeStart).count();
  opening.join();
  const auto openMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::printf("[ measured ] Close took %lld ms, the Reopen returned after %lld ms\n", static_cast<long long>(closeMs),
              static_cast<long long>(openMs));
  // The connect's own limit is 5 s.
  EXPECT_LT(closeMs, 500);
  EXPECT_LT(openMs, 2000);
  EXPECT_EQ(reopened.load(), E_FAIL);
  EXPECT_FALSE(talk.IsOpen());
  netdev_test::ScriptedTcpServer live([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  EXPECT_EQ(talk.Reopen("127.0.0.1", live.Port()), S_OK);
  EXPECT_TRUE(talk.IsOpen());
  talk.Close();
}

}  // namespace
