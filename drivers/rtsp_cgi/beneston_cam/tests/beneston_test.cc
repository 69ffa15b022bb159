// beneston_cam against a fake camera's CGI pages on 127.0.0.1 and the recording client of the
// IRTSPClient generation: identification, the sysparam.cgi settings (codes, dual stream, MPEG-1
// audio, keys inside longer keys), image values and their one-second cache, the alarm-output
// time, the digital-I/O answers, the shipped factory login, and frames from GStreamer's RTSP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "beneston_device.h"
#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "platform/thread.h"
#include "recording_client.h"
#include "rtsp_peer.h"

namespace {

using Device = netdev::CDriverModule<beneston::CBenestonDevice>;
constexpr int kFirst = 1;

// Runs the parser on plain strings, with no device or camera. The nine numbers after the reply are
// rate, width and height for stream 1, stream 2 and JPEG in that order. In "other codes", rate
// code 9 and resolution code 8 fall to 30 fps and 320x240, while RESOLUTION2=7 gives 160x120,
// which JPEG then takes over because its own keys are missing.
TEST(BenestonSysParams, CodesSettingsAndKeysInsideLongerKeys) {
  struct Case {
    const char* name;
    const char* reply;
    // Inheritance runs from stream 1 to stream 2 to JPEG, whatever the order of the keys in the
    // text. With JFRAMERATE=1 written first, JPEG still gets 5 fps from its own key, and stream 2,
    // which has no keys, gets 15 fps from stream 1's code 3.
    int rate1, w1, h1, rate2, w2, h2, rateJ, wJ, hJ;
  } cases[] = {
      {"all keys", "FRAMERATE=3\nRESOLUTION=5\nFRAMERATE2=2\nRESOLUTION2=9\nJFRAMERATE=3\nJRESOLUTION=5\n", 15, 352,
       288, 10, 640, 480, 15, 352, 288},
      // The JPEG keys come first: the stream-1 keys are still read at their own places.
      {"JFRAMERATE before FRAMERATE", "JFRAMERATE=1\nJRESOLUTION=1\nFRAMERATE=3\nRESOLUTION=6\n", 15, 720, 576, 15,
       720, 576, 5, 176, 120},
      {"missing keys reuse the codes before them", "FRAMERATE=4\nRESOLUTION=2\n", 20, 352, 240, 20, 352, 240, 20,
       352, 240},
      {"nothing: 30 fps and 320x240", "", 30, 320, 240, 30, 320, 240, 30, 320, 240},
      {"other codes", "FRAMERATE=9\nRESOLUTION=8\nFRAMERATE2=0\nRESOLUTION2=7\n", 30, 320, 240, 30, 160, 120, 30, 160,
       120},
      {"unreadable value keeps the code", "FRAMERATE=x\nRESOLUTION=4\n", 30, 176, 144, 30, 176, 144, 30, 176, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const beneston::SysParams p = beneston::ParseSysParams(c.reply);
    EXPECT_EQ(p.stream1.fps, c.rate1);
    EXPECT_EQ(p.stream1.width, c.w1);
    EXPECT_EQ(p.stream1.height, c.h1);
    EXPECT_EQ(p.stream2.fps, c.rate2);
    EXPECT_EQ(p.stream2.width, c.w2);
    EXPECT_EQ(p.stream2.height, c.h2);
    EXPECT_EQ(p.jpeg.fps, c.rateJ);
    EXPECT_EQ(p.jpeg.width, c.wJ);
    EXPECT_EQ(p.jpeg.height, c.hJ);
  }
  // These three fields are optionals, so a key that was not found would compare unequal here
  // instead of passing as zero.
  const beneston::SysParams p = beneston::ParseSysParams("RTSPPORT=8554\nDUALBITSTREAM=2\nMP2RATE=1\n");
  EXPECT_EQ(p.rtspPort, 8554);
  EXPECT_EQ(p.dualStream, 2);
  EXPECT_EQ(p.mp2Rate, 1);
}

// The conversion helpers are called directly, at the edges of their ranges. MP2RATE code 3 and a
// missing code must both end at 32000 bytes per second.
TEST(BenestonSysParams, AudioRatesAlarmSecondsAndModelNames) {
  EXPECT_EQ(beneston::AudioBytesPerSecond(0), 4000u);
  EXPECT_EQ(beneston::AudioBytesPerSecond(1), 6000u);
  EXPECT_EQ(beneston::AudioBytesPerSecond(2), 8000u);
  EXPECT_EQ(beneston::AudioBytesPerSecond(3), 32000u);
  EXPECT_EQ(beneston::AudioBytesPerSecond(std::nullopt), 32000u);
  struct {
    ULONG ms;
    // Milliseconds are cut to whole seconds and then held within 1 to 19: 2999 gives 2, 500 would
    // give 0 and is raised to 1, 25000 is lowered to 19. The largest ULONG must also give 19, so
    // the value may not turn negative on the way.
    int seconds;
  } alarms[] = {{500, 1}, {1000, 1}, {2999, 2}, {19000, 19}, {25000, 19}, {0xFFFFFFFF, 19}};
  for (const auto& a : alarms) EXPECT_EQ(beneston::AlarmSeconds(a.ms), a.seconds) << a.ms;
  EXPECT_EQ(beneston::ModelNameOfCode(605), "VCC-5000IP");
  EXPECT_EQ(beneston::ModelNameOfCode(12), "Unknown(12)");
  EXPECT_EQ(beneston::ModelCodeOfReply("x\nmodel=605\n"), 605);
  // A key with nothing after it has to read as no code, not as code 0, or identification would
  // report a model for it.
  EXPECT_EQ(beneston::ModelCodeOfReply("model=\n"), std::nullopt);
}

// CheckIPCamModel takes writable char pointers, so the literals are first copied into strings
// whose data() can be passed on.
HRESULT Check(Device& d, int port, char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "vorte";
  return d.CheckIPCamModel(address.data(), port, user.data(), password.data(), model);
}

// Separates three outcomes: a readable code gives 0 even when the code has no known name, a page
// without a code gives E_FAIL, and a page with the text "error 401" gives 1. In the last two the
// caller's model buffer must stay empty.
TEST(BenestonIdentify, ModelCodeNamesTheModel) {
  host::HostFolder folder;
  struct Case {
    const char* page;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"model=605\r\n", 0, "BENESTON - VCC-5000IP"},
      {"model=12\r\n", 0, "BENESTON - Unknown(12)"},
      {"model=\r\n", E_FAIL, ""},
      {"nothing\r\n", E_FAIL, ""},
      {"error 401\r\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // A new camera and device for each case keep the request count below to that case alone.
    fakes::FakeIniCamera cam;
    cam.SetPage("/cgi-bin/sysparam.cgi", c.page);
    Device d;
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), c.result);
    EXPECT_STREQ(model, c.model);
    ASSERT_EQ(cam.RequestsContaining("sysparam.cgi?element=model").size(), 1u);
  }
  // A refusal by HTTP status is E_FAIL, unlike the "error 401" text above, which arrives as a
  // normal page and gives 1.
  fakes::FakeIniCamera refused;
  refused.RefuseAll(403);
  Device d;
  char model[64] = "";
  EXPECT_EQ(Check(d, refused.Port(), model), E_FAIL);
}

// A fake camera whose sysparam.cgi answers by query: the model code, the image values, or for
// other queries the settings text given by the test. The image page has no saturation key, and its
// three values differ so that a mixed-up index shows.
struct Camera {
  fakes::FakeIniCamera cam;
  explicit Camera(std::string sysparam) {
    // The settings text is captured by copy because the handler is called long after the
    // constructor's parameter is gone.
    cam.SetPage("/cgi-bin/sysparam.cgi", [sysparam](const netdev_test::HttpRequestRecord& r) {
      if (r.query == "element=model") return netdev_test::TextReply("model=605\r\n");
      if (r.query == "group=image") return netdev_test::TextReply("_BRIGHTNESS=11\r\n_CONTRAST=22\r\n_HUE=33\r\n");
      return netdev_test::TextReply(sysparam);
    });
    cam.SetPage("/cgi-bin/upnp.cgi", "OK");
    cam.SetPage("/cgi-bin/IoAlarm.cgi", "OK");
  }
};

// The codec passed in is CODEC_H264 throughout, yet the tests expect MPEG-4 or MJPEG afterwards:
// what the device reports follows from the camera's settings, not from this argument.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "vorte", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

// The stream marker in the model name and DUALBITSTREAM together choose path, codec and settings.
// For stream 2, a value of 2 means MJPEG with the JPEG settings and 1 means MPEG-4 with the stream
// 2 settings. With 0 the path goes back to /v1, while rate and size are still those of stream 2.
TEST(BenestonStream, SettingsByStreamAndDualStream) {
  struct Case {
    const char* name;
    const char* model;
    int dual;
    const char* path;
    CODEC_TYPE codec;
    int fps, width, height;
  } cases[] = {
      {"stream 1", "BENESTON - VCC-5000IP(Stream1)", 2, "/v1 ", CODEC_MPEG4, 15, 720, 576},
      {"stream 2, JPEG", "BENESTON - VCC-5000IP(Stream2)", 2, "/v2 ", CODEC_MJPEG, 15, 352, 288},
      {"stream 2, MPEG-4", "BENESTON - VCC-5000IP(Stream2)", 1, "/v2 ", CODEC_MPEG4, 10, 640, 480},
      {"stream 2 without dual stream", "BENESTON - VCC-5000IP(Stream2)", 0, "/v1 ", CODEC_MPEG4, 10, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    // The three groups of settings have different sizes, so taking one from the wrong group fails
    // the checks below. The JPEG keys stand first to cover keys inside longer keys over a whole
    // Connect as well.
    Camera cam("RTSPPORT=8554\r\nDUALBITSTREAM=" + std::to_string(c.dual) +
               "\r\nJFRAMERATE=3\r\nJRESOLUTION=5\r\nFRAMERATE=3\r\nRESOLUTION=6\r\nFRAMERATE2=2\r\nRESOLUTION2=9\r\n"
               "MP2RATE=1\r\n_BRIGHTNESS=40\r\n");
    host::CallbackRecorder rec;
    Device d;
    // The recording client has to be in place before Connect, because the checks on the URL and
    // transport read the open call it recorded.
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.model), S_OK);
    EXPECT_EQ(d.DualStream(), c.dual);
    EXPECT_EQ(d.ModelCode(), 605);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, c.codec);
    // AvgTimePerFrame counts units of 100 ns, so 15 fps is 10000000 / 15 = 666666 after integer
    // division.
    EXPECT_EQ(v->vih.AvgTimePerFrame, 10000000 / c.fps);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->port, 80);
    const _tagAudioParams* a = d.GetAudioParams();
    EXPECT_EQ(a->codec, 0x1100);
    EXPECT_EQ(a->wfx.wFormatTag, 0x50);
    EXPECT_EQ(a->wfx.nSamplesPerSec, 16000u);
    EXPECT_EQ(a->wfx.nAvgBytesPerSec, 6000u);
    // The 22 extra bytes are what MPEG1WAVEFORMAT adds to WAVEFORMATEX. The layer is at offset 0,
    // the four-byte bit rate at 2 (64000 is 0xFA00, hence 00 FA), and the head flags at 12.
    EXPECT_EQ(a->wfx.cbSize, 22);
    EXPECT_EQ(a->extension[0], 2);     // layer II
    EXPECT_EQ(a->extension[2], 0x00);  // 64000 little-endian
    EXPECT_EQ(a->extension[3], 0xFA);
    EXPECT_EQ(a->extension[12], 20);   // head flags
    // The port must be the one from RTSPPORT, not the HTTP port. The space at the end of each
    // expected path makes the match cover the end of the URL, so a longer path would not pass.
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:8554" + std::string(c.path)), std::string::npos)
        << netdev_test::LastOpenEvent(api);
    EXPECT_NE(netdev_test::LastOpenEvent(api).find(" transport=1 "), std::string::npos);
    EXPECT_EQ(cam.cam.RequestsContaining("upnp.cgi?UPNP=1").size(), 1u);
    // The settings page held an image key: the image values are fresh for a second.
    LONG value = 0;
    EXPECT_EQ(d.GetVideoProcAmp(1, &value), S_OK);
    d.Disconnect();
  }
}

// Follows a missing MP2RATE through Connect into the wave format, where the parser test only
// checks the helper.
TEST(BenestonStream, NoMp2RateIsTheFullRate) {
  host::HostFolder folder;
  Camera cam("RTSPPORT=8554\r\n");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "BENESTON - VCC-5000IP"), S_OK);
  EXPECT_EQ(d.GetAudioParams()->wfx.nAvgBytesPerSec, 32000u);
  d.Disconnect();
}

TEST(BenestonImage, OneRequestWithinASecondAndTheCacheIndices) {
  host::HostFolder folder;
  Camera cam("RTSPPORT=8554\r\n");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "BENESTON - VCC-5000IP"), S_OK);
  LONG v = 0;
  // The settings page of the Connect was a reading: within its second the cache answers.
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(cam.cam.RequestsContaining("group=image").size(), 0u);
  // Sleeps past the one-second life of the cached values, so the next read must ask the camera
  // again.
  platform::SleepMs(1100);
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 11);
  ASSERT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 22);
  ASSERT_EQ(d.GetVideoProcAmp(3, &v), S_OK);
  EXPECT_EQ(v, 33);
  // An index outside the four cached values is answered with S_OK and 0 and causes no request,
  // whereas setting an unsupported property further down is E_INVALIDARG.
  ASSERT_EQ(d.GetVideoProcAmp(7, &v), S_OK);
  EXPECT_EQ(v, 0);
  // One page fills the whole cache, so the reads since the sleep share a single request. They have
  // to finish within a second of it for this count to hold.
  EXPECT_EQ(cam.cam.RequestsContaining("group=image").size(), 1u);
  LONG min, max, step, def;
  EXPECT_EQ(d.GetVideoProcRange(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(def, 138);
  EXPECT_EQ(d.GetVideoProcRange(3, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(def, 64);
  EXPECT_EQ(max, 255);
  // Changes go out through activex.cgi, with the decoder word of the video server; the camera's
  // answer says nothing.
  EXPECT_EQ(d.SetVideoProcAmp(0, 5), E_NOTIMPL);
  EXPECT_TRUE(cam.cam.WaitForRequests("activex.cgi?SA7113_CONTRAST=5", 1, 5000));
  EXPECT_EQ(d.SetVideoProcAmp(4, 5), E_INVALIDARG);
  d.Disconnect();
}

// Covers the alarm time, the one digital-I/O setting this driver sends, beside the calls that
// answer E_NOTIMPL.
TEST(BenestonDio, AlarmTimeAndNoReadableStates) {
  host::HostFolder folder;
  Camera cam("RTSPPORT=8554\r\n");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "BENESTON - VCC-5000IP"), S_OK);
  EXPECT_EQ(d.SetAlarmInterval(500), S_OK);
  EXPECT_EQ(d.SetAlarmInterval(25000), S_OK);
  std::vector<std::string> alarms;
  for (const auto& r : cam.cam.RequestsContaining("IoAlarm.cgi")) alarms.push_back(r.target);
  // Comparing the whole list checks the order and number of requests as well as the limits: 500 ms
  // goes out as 1 and 25000 ms as 19.
  EXPECT_EQ(alarms, (std::vector<std::string>{"/cgi-bin/IoAlarm.cgi?IODOUTTIME=1", "/cgi-bin/IoAlarm.cgi?IODOUTTIME=19"}));
  // The 7 is a marker: the failing status calls must leave the caller's variable untouched.
  int state = 7, in = 0, out = 0;
  EXPECT_EQ(d.GetDiStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(d.GetDoStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(d.SetDoStatus(0, 1), E_NOTIMPL);
  EXPECT_EQ(state, 7);
  EXPECT_EQ(d.GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in, 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(d.GetAlarmMode(), 1u);
  // With the camera refusing, the alarm call must fail, which shows that its S_OK above depended
  // on the camera's answer.
  cam.cam.RefuseAll(500);
  EXPECT_EQ(d.SetAlarmInterval(2000), E_FAIL);
  d.Disconnect();
}

// The factory login is the shipped INI's, not the code's.
TEST(BenestonLogin, FromTheShippedIni) {
  host::HostFolder folder;
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "beneston_cam.ini");
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "vorte");
  // An empty login is passed in place of the INI's, so a user or password built into the code
  // would show up here.
  beneston::CBenestonDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultUser, "");
  EXPECT_STREQ(none.m_szDefaultPassword, "");
}

// The real host contract: GStreamer's server on the port the settings page names, through the
// host's client library of the IRTSPClient generation; the server goes and its code reaches the host.
TEST(BenestonPeer, StreamsFramesFromTheSettingsPagesPort) {
  // The alias serves the peer's MPEG-4 stream under /v1, the path the driver asks for when dual
  // stream is off.
  netdev_test::RtspPeer peer({.aliases = {{"/v1", "/mpeg4"}}});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  host::HostFolder folder;
  // The peer's port reaches the device only through the settings page, so frames can arrive only
  // if RTSPPORT was read and used.
  Camera cam("RTSPPORT=" + std::to_string(peer.Port()) + "\r\nDUALBITSTREAM=0\r\n");
  host::CallbackRecorder rec;
  Device d;
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "BENESTON - VCC-5000IP"), S_OK);
  EXPECT_EQ(d.GetVideoParams()->codec, CODEC_MPEG4);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 30000));
  // Frames of kind 3 are left out of the codec check; the others must carry the video codec.
  for (const auto& f : rec.Frames())
    if (f.kind != 3) {
      EXPECT_EQ(f.codec, CODEC_MPEG4);
    }
  // Ending the server in mid-stream must reach the host as a status callback, which is waited for
  // before Disconnect so that it cannot be a result of the disconnect.
  peer.Kill();
  EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000));
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
  EXPECT_TRUE(peer.MediaErrors().empty());
}

}  // namespace
