// Connection and streaming against the fake ONVIF device and GStreamer's RTSP server: service
// paths, profiles, the stream URI pointed at the connected address, H.264 frames at the stand-in
// host, the parameter sets in front of key frames on the extended path, and the reopen that cycles
// the transports after the server is gone.
#include <gtest/gtest.h>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"
#include "rtsp_peer.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;

std::string Protocol(const netdev_test::SoapRequestRecord& r) {
  size_t a = r.body.find("<Protocol>");
  size_t b = r.body.find("</Protocol>");
  return a == std::string::npos || b == std::string::npos ? "" : r.body.substr(a + 10, b - a - 10);
}

class OnvifStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rtsp.Start(&error)) << error;
    FakeOnvifIdentity id;
    id.streamUri = "rtsp://192.0.2.10:" + std::to_string(rtsp.Port()) + "/h264";  // a camera's own address
    fake.SetIdentity(id);
    device = new COnvifDevice();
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
  HRESULT Connect(const char* model) {
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    std::string m = model;
    return device->Connect(rec.Context(), address, 0, fake.Port(), user, pw, 1, CODEC_H264, m.data());
  }

  host::HostFolder folder;
  netdev_test::RtspPeer rtsp;
  FakeOnvifDevice fake;
  host::CallbackRecorder rec;
  COnvifDevice* device = nullptr;
};

TEST_F(OnvifStream, ConnectStreamsH264FromTheRewrittenUri) {
  device->SetRTSPTransport(1);
  ASSERT_EQ(Connect("ONVIF(SubStream)"), S_OK);
  EXPECT_EQ(device->m_bstrProfileToken, "Profile_2");
  EXPECT_EQ(device->m_szStreamUri[1], "rtsp://127.0.0.1:" + std::to_string(rtsp.Port()) + "/h264");
  EXPECT_EQ(device->m_bStreamOpened, 1);
  EXPECT_GE(fake.RequestsFor("GetCapabilities").size(), 1u);
  EXPECT_GE(fake.RequestsFor("GetProfiles").size(), 1u);
  auto uris = fake.RequestsFor("GetStreamUri");
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_EQ(Protocol(uris[0]), "RTSP");
  _tagVideoParams* vp = device->GetVideoParams();
  EXPECT_EQ(vp->codec, CODEC_H264);
  EXPECT_GT(vp->nExtraDataLen, 0);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(10, 30000));
  // The server makes a key frame a second; a stream joined after its first one (a slow build)
  // brings the next within the GOP, not necessarily within the first ten frames.
  EXPECT_TRUE(rec.WaitFor(
      [&] {
        for (const auto& f : rec.Frames())
          if (f.codec == CODEC_H264 && f.kind == FRAME_I) return true;
        return false;
      },
      30000));
  for (const auto& f : rec.Frames()) EXPECT_FALSE(f.extended);
}

TEST_F(OnvifStream, KeyFramesCarryTheParameterSetsOnTheExtendedPath) {
  device->SetRTSPTransport(1);
  ASSERT_EQ(Connect("ONVIF"), S_OK);
  ASSERT_EQ(device->SetExtDataCallback(&host::CallbackRecorder::OnExtData), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        for (const auto& f : rec.Frames())
          if (f.kind == FRAME_I) return true;
        return false;
      },
      20000));
  for (const auto& f : rec.Frames()) {
    EXPECT_TRUE(f.extended);
    if (f.kind != FRAME_I || f.codec != CODEC_H264) continue;
    ASSERT_GE(f.head.size(), 5u);
    // 00 00 00 01 then the sequence parameter set (NAL type 7).
    EXPECT_EQ(f.head[0], 0);
    EXPECT_EQ(f.head[1], 0);
    EXPECT_EQ(f.head[2], 0);
    EXPECT_EQ(f.head[3], 1);
    EXPECT_EQ(f.head[4] & 0x1F, 7);
    break;
  }
}

TEST_F(OnvifStream, LostServerReopensCyclingTheTransports) {
  device->SetRTSPTransport(0);
  ASSERT_EQ(Connect("ONVIF"), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 20000));
  fake.Clear();
  rtsp.Kill();
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        for (const auto& s : rec.Statuses())
          if (s.code == 80 || s.code == 82 || s.code == 92 || s.code == 96) return true;
        return false;
      },
      20000));
  // The first failed reopen stays on UDP; then RTSP, HTTP and UDP again.
  std::vector<std::string> seen;
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        seen.clear();
        for (const auto& r : fake.RequestsFor("GetStreamUri")) seen.push_back(Protocol(r));
        return seen.size() >= 4;
      },
      40000))
      << seen.size();
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"UDP", "RTSP", "HTTP", "UDP"}));
}

// The host's control interfaces identify the device again while the stream, the digital I/O
// thread with its event pulls, the PTZ worker and (once the server is gone) a reopen use the
// connection: each Init rewrites it whole under its lock and the stream goes on for the host.
TEST_F(OnvifStream, EveryInitMethodWhileStreamingAndEventsRun) {
  fake.ServeEvents(20);
  device->SetDioTiming(10, 50);
  device->SetRTSPTransport(1);
  ASSERT_EQ(Connect("ONVIF"), S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF";
  auto initEverything = [&] {
    _tagPTZINFO info{};
    EXPECT_EQ(device->InitPTZCtrl(0, address, fake.Port(), user, pw, &info), S_OK);
    device->PanLeft(true);
    EXPECT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, model), S_OK);
    EXPECT_EQ(device->InitProfileCtrl(0, address, fake.Port(), user, pw, model), S_OK);
  };
  for (int i = 0; i < 3; ++i) initEverything();
  const size_t framesBefore = rec.FrameCount();
  ASSERT_TRUE(rec.WaitForFrames(framesBefore + 3, 20000)) << "the stream stopped after the Init calls";
  EXPECT_TRUE(rec.WaitFor([&] { return !fake.RequestsFor("PullMessages").empty(); }, 20000));
  // A reopen on the client's thread reads the connection while the host rewrites it.
  rtsp.Kill();
  fake.Clear();
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        initEverything();
        return fake.RequestsFor("GetStreamUri").size() >= 2;
      },
      40000));
  device->DeinitPTZCtrl();
  device->DeinitDioCtrl();
  device->DeinitProfileCtrl();
  const COnvifDevice::ConnectTarget t = device->ConnTarget();
  EXPECT_EQ(t.ip, "127.0.0.1");
  EXPECT_EQ(t.user, "admin");
  EXPECT_EQ(t.password, "pw");
}

}  // namespace
