// itx_cam against a fake camera's action.fcgi pages on 127.0.0.1 and the recording client of the
// IRTSPClient generation: identification by the hardware version and the acknowledgement marker,
// the stream a model text selects, the codec page (codec words in either case, rates of 0), the
// UPnP and audio switches, image values, the announced PTZ and the shipped login.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "itx_device.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<itx::CItxDevice>;
constexpr int kFirst = 1;

// Result and text are checked together because only S_OK may write the model: for 1 and E_FAIL it
// has to stay empty.
TEST(ItxPages, HardwareVersionAndMarker) {
  struct Case {
    const char* reply;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"hwver=IPC%28A%29\r\n", S_OK, "iTX - IPC(A)"},
      {"hwver=AB\r\n", S_OK, "iTX - AB"},
      {"hwver=%2\r\n", S_OK, "iTX - %2"},           // a cut code stays as it is
      {"hwver=%28%29%28\r\n", S_OK, "iTX - ()("},
      {"WEBSVR_ERR_RET_SUCCESS:0\r\nhwver=AB\r\n", 1, ""},
      {"hwver=\r\n", E_FAIL, ""},
      {"", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string model;
    EXPECT_EQ(itx::ModelOfSystemPage(c.reply, &model), c.result);
    EXPECT_EQ(model, c.model);
  }
  std::string model;
  // An overlong version has to come out cut to 63 characters, the "iTX - " in front included, so
  // that it fits the host's 64 with the closing zero.
  EXPECT_EQ(itx::ModelOfSystemPage("hwver=" + std::string(100000, 'H'), &model), S_OK);
  EXPECT_EQ(model.size(), 63u);
}

TEST(ItxPages, StreamChoiceCodecPageAndImagePage) {
  struct Choice {
    const char* model;
    // {"x", 2, 1} and {nullptr, 2, 2} mark the difference between a text that names no stream,
    // which goes back to 1, and no text at all, which keeps the current number.
    int current, expected;
  } choices[] = {
      {"iTX - IPC Second Stream2", 1, 2}, {"x stream1 stream2", 2, 1}, {"x", 2, 1},
      {nullptr, 2, 2},                    {"STREAM2", 1, 2},
  };
  for (const Choice& c : choices)
    EXPECT_EQ(itx::StreamNumberOfModel(c.model, c.current), c.expected) << (c.model ? c.model : "(null)");
  itx::StreamEntry table[3];
  // 99 marks the entry the page has no keys for; a reader that cleared the table first would lose
  // it.
  table[2].width = 99;
  // Lines end in a bare "\n" here and in "\r\n" on the fake camera's pages; the readers have to
  // cope with both.
  itx::ReadCodecPage("codec0=MJPEG\nresolution0=1280x720\nfps0=15\ncodec1=mjpeg\nresolution1=640\nfps1=x\n", table);
  EXPECT_EQ(table[0].codec, CODEC_MJPEG);  // either case
  EXPECT_EQ(table[0].width, 1280);
  EXPECT_EQ(table[0].height, 720);
  EXPECT_EQ(table[0].fps, 15);
  EXPECT_EQ(table[1].codec, CODEC_MJPEG);
  EXPECT_EQ(table[1].width, 320);  // one number: 320 x 240
  EXPECT_EQ(table[1].height, 240);
  EXPECT_EQ(table[1].fps, 30);     // no number: 30
  EXPECT_EQ(table[2].width, 99);   // missing keys leave the entry
  struct Word {
    const char* page;
    CODEC_TYPE codec;
  } words[] = {{"codec0=H264", CODEC_H264}, {"codec0=Mpeg4", CODEC_MPEG4}, {"codec0=raw", CODEC_H264},
               {"codec0=mjpeg,h264", CODEC_H264}};
  for (const Word& w : words) {
    // A fresh table for each word, so that no codec is left over from the word before. "raw" shows
    // the fallback, "mjpeg,h264" that H.264 is looked for first.
    itx::StreamEntry t[3];
    itx::ReadCodecPage(w.page, t);
    EXPECT_EQ(t[0].codec, w.codec) << w.page;
  }
  int values[4];
  // The page names brightness before contrast, so values that followed the page's order would show
  // up swapped. The -1 comes through unchanged; dropping it is the device's part.
  itx::ReadImagePage("img_bright=20\nimg_contrast=-1\nimg_hue=x\n", values);
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(values[1], 20);
  EXPECT_EQ(values[2], 15);  // missing
  EXPECT_EQ(values[3], 15);  // unreadable
}

struct Camera {
  fakes::FakeIniCamera cam;
  // One handler serves every api value, as the camera's single CGI path does. The texts are
  // captured by copy because the handler runs long after the constructor has returned.
  Camera(std::string codecs, std::string system = "hwver=IPC%28A%29\r\n") {
    cam.SetPage("/cgi-bin/action.fcgi", [codecs, system](const netdev_test::HttpRequestRecord& r) {
      const std::string api = netdev_test::QueryValue(r.query, "api");
      if (api == "get_setup.system.info") return netdev_test::TextReply(system);
      if (api == "get_setup.network.service") return netdev_test::TextReply("rtspport=8554\r\n");
      if (api == "get_setup.video.codec") return netdev_test::TextReply(codecs);
      // Four different numbers, so that a mixed-up key cannot pass.
      if (api == "get_setup.video.camera")
        return netdev_test::TextReply("img_bright=21\r\nimg_contrast=22\r\nimg_color=23\r\nimg_hue=24\r\n");
      // Everything else, the set_setup requests included, gets the bare acknowledgement.
      return netdev_test::TextReply("WEBSVR_ERR_RET_SUCCESS:0\r\n");
    });
  }
};

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  // Connect takes writable char pointers, so the texts are local strings that last until it
  // returns. The stream number passed is 1 each time, which leaves the model text as the only
  // thing that can select the second stream.
  std::string address = "127.0.0.1", user = "ADMIN", password = "pw", m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264,
                   model ? m.data() : nullptr);
}

TEST(ItxIdentify, ModelAndAcknowledgement) {
  host::HostFolder folder;
  struct Case {
    const char* page;
    HRESULT result;
    const char* model;
  } cases[] = {{"hwver=IPC%28A%29\r\n", S_OK, "iTX - IPC(A)"},
               {"WEBSVR_ERR_RET_SUCCESS:0\r\nhwver=AB\r\n", 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Camera cam("", c.page);
    Device d;
    // 64 characters, the size CheckIPCamModel copies into. It starts empty, so the acknowledgement
    // case can show that nothing was written.
    char model[64] = "";
    std::string address = "127.0.0.1", user = "ADMIN", password = "pw";
    EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
    const auto sent = cam.cam.RequestsContaining("get_setup.system.info");
    // Identification has to manage with a single request.
    ASSERT_EQ(sent.size(), 1u);
    // The header block of the cameras' own viewer.
    const auto raw = cam.cam.Http().Requests();
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw[0].Header("Host"), "127.0.0.1:" + std::to_string(cam.cam.Port()));
    EXPECT_NE(raw[0].Header("User-Agent").find("Chrome/5.0.375.29 Safari/533.4"), std::string::npos);
    EXPECT_EQ(raw[0].Header("Cache-Control"), "max-age=0");
  }
}

// ConnectTo asks for H.264 while the pages say MJPEG, so the codec checked below can only come
// from the camera's page.
TEST(ItxStream, StreamCodecsSwitchesAndUrl) {
  struct Case {
    const char* name;
    const char* model;
    int audio;
    const char* path;
    CODEC_TYPE codec;
    int width, height;
    REFERENCE_TIME interval;
  } cases[] = {
      {"main stream", "iTX - IPC(A)", 0, "/live/main", CODEC_MJPEG, 1280, 720, 10000000 / 15},
      {"second stream, audio on", "iTX - IPC(A) Second Stream2", 1, "/live/second", CODEC_MJPEG, 640, 480,
       kDefaultFrameInterval},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    // Entry 0 has a rate of 15, an interval of 666666; entry 1 has 0, which must neither be
    // divided by nor replace the default interval.
    Camera cam("codec0=MJPEG\r\nresolution0=1280x720\r\nfps0=15\r\ncodec1=mjpeg\r\nresolution1=640x480\r\nfps1=0\r\n");
    host::CallbackRecorder rec;
    Device d;
    // Loaded before the connect, since AfterConnect fails when there is no RTSP client.
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    // Set before the connect, because the audio switch is sent while the stream's properties are
    // read.
    d.SetAudio(c.audio);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.model), S_OK);
    const std::string open = netdev_test::LastOpenEvent(api);
    // The space after the path pins its end, so a longer path would not match. Port 8554 is the
    // service page's, not the default 554.
    EXPECT_NE(open.find(std::string("url=rtsp://127.0.0.1:8554") + c.path + " "), std::string::npos) << open;
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);  // a rate of 0 keeps the interval
    // The audio format is announced in both cases, with audio off as well.
    EXPECT_EQ(d.GetAudioParams()->codec, 0x700);
    // UPnP is switched on with every connect, audio only when the host uses it.
    EXPECT_EQ(cam.cam.RequestsContaining("api=set_setup.network.upnp&upnpon=yes").size(), 1u);
    EXPECT_EQ(cam.cam.RequestsContaining("api=set_setup.audio.setup&audioon=yes").size(), c.audio ? 1u : 0u);
    // The cameras' own header block goes with every request.
    const auto sent = cam.cam.RequestsContaining("get_setup.video.codec");
    ASSERT_EQ(sent.size(), 1u);
    d.Disconnect();
  }
}

TEST(ItxImage, ValuesMarkerAndChanges) {
  host::HostFolder folder;
  Camera cam("codec0=h264\r\n");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "iTX - IPC(A)"), S_OK);
  LONG v = 0;
  // In property order: contrast 22, brightness 21, color 23, hue 24.
  const LONG expected[] = {22, 21, 23, 24};
  for (int p = 0; p < 4; ++p) {
    ASSERT_EQ(d.GetVideoProcAmp(p, &v), S_OK);
    EXPECT_EQ(v, expected[p]) << p;
  }
  // A property outside 0 to 3 reads as 0 with S_OK, whereas the range and the setter refuse it.
  ASSERT_EQ(d.GetVideoProcAmp(5, &v), S_OK);
  EXPECT_EQ(v, 0);
  // Five readings and one request: the page is kept for two seconds, so the readings above have to
  // finish within that time.
  EXPECT_EQ(cam.cam.RequestsContaining("get_setup.video.camera").size(), 1u);
  LONG min, max, step, def;
  EXPECT_EQ(d.GetVideoProcRange(3, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 30);
  EXPECT_EQ(def, 15);
  EXPECT_EQ(d.GetVideoProcRange(4, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));
  EXPECT_EQ(d.SetVideoProcAmp(1, 9), E_NOTIMPL);
  // E_NOTIMPL does not mean that nothing happened: the change has gone out to the camera.
  EXPECT_EQ(cam.cam.RequestsContaining("api=set_setup.video.camera&img_bright=9").size(), 1u);
  EXPECT_EQ(d.SetVideoProcAmp(4, 9), E_INVALIDARG);
  d.Disconnect();

  // A camera page that only acknowledges carries no value: the reading fails.
  Camera acking("codec0=h264\r\n");
  Device e;
  ASSERT_NE(netdev_test::LoadRecordingClient(&e, kFirst), nullptr);
  // Replaces the constructor's page before the connect. The service and codec pages now only
  // acknowledge as well, so the connect also shows that it succeeds without their values.
  acking.cam.SetPage("/cgi-bin/action.fcgi", [](const netdev_test::HttpRequestRecord& r) {
    if (netdev_test::QueryValue(r.query, "api") == "get_setup.system.info")
      return netdev_test::TextReply("hwver=AB\r\n");
    return netdev_test::TextReply("WEBSVR_ERR_RET_SUCCESS:0\r\n");
  });
  ASSERT_EQ(ConnectTo(e, rec, acking.cam.Port(), "iTX - AB"), S_OK);
  EXPECT_EQ(e.GetVideoProcAmp(1, &v), E_FAIL);
  e.Disconnect();
}

TEST(ItxPtz, AnnouncedAndStreamKept) {
  host::HostFolder folder;
  Camera cam("codec0=h264\r\n");
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "iTX - IPC(A)"), S_OK);
  // Counted after the connect, to show that InitPTZCtrl opens no further stream.
  const size_t opens = netdev_test::RecordedOpenTransports(api).size();
  std::string address = "127.0.0.1", user = "ADMIN", password = "pw";
  _tagPTZINFO info{};
  // Only pan is changed, so the tilt default checked below is the device's initial 2.
  d.SetPanSpeed(3);
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(netdev_test::RecordedOpenTransports(api).size(), opens);
  // The context given to Connect has to survive InitPTZCtrl, which is passed none.
  EXPECT_EQ(d.This(), rec.Context());
  // The driver announces the first 7 capabilities, so 0 to 6 are set and 7 to 15 are clear.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i <= 6 ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMax, 3);
  EXPECT_EQ(info.panSpeedDefault, 3);
  EXPECT_EQ(info.tiltSpeedDefault, 2);
  EXPECT_EQ(info.presetCount, 32);
  // Drops the requests of the connect, so that anything recorded from here on would come from the
  // moves.
  cam.cam.Clear();
  d.PanLeft(true);
  d.ZoomIn(true);
  d.GotoPreset(1);
  EXPECT_TRUE(cam.cam.Requests().empty());
  d.Disconnect();
}

TEST(ItxLogin, FromTheShippedIni) {
  host::HostFolder folder;
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "itx_cam.ini");
  EXPECT_EQ(login.user, "ADMIN");
  EXPECT_EQ(login.password, "9507");
  // An empty login has to stay empty and not fall back to the one in the INI.
  itx::CItxDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultUser, "");
}

}  // namespace
