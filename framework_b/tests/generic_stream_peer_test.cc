// The framework-B test driver streaming from GStreamer's RTSP server through the host's RTSP
// client library: the port of rtsp_use_port(1) comes from the camera's CGI page.
#include <gtest/gtest.h>

#include <string>

#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "rtsp_peer.h"

namespace {

TEST(FwbGenericPeer, StreamsH264FromTheServerToTheHost) {
  host::HostFolder folder;
  netdev_test::RtspPeer rtsp;
  std::string error;
  ASSERT_TRUE(rtsp.Start(&error)) << error;
  netdev_test::HttpFakeServer camera;
  const int port = rtsp.Port();
  // The handler runs on a later request, so it holds its own copy of the port; a port of 8554
  // would be served as "rtsp_port=8554" and a line end.
  camera.On("GET", "/cgi-bin/port.cgi", [port](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{200, "rtsp_port=" + std::to_string(port) + "\r\n"};
  });
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "fwb_generic_test_cam.so")) << lib.Error();
  IQVNetDevSrcCtrl* src = nullptr;
  ASSERT_EQ(lib.Create(IID_IQVNetDevSrcCtrl, reinterpret_cast<void**>(&src)), S_OK);
  std::string client = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(src->LoadRTSPClient(client.data()), S_OK);
  ASSERT_EQ(src->SetRTSPTransport(1), S_OK);
  host::CallbackRecorder rec;
  char address[] = "127.0.0.1", user[] = "", pw[] = "", model[] = "G";
  // Connect gets the HTTP server's port; the RTSP server's port reaches the driver only in the CGI
  // reply.
  ASSERT_EQ(src->Connect(rec.Context(), address, 0, camera.Port(), user, pw, 1, CODEC_H264, model), S_OK);
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // Waits up to 30 seconds for 10 frames. EXPECT, unlike ASSERT, lets a failed wait still go on to
  // Disconnect and Release.
  EXPECT_TRUE(rec.WaitForFrames(10, 30000));
  bool h264 = false;
  for (const auto& f : rec.Frames()) h264 = h264 || f.codec == CODEC_H264;
  EXPECT_TRUE(h264);
  src->Disconnect();
  // Marked only after Disconnect returns, so callbacks made during it precede the mark; Misuse is
  // read last to take in Release too.
  rec.MarkStopped();
  src->Release();
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
