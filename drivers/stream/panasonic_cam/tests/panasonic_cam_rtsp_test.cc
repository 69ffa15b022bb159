// panasonic_cam's RTSP alternative against GStreamer's RTSP server: series 1 H.264 at
// nphH264AAC/<size> and series 2 MPEG-4 at MediaInput/mpeg4, on the port each series reports.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

#include "fake_panasonic_camera.h"
#include "host/stand_in_host.h"
#include "panasonic_cam_device.h"
#include "rtsp_peer.h"

namespace {

TEST(PanasonicCamRtsp, BothSeriesStreamThroughTheClientLibrary) {
  host::HostFolder folder;
  // One server plays both cameras' RTSP side: the aliases map each series' path to a stream of the
  // matching codec. It outlives both cases, and its media errors are checked once at the end.
  netdev_test::RtspPeer peer(
      {.user = "admin",
       .password = "secret",
       .aliases = {{"/nphH264AAC/640x480", "/h264"}, {"/MediaInput/mpeg4", "/mpeg4"}}});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  struct Case {
    const char* name;
    int series;
    const char* model;
    CODEC_TYPE codec;
  } cases[] = {
      {"series 1 H.264", 1, "BB-HCM735(H.264 640x480)", CODEC_H264},
      {"series 2 MPEG-4", 2, "WV-NS202(MPEG4)", CODEC_MPEG4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netdev_test::FakePanasonicCamera camera;
    const std::string port = std::to_string(peer.Port());
    // The pages decide the route. Series 1 needs its model, the RTSP port and a listing of H.264
    // 640x480, so that the model's setting counts as valid. For series 2 the 404 on "/Get" makes
    // the identification go on to the second page.
    if (c.series == 1) {
      camera.SetPage("/Get?Func=Model", "ModelName:BB-HCM735\r\n");
      camera.SetPage("/Get?Func=VDelivery", "RTSPPortNo:" + port + "\r\n");
      camera.SetPage("/Get?Func=ValidResolution", "Return:0\r\nH.264 640x480\r\n");
    } else {
      camera.SetStatus("/Get", 404);
      camera.SetInfoReply("NAME=WV-NS202\r\n");
      camera.SetPage("/cgi-bin/getdata?req=RTSPMODE", "RTSPPORT:" + port + "\r\n");
    }
    host::CallbackRecorder rec;
    auto dev = std::make_unique<CPanasonicCamDriver>();
    std::string lib = host::BinFolder() + "rtsp_client.so";
    // The client library has to be loaded before Connect, which already needs it to open the
    // stream.
    ASSERT_EQ(dev->LoadRTSPClient(lib.data()), S_OK);
    std::string address = "127.0.0.1", user = "admin", password = "secret", model = c.model;
    ASSERT_EQ(dev->Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1,
                           CODEC_UNKNOWN, model.data()),
              S_OK);
    // Together with the URL below, this shows that Connect chose the RTSP route and not the
    // driver's own HTTP stream.
    EXPECT_EQ(dev->m_bStreamByThreads, 0);
    EXPECT_EQ(dev->VideoRequest(), peer.Url(c.series == 1 ? "/nphH264AAC/640x480" : "/MediaInput/mpeg4"));
    ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Waits for a frame of the expected codec and passes over others, so a first frame of another
    // kind neither satisfies nor fails the case.
    ASSERT_TRUE(rec.WaitFor(
        [&] {
          for (const auto& f : rec.Frames())
            if (f.codec == c.codec) return true;
          return false;
        },
        20000));
    // The recorder is told of the stop only once Disconnect has returned, and its misuse list is
    // read after the driver is destroyed, so the destructor is covered as well.
    dev->Disconnect();
    rec.MarkStopped();
    dev.reset();
    EXPECT_TRUE(rec.Misuse().empty());
  }
  EXPECT_TRUE(peer.MediaErrors().empty());
}

// An RTSP server on loopback that takes connections and never answers: the client's Open waits.
class StalledRtspServer {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname reads back. If any step
  // fails, the port stays 0 and no thread starts; the test checks for that before using the
  // server.
  StalledRtspServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    m_port = ntohs(a.sin_port);
    // Takes a single connection and keeps it open without reading or writing, so the client sees
    // an established connection and waits for a reply.
    m_thread = std::thread([this] {
      const int s = ::accept(m_listen, nullptr, nullptr);
      if (s < 0) return;
      m_accepted = s;
      m_began = true;
    });
  }
  // The shutdown wakes an accept that is still waiting, without which the join would hang if
  // nobody had connected. The sockets are closed after the join, when the thread no longer uses
  // them and m_accepted has its final value.
  ~StalledRtspServer() {
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (m_accepted >= 0) ::close(m_accepted);
    if (m_listen >= 0) ::close(m_listen);
  }
  int Port() const { return m_port; }
  // True once the TCP connection is accepted; it does not say that a request has arrived.
  bool OpenBegan() const { return m_began; }

 private:
  int m_listen = -1, m_accepted = -1, m_port = 0;
  // Atomic because the test polls it while the thread sets it. m_accepted needs no such care, as
  // the destructor reads it after joining the thread.
  std::atomic<bool> m_began{false};
  std::thread m_thread;
};

// A Disconnect from another thread while the Connect waits in the client's Open of a camera whose
// RTSP server never answers: the Disconnect stops the client, which cuts the Open, and returns
// promptly instead of waiting the cut Connect out.
TEST(PanasonicCamRtsp, DisconnectCutsAConnectWaitingInAStalledOpen) {
  host::HostFolder folder;
  StalledRtspServer server;
  ASSERT_NE(server.Port(), 0);
  netdev_test::FakePanasonicCamera camera;
  camera.SetPage("/Get?Func=Model", "ModelName:BB-HCM735\r\n");
  camera.SetPage("/Get?Func=VDelivery", "RTSPPortNo:" + std::to_string(server.Port()) + "\r\n");
  camera.SetPage("/Get?Func=ValidResolution", "Return:0\r\nH.264 640x480\r\n");
  host::CallbackRecorder rec;
  auto dev = std::make_unique<CPanasonicCamDriver>();
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(dev->LoadRTSPClient(lib.data()), S_OK);
  // Lets the wait below end early if Connect gives up before it reaches the RTSP server, instead
  // of using up the 30 seconds.
  std::atomic<bool> returned{false};
  std::thread connecting([&] {
    // The strings live inside the thread's function, so their buffers last until the Connect using
    // them returns.
    std::string address = "127.0.0.1", user = "admin", password = "secret", model = "BB-HCM735(H.264 640x480)";
    // The result is not checked: what counts here is how quickly Disconnect returns, not what the
    // interrupted Connect reports.
    dev->Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                 model.data());
    returned = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.OpenBegan() && !returned && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(server.OpenBegan());
  const auto start = std::chrono::steady_clock::now();
  // Runs on the test's thread while Connect is still inside the same object on the other one.
  dev->Disconnect();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Joined after the time is taken, so the figure covers Disconnect alone, and before the reset
  // below, because the thread still uses the object.
  connecting.join();
  std::printf("[ measured ] Disconnect took %lld ms\n", static_cast<long long>(ms));
  // Generous: the cut Connect's own limit is seconds longer.
  EXPECT_LT(ms, 2000);
  rec.MarkStopped();
  dev.reset();
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
