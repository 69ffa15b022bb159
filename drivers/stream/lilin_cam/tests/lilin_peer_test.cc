// lilin_cam against GStreamer's RTSP server: the camera's "/http.asp" names the server's port, the
// driver plays "rtsph264" there through the host's RTSP client library, frames to the host.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "fake_lilin_cam.h"
#include "host/stand_in_host.h"
#include "lilin_device.h"
#include "rtsp_peer.h"

namespace {

// Peer, fake camera and driver share one login, and the alias maps the camera's stream path to the
// peer's own.
TEST(LilinPeer, H264AtTheStreamingPortOfTheCamera) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.user = "root";
  options.password = "kive";
  options.aliases = {{"/rtsph264", "/h264"}};
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  fakes::LilinCamConfig cfg;
  // Read after Start has succeeded and set before the fake is built, because its constructor
  // writes the port into the page.
  cfg.rtspPort = peer.Port();
  fakes::FakeLilinCam cam(cfg);
  netdev::CDriverModule<lilin_cam::CLilinDevice> d(netdev::DefaultLogin{"root", "kive"});
  std::string client = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d.LoadRTSPClient(client.data()), S_OK);
  host::CallbackRecorder rec;
  // Strings rather than literals, because Connect takes non-const char pointers.
  std::string address = "127.0.0.1", model = "LILIN - IPS 3 Series(H.264)";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, cam.Port(), nullptr, nullptr, 1, CODEC_H264, model.data()),
            S_OK);
  EXPECT_EQ(d.RequestText(), peer.Url("/rtsph264"));
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // Waits for an H.264 I-frame in particular; another codec or frame kind does not satisfy the
  // test.
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        for (const auto& f : rec.Frames())
          if (f.codec == CODEC_H264 && f.kind == FRAME_I) return true;
        return false;
      },
      20000));
  // rec is declared after d and so destroyed first; disconnecting here happens while rec still
  // exists for d's callbacks.
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
  EXPECT_TRUE(peer.MediaErrors().empty());
}

}  // namespace
