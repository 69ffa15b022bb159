// hisharp_cam.so as the host loads it: the models of its description file, identification over
// the camera's pages, and streams from GStreamer's RTSP server on the port the camera names.
#include <gtest/gtest.h>

#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "rtsp_peer.h"

namespace {

// The lists are compared whole, so order counts as well as content: seven models in the
// description file's order, HS-5020 with H.264 alone. The folder is declared before the library
// and so is destroyed after it.
TEST(HisharpModule, ListsTheModelsOfItsDescriptionFile) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "hisharp_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brands, std::vector<std::string>{"HiSharp"});
  EXPECT_EQ(d.models, (std::vector<std::string>{"HiSharp - HS-2010(H.264)", "HiSharp - HS-2010(MJPEG)",
                                                "HiSharp - HS-2020(H.264)", "HiSharp - HS-2020(MJPEG)",
                                                "HiSharp - HS-3010(H.264)", "HiSharp - HS-3010(MJPEG)",
                                                "HiSharp - HS-5020(H.264)"}));
}

// The camera's pages and the RTSP server are two separate fakes. The driver learns the stream port
// from the rtsp group page, so frames arrive only if that page was read and its port used.
TEST(HisharpStream, StreamsFromTheRtspServerOnTheCamerasPort) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.user = "admin";
  options.password = "4321";
  // Started before the camera exists, because the page handler below reads peer.Port() by
  // reference; declaring it first also keeps it alive longer than the handler.
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  netdev_test::HttpFakeServer cam;
  cam.RequireBasic("admin", "4321");
  cam.CloseAfterEachReply();
  cam.OnAny([&](const netdev_test::HttpRequestRecord& r) {
    const std::string group = netdev_test::QueryValue(r.query, "group");
    if (group == "device") return netdev_test::TextReply("device.vendor=HiSharp\r\ndevice.model=HS-2010\r\n");
    if (group == "rtsp") return netdev_test::TextReply("rtsp.port=" + std::to_string(peer.Port()) + "\r\n");
    if (group == "network") return netdev_test::TextReply("network.mac=00:11:22:33:44:55\r\n");
    return netdev_test::HttpReply{404, "Not Found"};
  });
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "hisharp_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  std::string client = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(src->LoadRTSPClient(client.data()), S_OK);
  // Both cases pass CODEC_H264 to Connect, so the codec expected of the frames follows from the
  // model text: HS-2010(MJPEG) must give CODEC_MJPEG in spite of the argument.
  struct Case {
    const char* model;
    CODEC_TYPE codec;
  } cases[] = {{"HS-2010(H.264)", CODEC_H264}, {"HS-2010(MJPEG)", CODEC_MJPEG}};
  for (const auto& c : cases) {
    // A new recorder for each model keeps the first stream's frames from satisfying the second
    // case's wait.
    host::CallbackRecorder rec;
    std::string ip = "127.0.0.1", user = "admin", password = "4321", model = c.model;
    ASSERT_EQ(src->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                           model.data()),
              S_OK)
        << c.model;
    ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(5, 20000)) << c.model;
    for (const auto& f : rec.Frames())
      if (f.kind != FRAME_AUDIO) {
        EXPECT_EQ(f.codec, c.codec) << c.model;
      }
    // Frames may still arrive until Disconnect, so the recorder is marked as stopped after it and
    // asked for misuse last.
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty()) << c.model;
  }
  // The object's code lives in the loaded library, so it is released while lib is still in scope.
  src->Release();
}

}  // namespace
