// onvif_cam streaming a media2 camera: the fake ONVIF device names a media2 service whose
// GetStreamUri points at GStreamer's RTSP server; H.264 frames reach the stand-in host and the
// event-support report follows the open.
#include <gtest/gtest.h>

#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "onvif_cam_device.h"
#include "rtsp_peer.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;

class OnvifCamStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rtsp.Start(&error)) << error;
    const std::string base = "http://127.0.0.1:" + std::to_string(fake.Port()) + "/onvif/";
    const std::string uri = "rtsp://192.0.2.10:" + std::to_string(rtsp.Port()) + "/h264";
    fake.On("GetServices", [base](const SoapRequestRecord&) {
      return FakeOnvifDevice::Ok("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                                 "http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>" + base +
                                 "media2_service</tds:XAddr></tds:Service></tds:GetServicesResponse>");
    });
    fake.On("GetStreamUri", [uri](const SoapRequestRecord& r) -> SoapReply {
      if (r.target != "/onvif/media2_service") return FakeOnvifDevice::Fault("ter:ActionNotSupported");
      return FakeOnvifDevice::Ok("<tr2:GetStreamUriResponse xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\">"
                                 "<tr2:Uri>" + uri + "</tr2:Uri></tr2:GetStreamUriResponse>");
    });
    device = new onvifcam::COnvifDevice();
    device->NonDelegatingAddRef();
    device->BindSecurityAddOn("");
    std::string client = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(device->LoadRTSPClient(client.data()), S_OK);
    ASSERT_NE(device->m_rtsp.Get(), nullptr);
  }
  void TearDown() override {
    if (device) {
      device->Disconnect();
      rec.MarkStopped();
      device->NonDelegatingRelease();
    }
    EXPECT_TRUE(rec.Misuse().empty());
  }

  host::HostFolder folder;
  netdev_test::RtspPeer rtsp;
  FakeOnvifDevice fake;
  host::CallbackRecorder rec;
  onvifcam::COnvifDevice* device = nullptr;
};

TEST_F(OnvifCamStream, Media2StreamUriIsStreamed) {
  device->SetRTSPTransport(1);
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF(MainStream)";
  ASSERT_EQ(device->Connect(rec.Context(), address, 0, fake.Port(), user, pw, 1, CODEC_H264, model), S_OK);
  EXPECT_EQ(device->m_bStreamOpened, 1);
  EXPECT_EQ(device->m_szStreamUri[1], "rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "/h264");
  auto asked = fake.RequestsFor("GetStreamUri");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/onvif/media2_service");
  EXPECT_NE(asked[0].body.find("<Protocol>RTSP</Protocol>"), std::string::npos);
  // The host's context is known from Connect on.
  ASSERT_EQ(device->SetExtStatusCallback(&host::CallbackRecorder::OnExtStatus), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(10, 20000));
  bool key = false;
  for (const auto& f : rec.Frames())
    if (f.codec == CODEC_H264 && f.kind == FRAME_I) key = true;
  EXPECT_TRUE(key);
  // When the callback was set, and once more after each reopen (a loaded machine may stall the
  // server long enough for the client to give the stream up, status 82).
  int reports = 0, lost = 0;
  for (const auto& s : rec.Statuses()) {
    if (s.extended && s.code == 0 && s.message == "Event notifications are not supported.") ++reports;
    if (s.code == 82) ++lost;
  }
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 1 + lost);
}

// The host's control interfaces identify the camera again while the stream, the event thread
// with its pulls and the PTZ worker use the connection: each Init rewrites it whole under its
// lock, the stream goes on, and the event texts keep the connected camera's id.
TEST_F(OnvifCamStream, EveryInitMethodWhileStreamingAndEventsRun) {
  fake.ServeEvents(20);
  device->SetIoTiming(50, 20, 10, 5000);
  device->SetRTSPTransport(1);
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF(MainStream)";
  ASSERT_EQ(device->Connect(rec.Context(), address, 2, fake.Port(), user, pw, 1, CODEC_H264, model), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  for (int i = 0; i < 3; ++i) {
    _tagPTZINFO info{};
    EXPECT_EQ(device->InitPTZCtrl(2, address, fake.Port(), user, pw, &info), S_OK);
    device->PanLeft(true);
    EXPECT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, model), S_OK);
    EXPECT_EQ(device->InitProfileCtrl(2, address, fake.Port(), user, pw, model), S_OK);
  }
  const size_t framesBefore = rec.FrameCount();
  ASSERT_TRUE(rec.WaitForFrames(framesBefore + 3, 20000)) << "the stream stopped after the Init calls";
  EXPECT_TRUE(rec.WaitFor([&] { return !fake.RequestsFor("PullMessages").empty(); }, 20000));
  device->DeinitPTZCtrl();
  device->DeinitDioCtrl();
  device->DeinitProfileCtrl();
  const ::COnvifDevice::ConnectTarget t = device->ConnTarget();
  EXPECT_EQ(t.cameraId, 2);
  EXPECT_EQ(t.user, "admin");
}

}  // namespace
