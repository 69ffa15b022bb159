// The deadline of a whole Connect (netdev::ConnectInFlight, CNetDevice::ConnectLimit): a camera
// that trickles its answer to one of the Connect's requests, each byte inside the request's own
// waits, is cut at the deadline as a Disconnect would cut it; the Connect fails, and the object's
// next Connect works. Against loopback peers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devbase/connect_cut.h"
#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "platform/socket_io.h"
#include "scoped_env.h"
#include "test_driver/test_cam.h"

namespace {

using devbase_test::ScopedEnv;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback listener whose every connection either answers one line at once or trickles a byte
// every 20 ms, never ending the line, until the connection goes or the peer stops.
class LinePeer {
 public:
  LinePeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~LinePeer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
  }
  int Port() const { return m_port; }
  std::atomic<bool> trickle{true};

 private:
  void Run() {
    std::vector<std::thread> served;
    while (!m_stop) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      served.emplace_back([this, fd] { Serve(fd); });
    }
    for (std::thread& t : served) t.join();
  }
  void Serve(int fd) {
    if (!trickle) {
      platform::SendAll(fd, "ok\n", 3, platform::Deadline::After(5000));
    } else {
      while (!m_stop && platform::SendAll(fd, "x", 1, platform::Deadline::After(5000)).Ok())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char sink[64];
    // Until the driver's side is gone.
    while (!m_stop && platform::RecvSome(fd, sink, sizeof sink, platform::Deadline::After(100)).status !=
                          platform::RecvStatus::kClosed) {
    }
    ::close(fd);
  }
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The test driver whose identification is one request to the peer: a line read with a wait of
// 10 s per receive and 30 s for the whole answer, far past the deadline the test names.
class LineCam : public CTestCam {
 public:
  netdev::ConnectDeadline limit{100, 3};
  int peerPort = 0;
  std::atomic<int> identifications{0};

  netdev::ConnectDeadline ConnectLimit() const override { return limit; }
  HRESULT CheckIPCamModel(char*, int, char*, char*, char* model) override {
    ++identifications;
    const int fd = platform::OpenStreamSocket();
    if (fd < 0) return E_FAIL;
    bool line = false;
    if (ExchangeSockets()->Add(fd)) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<uint16_t>(peerPort));
      const platform::Deadline whole = platform::Deadline::After(30000);
      if (platform::ConnectWithin(fd, to, whole) == 0) {
        char c;
        while (!line) {
          const platform::RecvResult r = platform::RecvSome(fd, &c, 1, platform::Deadline::After(10000).Min(whole));
          if (!r.Ok()) break;
          line = c == '\n';
        }
      }
      ExchangeSockets()->Remove(fd);
    }
    ::close(fd);
    if (line && model) std::strcpy(model, "TESTCAM");
    return line ? S_OK : E_FAIL;
  }
};
using LineCamModule = netdev::CDriverModule<LineCam>;

class ConnectDeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LineCamModule first;  // the first object of the process fixes the host folder
  }
  struct Timed {
    HRESULT hr;
    long long ms;
  };
  Timed ConnectCam(LineCamModule& c) {
    char address[] = "127.0.0.1";
    const auto start = Clock::now();
    const HRESULT hr = c.Connect(&rec, address, 1, 8080, nullptr, nullptr, 1, CODEC_H264, nullptr);
    return {hr, MsSince(start)};
  }
  ScopedEnv mask{"TESTCAM_MASK", "0"};
  host::CallbackRecorder rec;
  LinePeer peer;
};

// The answer's own waits would hold the Connect for 30 s; the deadline of 300 ms cuts it. The
// bound is loose; the measured figure is printed.
TEST_F(ConnectDeadlineTest, ATricklingAnswerIsCutAtTheDeadlineAndTheNextConnectWorks) {
  ASSERT_NE(peer.Port(), 0);
  LineCamModule c;
  c.peerPort = peer.Port();
  const Timed cut = ConnectCam(c);
  std::printf("[ measured ] Connect against a trickling peer with a %u ms deadline returned after %lld ms\n",
              c.limit.Ms(), cut.ms);
  EXPECT_EQ(cut.hr, E_FAIL);
  EXPECT_EQ(c.IsCamAlive(), 0);
  EXPECT_GE(cut.ms, static_cast<long long>(c.limit.Ms()) - 5);
  EXPECT_LT(cut.ms, 10000);
  // The sockets the deadline shut are open again: the next Connect reaches a healthy peer.
  peer.trickle = false;
  c.limit = {5000, 3};
  const Timed healthy = ConnectCam(c);
  EXPECT_EQ(healthy.hr, S_OK);
  EXPECT_EQ(c.IsCamAlive(), 1);
  EXPECT_EQ(c.identifications.load(), 2);
  // And once more, so a cut does not hang over the object.
  EXPECT_EQ(ConnectCam(c).hr, S_OK);
  c.Disconnect();
}

// A Connect whose requests are answered at once runs to its end however many times it is made,
// and a Disconnect after it leaves the object as before: the deadline ends with the Connect.
TEST_F(ConnectDeadlineTest, AHealthyConnectIsNotCut) {
  ASSERT_NE(peer.Port(), 0);
  peer.trickle = false;
  LineCamModule c;
  c.peerPort = peer.Port();
  c.limit = {2000, 3};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Timed r = ConnectCam(c);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(c.IsCamAlive(), 1);
  }
  // Past the deadline of the last Connect: nothing of it cuts the object's exchanges now.
  std::this_thread::sleep_for(std::chrono::milliseconds(c.limit.Ms() + 200));
  EXPECT_FALSE(c.ExchangeSockets()->Closed());
  EXPECT_EQ(ConnectCam(c).hr, S_OK);
  c.Disconnect();
  EXPECT_FALSE(c.ExchangeSockets()->Closed());
}

// A Disconnect cuts a Connect as before; the deadline's timer does not open the exchanges the
// Disconnect shut, and the object connects again after it.
TEST_F(ConnectDeadlineTest, ADisconnectStillCutsAndTheDeadlineLeavesItsSocketsToIt) {
  ASSERT_NE(peer.Port(), 0);
  LineCamModule c;
  c.peerPort = peer.Port();
  c.limit = {10000, 3};
  Timed r{S_OK, -1};
  std::thread connecting([&] { r = ConnectCam(c); });
  while (c.identifications.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  c.Disconnect();
  const long long disconnectMs = MsSince(start);
  connecting.join();
  std::printf("[ measured ] Disconnect took %lld ms, the cut Connect returned after %lld ms\n", disconnectMs, r.ms);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_LT(r.ms, 10000);
  EXPECT_FALSE(c.ExchangeSockets()->Closed());
  peer.trickle = false;
  EXPECT_EQ(ConnectCam(c).hr, S_OK);
  c.Disconnect();
}

}  // namespace
