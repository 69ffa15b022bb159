// panasonic_cam's RTSP alternative against GStreamer's RTSP server: series 1 H.264 at
// nphH264AAC/<size> and series 2 MPEG-4 at MediaInput/mpeg4, on the port each series reports.
#include <gtest/gtest.h>

#include <string>

#include "fake_panasonic_camera.h"
#include "host/stand_in_host.h"
#include "panasonic_cam_device.h"
#include "rtsp_peer.h"

namespace {

TEST(PanasonicCamRtsp, BothSeriesStreamThroughTheClientLibrary) {
  host::HostFolder folder;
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
    ASSERT_EQ(dev->LoadRTSPClient(lib.data()), S_OK);
    std::string address = "127.0.0.1", user = "admin", password = "secret", model = c.model;
    ASSERT_EQ(dev->Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1,
                           CODEC_UNKNOWN, model.data()),
              S_OK);
    EXPECT_EQ(dev->m_bStreamByThreads, 0);
    EXPECT_EQ(dev->VideoRequest(), peer.Url(c.series == 1 ? "/nphH264AAC/640x480" : "/MediaInput/mpeg4"));
    ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitFor(
        [&] {
          for (const auto& f : rec.Frames())
            if (f.codec == c.codec) return true;
          return false;
        },
        20000));
    dev->Disconnect();
    rec.MarkStopped();
    dev.reset();
    EXPECT_TRUE(rec.Misuse().empty());
  }
  EXPECT_TRUE(peer.MediaErrors().empty());
}

}  // namespace
