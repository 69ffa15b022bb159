// wisenet_cam's class streaming from GStreamer's RTSP server through the host's RTSP client
// library: URLs from the description file (a control-path option, a substream, a stream on a
// second port read from the camera), frames straight to the stand-in host.
#include <gtest/gtest.h>

#include "fake_sunapi_camera.h"
#include "platform/ini_file.h"
#include "rtsp_peer.h"
#include "wisenet_test_util.h"

namespace {

TEST(WisenetRtspPeer, UrlsFromTheDescriptionFileStreamToTheHost) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.user = "admin";
  options.password = "4321";
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  fakes::SunapiCameraConfig config;
  config.rtspPort = peer.Port();
  fakes::FakeSunapiCamera cam(config);
  cam.AddRtspLine("Port2=" + std::to_string(peer.Port()));

  auto* dev = new CWisenetDevice;
  dev->NonDelegatingAddRef();
  dev->SetDescriptionFiles(wisenet_test::WisenetFixture("rtsp.ini"), folder.Path() + "none.inc");
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(dev->LoadRTSPClient(lib.data()), S_OK);
  ASSERT_NE(dev->VideoClient(), nullptr);
  struct Case {
    const char* model;
    CODEC_TYPE codec;
  } cases[] = {{"XNP-6320H(H.264)", CODEC_H264}, {"XNP-6320H(H.264 720p)", CODEC_MJPEG}, {"XNP-6320H(MJPEG)", CODEC_MJPEG}};
  for (const auto& c : cases) {
    host::CallbackRecorder rec;
    std::string ip = "127.0.0.1", user = "admin", password = "4321", model = c.model;
    ASSERT_EQ(dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_H264,
                           model.data()),
              S_OK)
        << c.model;
    EXPECT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(5, 20000)) << c.model;
    for (const auto& f : rec.Frames()) {
      if (f.kind != FRAME_AUDIO) {
        EXPECT_EQ(f.codec, c.codec) << c.model;
      }
    }
    if (c.codec == CODEC_H264) {
      // The control-path option of the H.264 key, formatted with the stream index 0.
      EXPECT_EQ(platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel00", "rtsp_control_path", "?"),
                "track0");
    }
    dev->Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty()) << c.model;
  }
  EXPECT_EQ(dev->m_VideoParams.vih.bmiHeader.biWidth, 320);
  delete dev;
}

}  // namespace
