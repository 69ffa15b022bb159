// fine_cam_v2 in a network namespace of its own, where the cameras' port 8080 is free: the host's
// port 80 reaches the camera's 8080, in identification and in Connect.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fine_v2_device.h"
#include "host/stand_in_host.h"
#include "recording_client.h"

namespace {

// The camera's web server on 127.0.0.1:8080: each request line recorded, the RTSP port page
// answered, then closed.
class Port8080Camera {
 public:
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns.
  Port8080Camera() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the port is taken, no thread starts and Listening() tells the test.
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 8) == 0;
    if (m_ok) m_thread = std::thread([this] { Run(); });
  }
  // The order matters: the shutdown wakes the thread blocked in accept4, the join waits for it,
  // and only then is the descriptor closed. Closed earlier, its number could be reused while the
  // thread still uses it.
  ~Port8080Camera() {
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  bool Listening() const { return m_ok; }
  // Returns a copy, because the server thread may add to the list meanwhile.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
  }

 private:
  void Run() {
    for (;;) {
      const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // This is the way out of the loop once the destructor has shut the socket down.
      if (c < 0) return;
      std::string request;
      char buffer[2048];
      // A request may arrive in pieces, so reading goes on until the blank line after the headers
      // or until the client closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> g(m_lock);
        // Without a line end, find gives npos and the whole text is recorded.
        m_requests.push_back(request.substr(0, request.find("\r\n")));
      }
      // The space after the path makes the match exact. The answer 1554 differs from the usual
      // RTSP port 554, so the test can tell that it was really read.
      const std::string reply = request.starts_with("GET /cgi-bin/rtsp_port.cgi ")
                                    ? "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nRTSPPort=1554\r\n"
                                    : "HTTP/1.0 404 Not Found\r\n\r\n";
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int m_fd = -1;
  bool m_ok = false;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_requests;
};

TEST(FineV2Port, Port80ReachesTheCamerasPort8080) {
  host::HostFolder folder;
  host::CallbackRecorder host;
  Port8080Camera camera;
  ASSERT_TRUE(camera.Listening());
  auto* dev = new netdev::CObjectLifetime<CFineV2Device>;
  // This reference is given back by the Release at the end, which stands in place of a delete.
  dev->NonDelegatingAddRef();
  dev->SetDescriptionFiles(host::BinFolder() + "fine_cam_v2.ini", host::BinFolder() + "none.inc");
  ASSERT_NE(netdev_test::LoadRecordingClient(dev), nullptr);
  std::string address = "127.0.0.1", user = "admin", pw = "secret", model = "FD-IPC100";
  // The host passes port 80; the checks below expect 8080 in the device and at the camera.
  ASSERT_EQ(dev->Connect(host.Context(), address.data(), 0, 80, user.data(), pw.data(), 1, CODEC_H264, model.data()),
            S_OK);
  EXPECT_EQ(dev->GetHttpPort(), 8080);
  // The camera's page was asked on 8080 and its answer taken.
  EXPECT_EQ(dev->m_nRtspPort, 1554);
  const auto requests = camera.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "GET /cgi-bin/rtsp_port.cgi HTTP/1.1");
  dev->Disconnect();
  dev->Release();
}

}  // namespace
