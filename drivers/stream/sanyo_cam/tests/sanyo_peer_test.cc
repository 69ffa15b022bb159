// sanyo_cam's HD path against GStreamer's RTSP server: the stream at the path the camera's network
// page names, on the port it names, frames through DeliverData to the host.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/driver_module.h"
#include "fake_sanyo_camera.h"
#include "host/stand_in_host.h"
#include "rtsp_peer.h"
#include "sanyo_device.h"

namespace {

using fakes::SanyoReply;

// Runs the HD path end to end: the identification page selects the HD2100, the network page
// supplies the RTSP port and path, and the client loaded from rtsp_client.so pulls H.264 from the
// running peer.
TEST(SanyoPeer, HdStreamAtTheNetworkPagesPath) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  // Both aliases lead to the same media, so arriving frames alone would not tell which path the
  // driver asked for. The RtspUrl check below settles that.
  options.aliases = {{"/VideoInput/1/h264/1", "/h264"}, {"/cam/h264/two", "/h264"}};
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  fakes::SanyoCamera cam;
  cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("model_name:(VCC-HD2100)"));
  cam.Set("/cgi-bin/net.cgi",
          SanyoReply("<INPUT name=\"rtsp_port\" value=\"" + std::to_string(peer.Port()) +
                     "\"><INPUT type=\"text\" name=\"h_stream1\" value=\"cam/h264/two\">"));
  netdev::CDriverModule<sanyo::CSanyoDevice> d(folder.Path() + "sanyo_cam.ini");
  std::string client = host::BinFolder() + "rtsp_client.so";
  // The client must be loaded before Connect, which opens the RTSP stream of an HD model and fails
  // without one.
  ASSERT_EQ(d.LoadRTSPClient(client.data()), S_OK);
  host::CallbackRecorder rec;
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "SANYO - VCC-HD2100(H.264)";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1,
                      CODEC_H264, model.data()),
            S_OK);
  EXPECT_EQ(d.RtspUrl(), peer.Url("/cam/h264/two"));
  EXPECT_GT(d.GetVideoParams()->nExtraDataLen, 0);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        for (const auto& f : rec.Frames())
          if (f.codec == CODEC_H264 && f.kind == 0) return true;
        return false;
      },
      20000));
  d.Disconnect();
  // Read after Disconnect, so errors the peer met during teardown count too.
  EXPECT_TRUE(peer.MediaErrors().empty());
}

}  // namespace
