// shany_cam's talk-back inside a network namespace of its own, where the camera's fixed port 556
// is free on 127.0.0.1: the bytes arrive as they were given, a refused connection fails with the
// socket closed, and sending while another thread switches talk-back on and off stays clean.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/stand_in_host.h"
#include "shany_device.h"

namespace {

// Accepts on 127.0.0.1:556 and keeps every byte of every connection, in order.
class TalkListener {
 public:
  TalkListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(CShanyDevice::kTalkPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0;
    if (m_ok) m_thread = std::thread([this] { Run(); });
  }
  ~TalkListener() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  bool Ok() const { return m_ok; }
  std::string Bytes() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bytes;
  }
  int Connections() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_accepted;
  }
  int Closed() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_closed;
  }
  bool WaitFor(size_t bytes, int closed, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
      if (Bytes().size() >= bytes && Closed() >= closed) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  void Run() {
    std::vector<int> peers;
    while (!m_stop) {
      std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
      for (int p : peers) fds.push_back({p, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int p = ::accept(m_fd, nullptr, nullptr);
        if (p >= 0) {
          peers.push_back(p);
          std::lock_guard<std::mutex> g(m_lock);
          ++m_accepted;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> g(m_lock);
        if (n > 0) {
          m_bytes.append(buf, static_cast<size_t>(n));
        } else {
          ::close(fds[i].fd);
          peers.erase(std::find(peers.begin(), peers.end(), fds[i].fd));
          ++m_closed;
        }
      }
    }
    for (int p : peers) ::close(p);
  }
  int m_fd = -1;
  bool m_ok = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::string m_bytes;
  int m_accepted = 0, m_closed = 0;
};

struct Device {
  Device() {
    dev = new CShanyDevice;
    dev->NonDelegatingAddRef();
    std::snprintf(dev->GetIPAddr(), 64, "127.0.0.1");
  }
  ~Device() { delete dev; }
  CShanyDevice* dev;
};

TEST(ShanyTalkBack, BytesArriveUnchangedWithoutFraming) {
  host::HostFolder folder;
  TalkListener listener;
  ASSERT_TRUE(listener.Ok()) << "run inside run_in_netns.sh";
  Device d;
  ASSERT_EQ(d.dev->EnableAudioOut(TRUE), S_OK);
  EXPECT_TRUE(d.dev->TalkOpen());
  std::string first("\x00\xff\x7f\x80 talk", 10), second(3000, '\x55');
  ASSERT_EQ(d.dev->SendAudioOut(static_cast<LONG>(first.size()), first.data()), S_OK);
  ASSERT_EQ(d.dev->SendAudioOut(static_cast<LONG>(second.size()), second.data()), S_OK);
  EXPECT_EQ(d.dev->SendAudioOut(0, first.data()), E_INVALIDARG);
  EXPECT_EQ(d.dev->SendAudioOut(4, nullptr), E_POINTER);
  ASSERT_EQ(d.dev->EnableAudioOut(FALSE), S_OK);
  EXPECT_FALSE(d.dev->TalkOpen());
  ASSERT_TRUE(listener.WaitFor(first.size() + second.size(), 1, 10000));
  EXPECT_EQ(listener.Bytes(), first + second);
  EXPECT_EQ(listener.Connections(), 1);
}

TEST(ShanyTalkBack, ARefusedConnectionFailsAndLeavesTheSocketClosed) {
  host::HostFolder folder;
  Device d;
  // Nothing listens on 556 in the namespace.
  EXPECT_EQ(d.dev->EnableAudioOut(TRUE), E_FAIL);
  EXPECT_FALSE(d.dev->TalkOpen());
  char bytes[4] = {1, 2, 3, 4};
  // A send without a connection tries once to connect and gives that result.
  EXPECT_EQ(d.dev->SendAudioOut(4, bytes), E_FAIL);
  EXPECT_FALSE(d.dev->TalkOpen());
  EXPECT_EQ(d.dev->EnableAudioOut(FALSE), S_OK);
}

TEST(ShanyTalkBack, SendingWhileAnotherThreadSwitchesIsClean) {
  host::HostFolder folder;
  TalkListener listener;
  ASSERT_TRUE(listener.Ok()) << "run inside run_in_netns.sh";
  Device d;
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    char bytes[160] = {};
    while (!stop) d.dev->SendAudioOut(sizeof bytes, bytes);
  });
  // A switch-on the sender's reopen began after is cut by it and fails, keeping nothing: only the
  // switch-ons that answered S_OK are sure to have made a connection of their own.
  int kept = 0;
  for (int i = 0; i < 50; ++i) {
    if (d.dev->EnableAudioOut(TRUE) == S_OK) ++kept;
    d.dev->EnableAudioOut(FALSE);
  }
  stop = true;
  sender.join();
  d.dev->EnableAudioOut(FALSE);
  EXPECT_FALSE(d.dev->TalkOpen());
  EXPECT_GT(kept, 0);
  // Every connection the two threads opened was closed again. The listener may still be taking
  // the last ones from its backlog: at least the kept ones are waited for before the count is read.
  EXPECT_TRUE(listener.WaitFor(0, kept, 10000));
  EXPECT_TRUE(listener.WaitFor(0, listener.Connections(), 10000));
  EXPECT_GE(listener.Connections(), kept);
}

}  // namespace
