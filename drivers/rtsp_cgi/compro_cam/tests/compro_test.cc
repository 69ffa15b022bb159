// compro_cam against a fake COMPRO camera on 127.0.0.1 and the recording client of the IRTSPClient
// generation: identification from the start page, the stream of "Stream-<n>" with its settings,
// URL and RTSP port, frames through DeliverData with the H.264 kind read from the slices, image
// values, PTZ and the digital I/O with the camera's crossed keys.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "compro_device.h"
#include "fake_compro_camera.h"
#include "host/stand_in_host.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<compro::CComproDevice>;
using fakes::FakeComproCamera;
constexpr int kFirst = 1;
// The port that the fake's start page names. It differs from the fallback 554, so finding it in a
// URL or a record proves that the page was read.
constexpr int kRtspPort = 8554;

// Connect takes writable char pointers, hence the local strings, which live just as long as the
// call. The stream number is not a parameter of its own: it is part of the model text.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model, const char* password = "vorte",
                  int cameraId = 0) {
  std::string address = "127.0.0.1", user = "admin", p = password, m = model;
  return d.Connect(rec.Context(), address.data(), cameraId, port, user.data(), p.data(), 1, CODEC_H264, m.data());
}

// Covers both model texts and the two ways to fail: a page without the marker, and a login the
// camera refuses, where the status is not 200.
TEST(ComproIdentify, StartPageMarkerAndModelLine) {
  host::HostFolder folder;
  struct Case {
    const char* name;
    bool ip530;
    const char* page;  // nullptr: the camera's own start page
    const char* password;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"IP530 and 540", true, nullptr, "vorte", S_OK, "COMPRO - IP530/IP540"},
      {"another model", false, nullptr, "vorte", S_OK, "COMPRO - IP Camera"},
      {"no ActiveX marker", true, "<html>IP530, 540</html>", "vorte", E_FAIL, ""},
      {"refused login", true, nullptr, "wrong", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeComproCamera cam("admin", "vorte", kRtspPort);
    cam.SetIp530(c.ip530);
    // Replaces the start page with one that has the model line but lacks the marker, so the model
    // line alone must not identify the camera.
    if (c.page) cam.Pages().SetPage("/cgi-bin/view/index.cgi", c.page);
    Device d;
    // Starts empty and is expected to stay so in the failing cases, since the text is copied only
    // after identification succeeded.
    char model[64] = "";
    std::string address = "127.0.0.1", user = "admin", password = c.password;
    EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
  }
}

// Follows the settings from the fake's lists into the video record and the URL. A model ending in
// "Stream-2" selects the second list and medias2; without such an ending it is stream 1.
TEST(ComproStream, StreamNumberSettingsUrlAndPort) {
  struct Case {
    const char* model;
    const char* password;
    const char* url;
    int codec, width, height;
    REFERENCE_TIME frame;
  } cases[] = {
      {"COMPRO - IP530/IP540 Stream-2", "vorte", "url=rtsp://127.0.0.1:8554/medias2 ", 4, 160, 128, 666666},
      {"COMPRO - IP530/IP540", "vorte", "url=rtsp://127.0.0.1:8554/medias1 ", 1, 640, 480, 333333},
      // Identification refused: no settings read, the URL takes the port given to Connect.
      {"COMPRO - IP530/IP540", "wrong", "url=rtsp://127.0.0.1:%d/medias1 ", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    host::HostFolder folder;
    FakeComproCamera cam("admin", "vorte", kRtspPort);
    // A rate of 0 leaves the record's own interval in place, hence the 333333 expected for this
    // stream. The other list's 15 frames a second give 666666, and its 120 lines of H.264 become
    // 128.
    cam.SetVideoList(1, "Video.FPS=0\r\nVideo.Codec=MPEG4\r\nVideo.Resolution=640x480\r\n");
    cam.SetVideoList(2, "Video.FPS=15\r\nVideo.Codec=H264\r\nVideo.Resolution=160x120\r\n");
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    // Connect succeeds even with the wrong password: the refusal shows only in the settings that
    // were not read.
    EXPECT_EQ(ConnectTo(d, rec, cam.Port(), c.model, c.password), S_OK);
    const _tagVideoParams* v = d.GetVideoParams();
    // Codec 0 marks the refused case, for which there are no stream settings to compare.
    if (c.codec) {
      EXPECT_EQ(v->codec, c.codec);
      EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
      EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
      EXPECT_EQ(v->vih.AvgTimePerFrame, c.frame);
      EXPECT_EQ(v->port, kRtspPort);
      EXPECT_EQ(d.GetAudioParams()->codec, 0x700);
      // The list is asked for exactly once per Connect, and for the selected stream.
      EXPECT_EQ(cam.Pages().RequestsContaining("Stream=S" + std::to_string(d.StreamNumber())).size(), 1u);
    }
    // Only the refused case has a %d to fill; for the others the extra argument is ignored, as C
    // allows. The blank at the end of each pattern stops medias1 from matching a longer number.
    char url[128];
    std::snprintf(url, sizeof url, c.url, cam.Port());
    EXPECT_NE(netdev_test::LastOpenEvent(api).find(url), std::string::npos) << netdev_test::LastOpenEvent(api);
    d.Disconnect();
  }
}

// The recorder's bytes show an IDR slice in every frame while its kinds say 0, 1, 1. H.264 frames
// must therefore arrive as 0, 0, 0, and MPEG-4 frames with the kinds unchanged.
TEST(ComproStream, FramesThroughDeliverDataWithTheSliceKind) {
  struct Case {
    int codec;
    std::vector<uint32_t> kinds;  // the recorder's frames begin 00 00 00 01 65, kinds 0, 1, 1
  } cases[] = {
      {CODEC_H264, {0, 0, 0}},  // read again from the IDR slice
      {CODEC_MPEG4, {0, 1, 1}}, // other codecs as the client gave them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    host::HostFolder folder;
    FakeComproCamera cam("admin", "vorte", kRtspPort);
    // The list says H264 in both cases and names no size, so the codec and the width of 1280
    // checked further down can only come from the frames.
    cam.SetVideoList(1, "Video.Codec=H264\r\n");
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    // Set before Connect, so that the client already has its frames and codec when the stream
    // opens.
    api->set_frames(3, c.codec);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "COMPRO - IP Camera"), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(3, 10000));
    const auto frames = rec.Frames();
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i].codec, c.codec);
      EXPECT_EQ(frames[i].kind, c.kinds[i]) << i;
    }
    // DeliverData keeps what the frames showed as the channel's stream.
    EXPECT_EQ(d.GetVideoParams()->codec, c.codec);
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 1280);
    // A status code raised by the client has to reach the host's status callback.
    api->inject_code(82);
    EXPECT_TRUE(rec.WaitForStatus(82, 10000));
    d.Disconnect();
  }
}

// Image values are read as a group: the first call fetches all four and the next three are
// answered from the cache.
TEST(ComproImage, FourReadsOneRequestAndKeptValues) {
  host::HostFolder folder;
  FakeComproCamera cam("admin", "vorte", kRtspPort);
  cam.SetImage("contrast=-3&bright=12&Saturation=20&hue=4");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "COMPRO - IP Camera"), S_OK);
  const LONG expected[] = {-3, 12, 20, 4};
  for (LONG p = 0; p < 4; ++p) {
    LONG v = 99;
    EXPECT_EQ(d.GetVideoProcAmp(p, &v), S_OK);
    EXPECT_EQ(v, expected[p]);
  }
  // One request for four reads; a second one would mean that the cache was passed by.
  EXPECT_EQ(cam.Pages().RequestsContaining("/camctrl?cmd=get&camid=1").size(), 1u);
  LONG v = 99;
  // A property the camera does not have reads as 0 with S_OK, whereas its range, asked for below
  // with property 4, is refused.
  EXPECT_EQ(d.GetVideoProcAmp(6, &v), S_OK);
  EXPECT_EQ(v, 0);
  LONG min = 0, max = 0, step = 0, def = 0;
  EXPECT_EQ(d.GetVideoProcRange(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -50);
  EXPECT_EQ(max, 50);
  EXPECT_EQ(def, -5);
  EXPECT_EQ(d.GetVideoProcRange(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(def, 7);
  EXPECT_EQ(d.GetVideoProcRange(4, &min, &max, &step, &def), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(d.SetVideoProcAmp(0, 1), E_NOTIMPL);

  // Past the two seconds: a reply without the hue keeps it; a refused reading fails.
  cam.SetImage("contrast=1&bright=2&Saturation=3");
  // Just over the cache's two seconds, so the next read must ask the camera again.
  platform::SleepMs(2100);
  EXPECT_EQ(d.GetVideoProcAmp(3, &v), S_OK);
  // The new reply has no hue, and the 4 from the first reading remains.
  EXPECT_EQ(v, 4);
  EXPECT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 1);
  // From here on every page answers 401. Once the cache has aged, the read fails and does not fall
  // back to the old value.
  cam.Pages().RefuseAll(401);
  platform::SleepMs(2100);
  EXPECT_EQ(d.GetVideoProcAmp(0, &v), E_FAIL);
  d.Disconnect();
}

// Called on an object that is not connected, this makes InitPTZCtrl connect it first; on a
// streaming one it only identifies the camera.
HRESULT InitPtz(Device& d, int port, _tagPTZINFO* info, int cameraId = 0) {
  std::string address = "127.0.0.1", user = "admin", password = "vorte";
  return d.InitPTZCtrl(cameraId, address.data(), port, user.data(), password.data(), info);
}

TEST(ComproPtz, OneRequestAPressNoneOnReleasePresetsFromOne) {
  host::HostFolder folder;
  FakeComproCamera cam("admin", "vorte", kRtspPort);
  Device d;
  _tagPTZINFO info{};
  ASSERT_EQ(InitPtz(d, cam.Port(), &info), S_OK);
  // The first ten capabilities, 0 to 9, are set and the other six are clear.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i <= 9 ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMax, 100);
  EXPECT_EQ(info.panSpeedDefault, 2);
  EXPECT_EQ(info.tiltSpeedDefault, 2);
  EXPECT_EQ(info.presetCount, 30);
  ASSERT_NE(info.pText, nullptr);
  EXPECT_STREQ(info.pText, "");
  // Drops the requests made while connecting, so that the list compared below holds the PTZ
  // requests alone.
  cam.Pages().Clear();

  // Seven calls make five requests, because the two releases send nothing. Preset 0 goes out as
  // point 1 and preset 4 as point 5, and the tilt speed uses the common rSpeed.
  d.PanLeft(true);
  d.PanLeft(false);
  d.ZoomIn(true);
  d.ZoomIn(false);
  d.SetPreset(0);
  d.GotoPreset(4);
  d.SetTiltSpeed(40);
  const auto all = cam.Pages().Requests();
  const char* expected[] = {"/cgi-bin/view/cammove.cgi?move=left", "/cgi-bin/view/cammove.cgi?move=rZoomIn",
                            "/cgi-bin/view/cammove.cgi?setPresetPoint=1&setPresetPointName=rqpreset01",
                            "/cgi-bin/view/cammove.cgi?gotoPresetPoint=5", "/cgi-bin/view/cammove.cgi?rSpeed=40"};
  ASSERT_EQ(all.size(), std::size(expected));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].target, expected[i]);

  // A streaming object is identified only: its host context and channel stay.
  host::CallbackRecorder rec;
  Device streaming;
  ASSERT_NE(netdev_test::LoadRecordingClient(&streaming, kFirst), nullptr);
  // Camera 5 here against camera 0 in the InitPTZCtrl below: a second Connect would replace the 5
  // and the host context.
  ASSERT_EQ(ConnectTo(streaming, rec, cam.Port(), "COMPRO - IP Camera", "vorte", 5), S_OK);
  ASSERT_EQ(InitPtz(streaming, cam.Port(), &info, 0), S_OK);
  EXPECT_EQ(streaming.This(), rec.Context());
  EXPECT_EQ(streaming.GetCameraID(), 5);
  streaming.Disconnect();
}

// The lower-case "ip540" must give 2 inputs and 3 outputs although a stream suffix follows it.
TEST(ComproDio, CountsByModelCrossedKeysAndOutputs) {
  host::HostFolder folder;
  FakeComproCamera cam("admin", "vorte", kRtspPort);
  // Neighbouring ports and the two directions differ in state, so a reader that did not cross the
  // keys would fail the checks below.
  cam.SetIoList("IO.InPort0=Enable\r\nIO.InPort1=Disable\r\nIO.InPort2=Enable\r\nIO.OutPort0=Disable\r\n"
                "IO.OutPort1=Enable\r\n");
  Device d;
  std::string address = "127.0.0.1", user = "admin", password = "vorte", model = "COMPRO - ip540 Stream-2";
  EXPECT_EQ(d.InitDioCtrl(nullptr, cam.Port(), user.data(), password.data(), model.data()), E_FAIL);
  ASSERT_EQ(d.InitDioCtrl(address.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
  int in = 0, out = 0;
  ASSERT_EQ(d.GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in, 2);
  EXPECT_EQ(out, 3);
  // Clears what InitDioCtrl sent, leaving only the I/O requests to count.
  cam.Pages().Clear();
  struct Case {
    bool input;
    int port;
    HRESULT result;
    int state;
  } reads[] = {
      {true, 0, S_OK, 0},  {true, 1, S_OK, 1},   // OutPort0, OutPort1
      {false, 0, S_OK, 1}, {false, 1, S_OK, 0}, {false, 2, S_OK, 1},  // InPort0 to 2
      {true, 7, S_OK, 0},  {true, 8, E_INVALIDARG, -1}, {false, -1, E_INVALIDARG, -1},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.port);
    // A value the driver never stores: it must survive the calls refused with E_INVALIDARG. Input
    // 7 is within the table but above the camera's count, so it reads as its initial 0.
    int state = -1;
    EXPECT_EQ(c.input ? d.GetDiStatus(c.port, &state) : d.GetDoStatus(c.port, &state), c.result);
    EXPECT_EQ(state, c.state);
  }
  EXPECT_EQ(cam.Pages().RequestsContaining("Action=List&Group=IO").size(), 1u);  // one reading in 2 s
  EXPECT_EQ(d.SetDoStatus(2, 1), S_OK);
  EXPECT_EQ(d.SetDoStatus(0, 0), S_OK);
  // The output number is sent as given, from 0, and a state other than 0 becomes Enable.
  const auto updates = cam.Pages().RequestsContaining("Action=Update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].target, "/cgi-bin/admin/param2.cgi?Action=Update&Group=IO&Trigger=Enable&OutPort=2");
  EXPECT_EQ(updates[1].target, "/cgi-bin/admin/param2.cgi?Action=Update&Group=IO&Trigger=Disable&OutPort=0");
  cam.Pages().RefuseAll(500);
  EXPECT_EQ(d.SetDoStatus(0, 1), E_FAIL);
  // Lets the held reading grow older than two seconds; before that, the refusal would stay hidden
  // behind the cached states.
  platform::SleepMs(2100);
  int state = -1;
  EXPECT_EQ(d.GetDiStatus(0, &state), E_FAIL);
  // Input 0 was read as Disable earlier, and that 0 is still delivered next to the error.
  EXPECT_EQ(state, 0);  // the held state
}

// Reads the ini file next to the built driver, so a changed or missing file is noticed here.
TEST(ComproLogin, FromTheShippedIni) {
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "compro_cam.ini");
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "vorte");
}

}  // namespace
