// nvc_cam against a fake camera's CGI pages on 127.0.0.1 and the recording client of the
// IRTSPClient generation: identification by the short name, the stream table of the parameter
// list with its URLs, frames through DeliverData, status 96 refreshing the URL without reaching
// the host, image values and changes, and the answers of the PTZ and digital-I/O calls.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "nvc_device.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<nvc::CNvcDevice>;
constexpr int kFirst = 1;

// CheckIPCamModel takes its texts as plain char*, so they are held in local strings whose data()
// is writable and ends in a zero. model needs room for the text; the caller here gives 64
// characters.
HRESULT Check(Device& d, int port, char* model) {
  std::string address = "127.0.0.1", user = "Admin", password = "9507";
  return d.CheckIPCamModel(address.data(), port, user.data(), password.data(), model);
}

// The rule looks at the short name's text: NH061 and XHD2 are taken and shown behind "NVC - ",
// NX100 is refused although its page is well formed. A page without the name is E_FAIL, but a 404
// gives 1 (S_FALSE), which SUCCEEDED would let through, so the results are compared exactly.
TEST(NvcIdentify, ShortNameRule) {
  host::HostFolder folder;
  struct Case {
    const char* page;
    int status;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"root.Brand.ProdShortName=NH061\r\n", 200, S_OK, "NVC - NH061"},
      {"root.Brand.ProdShortName=XHD2\r\n", 200, S_OK, "NVC - XHD2"},
      {"root.Brand.ProdShortName=NX100\r\n", 200, E_FAIL, ""},
      {"nothing\r\n", 200, E_FAIL, ""},
      {"", 404, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    fakes::FakeIniCamera cam;
    // The 404 row registers no page at all; its status stands in the table only to select this
    // branch.
    if (c.status == 200) cam.SetPage("/cgi-bin/admin/param.cgi", c.page);
    Device d;
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), c.result);
    // The buffer starts out empty, so the failing rows also show that no half-built model text is
    // left in it.
    EXPECT_STREQ(model, c.model);
  }
}

// One page serves three queries, told apart by the exact query text: Brand names the model,
// ImageSource gives brightness 70 and contrast 80, and any other query gets the test's own
// parameter list.
struct Camera {
  fakes::FakeIniCamera cam;
  explicit Camera(std::string list) {
    // The list is captured by copy because the handler runs long after the constructor's argument
    // is gone.
    cam.SetPage("/cgi-bin/admin/param.cgi", [list](const netdev_test::HttpRequestRecord& r) {
      if (r.query == "action=list&group=Brand") return netdev_test::TextReply("root.Brand.ProdShortName=NH071\r\n");
      if (r.query == "action=list&group=ImageSource")
        return netdev_test::TextReply("ImageSource.Sensor.Brightness=70\r\nImageSource.Sensor.Contrast=80\r\n");
      return netdev_test::TextReply(list);
    });
    cam.SetPage("/cgi-bin/camctrl.cgi", "OK");
  }
};

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "Admin", password = "9507", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

// The word "disable" takes no stream number: in "disable,d1,cif" stream 1 is d1 (720x576, /h264)
// and stream 2 is cif (352x288, /h264_2).
TEST(NvcStream, DisableD1CifByStreamNumber) {
  struct Case {
    const char* model;
    const char* path;
    int width, height;
  } cases[] = {
      {"NVC - NH071", "/h264 ", 720, 576},
      {"NVC - NH071 Stream-2", "/h264_2 ", 352, 288},
      // Its stream word past the 31 characters of the base's model field.
      {netdev_test::LongModelTextOf("nvc_cam").longText, "/h264_2 ", 352, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    host::HostFolder folder;
    Camera cam("root.Network.RTSP.Port=8554\r\nroot.Image.I0.Appearance.Resolution=disable,d1,cif\r\n"
               "root.AudioSource.A0.BitRate=70000\r\n");
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.model), S_OK);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, CODEC_H264);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    // In units of 100 ns: 400000 is 40 ms a frame, or 25 frames a second, expected here from a
    // list that names no frame rate.
    EXPECT_EQ(v->vih.AvgTimePerFrame, 400000);
    EXPECT_EQ(d.GetAudioParams()->codec, 0xC00);
    // The listed 70000 is expected to come back cut to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(d.GetAudioParams()->wfx.nSamplesPerSec, 4464u);
    // The blank that ends each path in the table belongs to the match: without it "/h264" would
    // also be found in "/h264_2".
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:8554" + std::string(c.path)), std::string::npos)
        << netdev_test::LastOpenEvent(api);
    d.Disconnect();
  }
}

TEST(NvcStream, FramesThroughDeliverDataAnd96Refreshes) {
  host::HostFolder folder;
  Camera cam("root.Network.RTSP.Port=8554\r\nroot.Image.I0.Appearance.Resolution=d1,cif\r\n");
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  // Set before StartRecieve, so that the client has its three frames to deliver once it is
  // started.
  api->set_frames(3, CODEC_H264);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "NVC - NH071"), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(rec.WaitFor([&] { return rec.Frames().size() >= 3; }, 10000));
  // The camera's settings change, then the client reports 96: read again, URL set, host not told.
  cam.cam.SetPage("/cgi-bin/admin/param.cgi",
                  "root.Network.RTSP.Port=9554\r\nroot.Image.I0.Appearance.Resolution=disable,vga\r\n");
  // SetPage has replaced the whole handler by now, so whatever the driver asks of param.cgi from
  // here on gets the new list with port 9554.
  api->inject_code(96);
  EXPECT_TRUE(rec.WaitFor([&] { return d.RefreshCount() >= 1; }, 10000));
  bool urlSet = false;
  char text[4096];
  // The URL is looked for separately from the refresh count, as the two need not appear at the
  // same moment. Each round reads the recorded events again from index 0; 200 rounds with 50 ms
  // between them give about ten seconds.
  for (int i = 0; i < 200 && !urlSet; ++i) {
    for (int k = 0; api->event_at(k, text, sizeof text); ++k)
      if (std::string(text).find("SetURL rtsp://127.0.0.1:9554/h264") != std::string::npos) urlSet = true;
    if (!urlSet) platform::SleepMs(50);
  }
  EXPECT_TRUE(urlSet);
  for (const auto& s : rec.Statuses()) EXPECT_NE(s.code, 96);
  d.Disconnect();
}

TEST(NvcImage, CachedReadsChangesAndDeclaredCalls) {
  host::HostFolder folder;
  Camera cam("root.Image.I0.Appearance.Resolution=d1\r\n");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "NVC - NH071"), S_OK);
  LONG v = 0;
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 70);
  ASSERT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 80);
  // Still one request after two reads: the first read fetched both values and the second was
  // answered from the cache.
  EXPECT_EQ(cam.cam.RequestsContaining("group=ImageSource").size(), 1u);
  EXPECT_EQ(d.SetVideoProcAmp(1, 30), S_OK);
  EXPECT_EQ(cam.cam.RequestsContaining("camctrl.cgi?brightness_num=30").size(), 1u);
  // From here on the camera answers 401, which a change must hand to the host as E_ACCESSDENIED
  // instead of a general failure.
  cam.cam.RefuseAll(401);
  EXPECT_EQ(d.SetVideoProcAmp(0, 30), E_ACCESSDENIED);
  int state = 0, in = 0, out = 0;
  EXPECT_EQ(d.GetDiStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(d.SetDoStatus(0, 1), E_NOTIMPL);
  // The port counts are answered although reading and switching the ports is E_NOTIMPL.
  EXPECT_EQ(d.GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in + out, 2);
  d.Disconnect();
}

}  // namespace
