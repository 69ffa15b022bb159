// etrovision_cam.so as the host loads it, for a model of the second stream: the RTSP port of the
// device's second profile, the stream itself from GStreamer's RTSP server at the root path.
#include <gtest/gtest.h>

#include <string>

#include "etrovision_camera.h"
#include "host/stand_in_host.h"
#include "rtsp_peer.h"

namespace {

TEST(EtrovisionPeer, Stream2ComesFromTheRtspServer) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.user = "admin";
  options.password = "4321";
  options.aliases = {{"/", "/h264"}};
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  netdev_test::EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  camera.SetPage("GET /config/video.cgi?profileid=2",
                 "format=RTP\r\nport=" + std::to_string(peer.Port()) + "\r\n");
  camera.ServeGuestPageWithOwnPort();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "etrovision_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  // The host's path: the driver takes the third generation beside it.
  std::string client = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(src->LoadRTSPClient(client.data()), S_OK);
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "4321", model = "Etrovision - EV8580 Stream2";
  src->SetAudio(0);
  ASSERT_EQ(src->Connect(rec.Context(), ip.data(), 0, camera.Port(), user.data(), password.data(), 1,
                         CODEC_UNKNOWN, model.data()),
            S_OK);
  EXPECT_EQ(src->GetVideoParams()->codec, CODEC_H264);
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 30000));
  EXPECT_EQ(rec.Frames().front().codec, CODEC_H264);
  // No encp stream was opened for this stream.
  EXPECT_EQ(camera.StreamLogins(), 0);
  src->Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();

  // With audio on, the stream's AAC is described with its decoder configuration after the format.
  host::CallbackRecorder rec2;
  src->SetAudio(1);
  ASSERT_EQ(src->Connect(rec2.Context(), ip.data(), 0, camera.Port(), user.data(), password.data(), 1,
                         CODEC_UNKNOWN, model.data()),
            S_OK);
  const _tagAudioParams* a = src->GetAudioParams();
  EXPECT_EQ(a->codec, CODEC_AUDIO_AAC);
  EXPECT_EQ(a->wfx.wFormatTag, 0xFF);
  EXPECT_GT(a->wfx.cbSize, 0);
  EXPECT_LT(a->wfx.cbSize, 256);
  src->Disconnect();
  rec2.MarkStopped();
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_TRUE(peer.MediaErrors().empty());
}

}  // namespace
