// onvif_cam's reopen against the fake device, streaming through the recording RTSP client: a UDP
// stream that opens and stays silent moves on to RTSP over TCP.
#include <gtest/gtest.h>

#include <vector>

#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "onvif_cam_device.h"
#include "recording_client.h"

namespace {

TEST(OnvifCamReopen, SilentUdpMovesToRtspOverTcp) {
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice fake;
  host::CallbackRecorder rec;
  auto* device = new onvifcam::COnvifDevice();
  device->NonDelegatingAddRef();
  device->BindSecurityAddOn("");
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(device);
  ASSERT_NE(api, nullptr);
  device->SetRTSPTransport(0);
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF";
  ASSERT_EQ(device->Connect(rec.Context(), address, 0, fake.Port(), user, pw, 1, CODEC_H264, model), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // No frame ever comes: each loss (82) after an Open counts against its transport.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(netdev_test::InjectAndWaitForOpen(api, 82)) << i;
  EXPECT_EQ(netdev_test::RecordedOpenTransports(api), (std::vector<int>{0, 1, 1, 1, 2}));
  device->Disconnect();
  rec.MarkStopped();
  device->NonDelegatingRelease();
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
