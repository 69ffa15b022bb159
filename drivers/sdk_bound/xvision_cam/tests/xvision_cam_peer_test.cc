// xvision_cam's RTSP families against GStreamer's RTSP server: the param.cgi camera's stream paths
// by codec, the httpapi camera's secondary stream with audio, both through the host's first client
// generation, with the image values read and written on the connected device and the refused login
// reported as 91.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/driver_module.h"
#include "fake_xvision_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/wait_until.h"
#include "rtsp_peer.h"
#include "xvision_device.h"

namespace {

using Device = netdev::CDriverModule<CXvisionDevice>;
using fakes::FakeXvisionCamera;

const char kUser[] = "admin";
const char kPassword[] = "secret";

netdev_test::RtspPeerOptions PeerOptions() {
  netdev_test::RtspPeerOptions o;
  o.user = kUser;
  o.password = kPassword;
  o.aliases = {{"/h264/media.amp", "/h264"}, {"/mpeg4/media.amp", "/mpeg4"}, {"/video1s+audio1", "/h264"}};
  return o;
}

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, std::string model) {
  std::string address = "127.0.0.1", user = kUser, password = kPassword;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_MJPEG,
                   model.data());
}

class XvisionPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
  }
  // An httpapi X118 whose network page names the peer.
  void HttpapiPages(FakeXvisionCamera& cam) {
    cam.SetPage("system", fakes::HttpapiSystemPage("X118", 0));
    cam.SetPage("video", fakes::HttpapiVideoPage(8, 0));
    cam.SetPage("network", fakes::HttpapiNetworkPage(peer.Port()));
    cam.SetPage("audio", "AUD_ALGORITHM=1\r\nAUD_BITRATE=1\r\n");
  }
  host::HostFolder folder;
  netdev_test::RtspPeer peer{PeerOptions()};
};

TEST_F(XvisionPeer, ParamCgiStreamsByCodec) {
  struct Case {
    const char* model;
    const char* path;
    CODEC_TYPE codec;
  } cases[] = {{"X104S h.264", "/h264/media.amp", CODEC_H264},
               {"X104S mpeg4", "/mpeg4/media.amp", CODEC_MPEG4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    FakeXvisionCamera cam(FakeXvisionCamera::Kind::kParamCgi, kUser, kPassword);
    cam.SetPage("list", fakes::ParamCgiList("AM9730M", peer.Port()));
    cam.SetPage("imagesize", "image width = 704\r\nimage height = 576\r\n");
    cam.SetPage("sensor", "ImageSource.I0.Sensor.Brightness=40\r\nImageSource.I0.Sensor.Contrast=60\r\n");
    host::CallbackRecorder rec;
    auto* d = new Device;
    std::string lib = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d->LoadRTSPClient(lib.data()), S_OK);
    ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), c.model), S_OK);
    EXPECT_EQ(d->Family(), xvision::kFamilyParamCgi);
    EXPECT_EQ(d->StreamUrl(), peer.Url(c.path));
    EXPECT_EQ(LoadAudioCodec(*d->GetAudioParams()), CODEC_AUDIO_G726);
    ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(5, 20000));
    for (const auto& f : rec.Frames()) EXPECT_EQ(f.codec, c.codec);

    // Host property 0 reads the camera's contrast, 1 its brightness; a second read within 2 s
    // answers from the last one.
    LONG value = -1;
    EXPECT_EQ(d->GetVideoProcAmp(0, &value), S_OK);
    EXPECT_EQ(value, 60);
    EXPECT_EQ(d->GetVideoProcAmp(1, &value), S_OK);
    EXPECT_EQ(value, 40);
    EXPECT_EQ(cam.RequestsContaining("group=ImageSource.I0.Sensor").size(), 1u);
    // A brightness change (host property 0) is the camera's contrast update, which it took.
    EXPECT_EQ(d->SetVideoProcAmp(0, 70), S_OK);
    EXPECT_TRUE(cam.WaitForRequestsContaining("ImageSource.I0.Sensor.Contrast=70", 1, 10000));
    EXPECT_TRUE(cam.RequestsContaining("Sensor.Brightness=").empty());
    d->Disconnect();
    rec.MarkStopped();
    delete d;
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

TEST_F(XvisionPeer, HttpapiSecondaryStreamWithAudio) {
  FakeXvisionCamera cam(FakeXvisionCamera::Kind::kHttpapi, kUser, kPassword);
  HttpapiPages(cam);
  host::CallbackRecorder rec;
  auto* d = new Device;
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d->LoadRTSPClient(lib.data()), S_OK);
  d->SetAudio(1);
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), "X118 secondary"), S_OK);
  EXPECT_EQ(d->Family(), xvision::kFamilyHttpapi);
  EXPECT_EQ(d->StreamUrl(), peer.Url("/video1s+audio1"));
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        bool video = false, audio = false;
        for (const auto& f : rec.Frames()) (f.kind == FRAME_AUDIO ? audio : video) = true;
        return video && audio;
      },
      20000));
  for (const auto& f : rec.Frames()) EXPECT_EQ(f.codec, f.kind == FRAME_AUDIO ? CODEC_AUDIO_AAC : CODEC_H264);

  // The video page's values, host property 0 the camera's contrast; written through the worker.
  LONG value = -1;
  EXPECT_EQ(d->GetVideoProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 22);
  EXPECT_EQ(d->GetVideoProcAmp(3, &value), S_OK);
  EXPECT_EQ(value, 33);
  EXPECT_EQ(d->SetVideoProcAmp(1, 55), S_OK);
  EXPECT_TRUE(cam.WaitForRequestsContaining("page=video&VID_BRIGHTNESS=55", 1, 10000));

  // The login changed at the camera: the next read after the cached second reports 91.
  cam.RefuseAll();
  d->SetClockForTest([] { return int64_t{1} << 50; });
  EXPECT_EQ(d->GetVideoProcAmp(0, &value), E_FAIL);
  EXPECT_TRUE(rec.WaitForStatus(NETDEV_STATUS_UNAUTHORIZED, 5000));
  d->Disconnect();
  rec.MarkStopped();
  delete d;
  EXPECT_TRUE(rec.Misuse().empty());
}

// A host that reads an image value again from inside the 91 of a refused image page: both reads
// return. The 91 was reported with the image lock held, which the inner read took a second time.
TEST_F(XvisionPeer, AHostReadingAgainFromTheImagePages91Returns) {
  FakeXvisionCamera cam(FakeXvisionCamera::Kind::kHttpapi, kUser, kPassword);
  HttpapiPages(cam);
  struct ReadingHost {
    Device* d = nullptr;
    std::atomic<int> statuses{0};
    static void OnStatus(void* user, int code) {
      auto* h = static_cast<ReadingHost*>(user);
      LONG value = 0;
      if (code == NETDEV_STATUS_UNAUTHORIZED && h->statuses++ == 0) h->d->GetVideoProcAmp(0, &value);
    }
  } host;
  auto* d = new Device;
  host.d = d;
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d->LoadRTSPClient(lib.data()), S_OK);
  d->SetAudio(1);  // the peer serves the secondary stream with its audio
  std::string address = "127.0.0.1", user = kUser, password = kPassword, model = "X118 secondary";
  ASSERT_EQ(d->Connect(&host, address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_MJPEG,
                       model.data()),
            S_OK);
  d->SetHostCallbacks(d->Callbacks().data, &ReadingHost::OnStatus);
  cam.RefuseAll();
  d->SetClockForTest([] { return int64_t{1} << 50; });
  netdev_test::RunOrStop(
      [&] {
        LONG value = 0;
        d->GetVideoProcAmp(0, &value);
      },
      30000, "xvision: an image read from inside the 91");
  EXPECT_EQ(host.statuses.load(), 2) << "each read reports the refusal";
  d->Disconnect();
  delete d;
}

}  // namespace
