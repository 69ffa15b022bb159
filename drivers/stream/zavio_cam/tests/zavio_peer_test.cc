// zavio_cam against GStreamer's RTSP server: a camera whose RTSP is enabled names the server's
// port, and the driver plays "video.mp4" there through the host's RTSP client library.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "fake_zavio_camera.h"
#include "host/stand_in_host.h"
#include "rtsp_peer.h"
#include "zavio_device.h"

namespace {

// Connect is given the camera's page port alone; the RTSP port can reach the driver only through
// the parameter reply, so received frames show that rtspPort was followed.
TEST(ZavioPeer, VideoMp4WhenTheCameraEnablesRtsp) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.user = "admin";
  options.password = "vorte";
  options.aliases = {{"/video.mp4", "/h264"}};
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  fakes::ZavioConfig cfg;
  cfg.rtspEnabled = 1;
  cfg.rtspPort = peer.Port();
  fakes::FakeZavioCamera cam(cfg);
  // Connect below passes null for user and password, so this default login has to match what both
  // the fake's pages and the RTSP server expect.
  netdev::CDriverModule<zavio::CZavioDevice> d(netdev::DefaultLogin{"admin", "vorte"});
  std::string client = host::BinFolder() + "rtsp_client.so";
  // The client library has to be loaded before Connect, which fails for an RTSP camera without
  // one.
  ASSERT_EQ(d.LoadRTSPClient(client.data()), S_OK);
  host::CallbackRecorder rec;
  std::string address = "127.0.0.1", model = "ZAVIO - F3110";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, cam.Port(), nullptr, nullptr, 1, CODEC_MPEG4, model.data()),
            S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // H.264 is awaited although Connect asked for CODEC_MPEG4: the frames carry the codec the server
  // really streams.
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        for (const auto& f : rec.Frames())
          if (f.codec == CODEC_H264 && f.kind == FRAME_I) return true;
        return false;
      },
      20000));
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
  // No push request means that the frames came over RTSP.
  EXPECT_TRUE(cam.StreamRequests().empty());
  EXPECT_TRUE(peer.MediaErrors().empty());
}

}  // namespace
