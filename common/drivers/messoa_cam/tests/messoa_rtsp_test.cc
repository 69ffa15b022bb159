// messoa_cam's RTSP path: a model text choosing MPEG4_2 opens rtsp://<camera>:8554/mpeg4, an H.264
// one rtsp://<camera>:554/mpeg4, through the host's client library, whose frames the driver passes
// on to the host.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "messoa_camera.h"
#include "messoa_device.h"
#include "rtsp_peer.h"

namespace {

using Device = netdev::CDriverModule<CMessoaDevice>;

// Each model text that takes the RTSP path streams through the host's client library: the second
// MPEG-4 stream on the camera's port 8554, and the H.264 models (a camera outside the NDF and NIC
// families whose codec text names neither JPEG nor MPEG-4) on 554, which connected and started
// but never streamed, the client never started.
TEST(MessoaRtsp, EveryRtspModelStreamsThroughTheClientLibrary) {
  struct Case {
    const char* model;
    int port;  // the camera's fixed RTSP port, free in the test's network namespace
    std::vector<std::pair<std::string, std::string>> aliases;
    CODEC_TYPE codec;
  } cases[] = {
      {"NCB855(MPEG4_2)", 8554, {}, CODEC_MPEG4},
      {"NCB855(H.264)", 554, {{"/mpeg4", "/h264"}}, CODEC_H264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    host::HostFolder folder;
    netdev_test::RtspPeerOptions options;
    options.user = "admin";
    options.password = "secret";
    options.port = c.port;
    options.aliases = c.aliases;
    netdev_test::RtspPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
    fakes::MessoaCamera cam(fakes::MessoaCameraConfig{});
    ASSERT_TRUE(cam.Start());

    host::CallbackRecorder rec;
    auto* dev = new Device;
    std::string lib = host::BinFolder() + "rtsp_client.so";
    EXPECT_EQ(dev->LoadRTSPClient(lib.data()), S_OK);
    std::string address = "127.0.0.1", user = "admin", password = "secret", model = c.model;
    ASSERT_EQ(dev->Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1,
                           CODEC_MPEG4, model.data()),
              S_OK);
    EXPECT_EQ(dev->m_bStreamByThreads, 0);
    EXPECT_EQ(dev->m_dwStreamThreadType, 0u);
    EXPECT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    EXPECT_TRUE(rec.WaitForFrames(5, 15000)) << rec.Frames().size() << " frames";
    for (const auto& f : rec.Frames()) EXPECT_EQ(f.codec, c.codec);
    dev->Disconnect();
    rec.MarkStopped();
    delete dev;
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

TEST(MessoaRtsp, RtspPathWithoutClientFailsTheConnect) {
  host::HostFolder folder;
  fakes::MessoaCamera cam(fakes::MessoaCameraConfig{});
  ASSERT_TRUE(cam.Start());
  host::CallbackRecorder rec;
  Device dev;
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "NCB855(MPEG4_2)";
  EXPECT_EQ(dev.Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_MPEG4,
                        model.data()),
            E_FAIL);
  EXPECT_EQ(dev.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_POINTER);
  dev.Disconnect();
}

}  // namespace
