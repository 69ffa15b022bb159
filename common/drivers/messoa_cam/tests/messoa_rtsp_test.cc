// messoa_cam's RTSP path: a model text choosing MPEG4_2 opens rtsp://<camera>:8554/mpeg4 through
// the host's client library, whose frames the driver passes on to the host.
#include <gtest/gtest.h>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "messoa_camera.h"
#include "messoa_device.h"
#include "rtsp_peer.h"

namespace {

using Device = netdev::CDriverModule<CMessoaDevice>;

TEST(MessoaRtsp, SecondMpeg4StreamComesThroughTheClientLibrary) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.user = "admin";
  options.password = "secret";
  // The camera's fixed port for its second MPEG-4 stream, free in the test's network namespace.
  options.port = 8554;
  netdev_test::RtspPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  fakes::MessoaCamera cam(fakes::MessoaCameraConfig{});
  ASSERT_TRUE(cam.Start());

  host::CallbackRecorder rec;
  auto* dev = new Device;
  std::string lib = host::BinFolder() + "rtsp_client.so";
  EXPECT_EQ(dev->LoadRTSPClient(lib.data()), S_OK);
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "NCB855(MPEG4_2)";
  ASSERT_EQ(dev->Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_MPEG4,
                         model.data()),
            S_OK);
  EXPECT_EQ(dev->m_bStreamByThreads, 0);
  EXPECT_EQ(dev->m_dwStreamThreadType, 0u);
  EXPECT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 15000));
  for (const auto& f : rec.Frames()) EXPECT_EQ(f.codec, CODEC_MPEG4);
  dev->Disconnect();
  rec.MarkStopped();
  delete dev;
  EXPECT_TRUE(rec.Misuse().empty());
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
