// The reopen's transport cycle of the ONVIF class against the fake device, streaming through the
// recording RTSP client: a stream that opens and stays silent moves on to the next transport.
#include <gtest/gtest.h>

#include <vector>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"
#include "recording_client.h"

namespace {

using netdev_test::FakeOnvifDevice;

// Silence (82) after each Open that succeeded: UDP is given up, then RTSP over TCP after its three
// tries. A stream that delivered before its loss keeps its transport and gets three tries anew.
TEST(OnvifReopen, SilenceAfterAnOpenCountsAgainstTheTransport) {
  const struct {
    const char* name;
    int framesAtStart;
    std::vector<int> opens;  // the transports of the Opens, the connect's first
  } cases[] = {
      {"silent from the connect", 0, {0, 1, 1, 1, 2}},
      {"silent after frames", 2, {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    FakeOnvifDevice fake;
    host::CallbackRecorder rec;
    auto* device = new COnvifDevice();
    device->NonDelegatingAddRef();
    device->BindSecurityAddOn("");
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(device);
    ASSERT_NE(api, nullptr);
    api->set_frames(c.framesAtStart, CODEC_H264);
    device->SetRTSPTransport(0);
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF";
    ASSERT_EQ(device->Connect(rec.Context(), address, 0, fake.Port(), user, pw, 1, CODEC_H264, model), S_OK);
    ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitFor([&] { return api->frames_delivered() == c.framesAtStart; }, 20000));
    for (size_t i = 1; i < c.opens.size(); ++i) ASSERT_TRUE(netdev_test::InjectAndWaitForOpen(api, 82)) << i;
    EXPECT_EQ(netdev_test::RecordedOpenTransports(api), c.opens);
    device->Disconnect();
    rec.MarkStopped();
    device->NonDelegatingRelease();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace
