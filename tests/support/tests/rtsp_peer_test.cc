// GStreamer's RTSP server as a child process, used from two threads at once as the lifetime
// programs do: one asks whether it runs (and for its address) while the other kills and restarts
// it. Under ThreadSanitizer a race on the server's process id shows here. And the server itself:
// a client that sets up only some streams of a mount plays them without the media failing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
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

// A bare RTSP client over one TCP connection (streams interleaved), enough to set up a chosen
// stream of a mount: each call fails the test when the server does not answer in time.
class BareRtspClient {
 public:
  explicit BareRtspClient(int port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~BareRtspClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Connected() const { return m_connected; }

  // Sends one request and returns the reply's status line, headers and body ("" when none came);
  // interleaved packets read meanwhile are counted.
  std::string Request(const std::string& method, const std::string& url, const std::string& headers) {
    std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n" + headers + "\r\n";
    if (send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
    for (;;) {
      if (!SkipPackets()) return "";
      size_t end = m_in.find("\r\n\r\n");
      if (m_in.rfind("RTSP/", 0) == 0 && end != std::string::npos) {
        size_t length = 0;
        size_t at = m_in.find("Content-Length:");
        if (at != std::string::npos && at < end) length = std::strtoul(m_in.c_str() + at + 15, nullptr, 10);
        if (m_in.size() >= end + 4 + length) {
          std::string reply = m_in.substr(0, end + 4 + length);
          m_in.erase(0, reply.size());
          return reply;
        }
      }
      if (!Fill()) return "";
    }
  }

  // Reads until `count` packets of `channel` have come; false when the server stops sending.
  bool WaitPackets(int channel, int count) {
    SkipPackets();
    while (m_packets[channel & 0xff] < count) {
      if (!Fill()) return false;
      SkipPackets();
    }
    return true;
  }

 private:
  // Takes the whole interleaved packets at the front of what was read.
  bool SkipPackets() {
    while (m_in.size() >= 4 && m_in[0] == '$') {
      size_t length = (static_cast<uint8_t>(m_in[2]) << 8) | static_cast<uint8_t>(m_in[3]);
      if (m_in.size() < 4 + length) return true;
      ++m_packets[static_cast<uint8_t>(m_in[1])];
      m_in.erase(0, 4 + length);
    }
    return true;
  }
  bool Fill() {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    char buf[4096];
    ssize_t got = recv(m_fd, buf, sizeof buf, 0);
    if (got <= 0) return false;
    m_in.append(buf, static_cast<size_t>(got));
    return true;
  }

  int m_fd;
  bool m_connected = false;
  int m_cseq = 0;
  std::string m_in;
  int m_packets[256] = {};
};

std::string HeaderValue(const std::string& reply, const std::string& name) {
  size_t at = reply.find(name + ": ");
  if (at == std::string::npos) return "";
  size_t end = reply.find_first_of(";\r", at);
  return reply.substr(at + name.size() + 2, end - at - name.size() - 2);
}

// Most clients here set up the video of a mount and leave its audio: the stream nobody set up
// must not fail the media (the server reported "not-linked" from the audio source on every such
// PLAY). The audio alone, as a host's separate audio client takes it, likewise.
TEST(RtspPeer, OneStreamOfAMountPlaysWithoutAMediaError) {
  netdev_test::RtspPeer peer;
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  struct Case {
    const char* path;
    int stream;  // 0 the video, 1 the audio
  } cases[] = {{"/h264", 0}, {"/h265", 0}, {"/mjpeg", 0}, {"/alaw", 0}, {"/h265", 1}, {"/mjpeg", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " stream " + std::to_string(c.stream));
    BareRtspClient client(peer.Port());
    ASSERT_TRUE(client.Connected());
    const std::string url = peer.Url(c.path);
    std::string reply = client.Request("DESCRIBE", url, "Accept: application/sdp\r\n");
    ASSERT_NE(reply.find("RTSP/1.0 200"), std::string::npos) << reply;
    reply = client.Request("SETUP", url + "/stream=" + std::to_string(c.stream),
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_NE(reply.find("RTSP/1.0 200"), std::string::npos) << reply;
    const std::string session = HeaderValue(reply, "Session");
    ASSERT_FALSE(session.empty()) << reply;
    reply = client.Request("PLAY", url, "Session: " + session + "\r\nRange: npt=0.000-\r\n");
    ASSERT_NE(reply.find("RTSP/1.0 200"), std::string::npos) << reply;
    // A second of the stream: the other stream's source has long pushed into nothing by then.
    EXPECT_TRUE(client.WaitPackets(0, 25));
    client.Request("TEARDOWN", url, "Session: " + session + "\r\n");
  }
  EXPECT_EQ(peer.MediaErrors(), std::vector<std::string>{});
  EXPECT_EQ(peer.Stop(), 0);
}

}  // namespace
