// alinking_cam against a fake camera's param.cgi list (values in double quotes) on 127.0.0.1 and
// the recording client of the IRTSPClient generation: identification, the stream records and the
// path of each codec, audio modes, image values, ptz.cgi commands and the shipped login.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "alinking_device.h"
#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/record_reader.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<alinking::CAlinkingDevice>;
constexpr int kFirst = 1;

// Other tests lean on these exact values: port 8554 differs from the 554 expected without a port
// key, I2 is switched off, I1 names no rate, and brightness 61 and contrast 42 are what the image
// test reads straight after Connect.
const char kList[] =
    "Network.RTSP.Port=\"8554\"\r\n"
    "Image.I0.Appearance.Mode=\"h264\"\r\nImage.I0.Appearance.Resolution=\"1280x720\"\r\nImage.I0.Stream.FPS=\"15\"\r\n"
    "Image.I1.Appearance.Mode=\"mpeg4\"\r\nImage.I1.Appearance.Resolution=\"640x480\"\r\n"
    "Image.I2.Appearance.Mode=\"mjpeg\"\r\nImage.I2.Appearance.Resolution=\"320x240\"\r\nImage.I2.Stream.Enabled=\"no\"\r\n"
    "Audio.A0.Mode=\"alaw\"\r\n"
    "ImageSource.I0.Sensor.Brightness=\"61\"\r\nImageSource.I0.Sensor.Contrast=\"42\"\r\n";

// Keys left out of kList show the defaults: I0 has no Enabled key and counts as enabled, and I1
// has no FPS key and gets 30.
TEST(AlinkingList, QuotedValuesAndDefaults) {
  const alinking::AlinkingList l = alinking::ParseAlinkingList(kList);
  EXPECT_EQ(l.rtspPort, 8554);
  EXPECT_EQ(l.streams[0].codec, CODEC_H264);
  EXPECT_EQ(l.streams[0].width, 1280);
  EXPECT_EQ(l.streams[0].height, 720);
  EXPECT_EQ(l.streams[0].fps, 15);
  EXPECT_EQ(l.streams[0].enabled, 1);
  EXPECT_EQ(l.streams[1].codec, CODEC_MPEG4);
  EXPECT_EQ(l.streams[1].fps, 30);
  EXPECT_EQ(l.streams[2].codec, CODEC_MJPEG);
  EXPECT_EQ(l.streams[2].enabled, 0);
  EXPECT_EQ(l.audio, alinking::AudioMode::kALaw);
  // Each row is a complete reply of its own, and the loop below checks just stream I0 of it. The
  // numbers 0, 320, 240, 30, 1 are the untouched defaults, so a malformed value must leave its
  // field as it was. Two rows are not malformed: an FPS of "0" is stored as 0 and not replaced by
  // 30, and a width too large for an int becomes INT_MAX while the 5 after the x is still read.
  struct Case {
    const char* name;
    std::string reply;
    int codec, width, height, fps, enabled;
  } cases[] = {
      {"empty", "", 0, 320, 240, 30, 1},
      {"unquoted values", "Image.I0.Appearance.Mode=h264\nImage.I0.Appearance.Resolution=1280x720\n", 0, 320, 240,
       30, 1},
      {"other mode", "Image.I0.Appearance.Mode=\"raw\"", 0, 320, 240, 30, 1},
      {"one number", "Image.I0.Appearance.Resolution=\"1280\"", 0, 320, 240, 30, 1},
      {"no x after the number", "Image.I0.Appearance.Resolution=\"1280y720\"", 0, 320, 240, 30, 1},
      {"truncated", "Image.I0.Appearance.Resolution=\"", 0, 320, 240, 30, 1},
      {"fps not a number", "Image.I0.Stream.FPS=\"x\"", 0, 320, 240, 30, 1},
      {"fps 0", "Image.I0.Stream.FPS=\"0\"", 0, 320, 240, 0, 1},
      {"enabled yes", "Image.I0.Stream.Enabled=\"yes\"", 0, 320, 240, 30, 1},
      {"huge size", "Image.I0.Appearance.Resolution=\"99999999999x5\"", 0, INT_MAX, 5, 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const alinking::StreamRecord s = alinking::ParseAlinkingList(c.reply).streams[0];
    EXPECT_EQ(s.codec, c.codec);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.fps, c.fps);
    EXPECT_EQ(s.enabled, c.enabled);
  }
  // The audio key is also accepted without its A0 part. A key with nothing behind it gives
  // kUnchanged.
  EXPECT_EQ(alinking::ParseAlinkingList("Audio.Mode=\"pcm\"").audio, alinking::AudioMode::kPcm);
  EXPECT_EQ(alinking::ParseAlinkingList("Audio.A0.Mode=").audio, alinking::AudioMode::kUnchanged);
  // An unquoted port is reported as absent, not as a default, which leaves the choice of a port to
  // the caller.
  EXPECT_EQ(alinking::ParseAlinkingList("Network.RTSP.Port=554").rtspPort, std::nullopt);
}

TEST(AlinkingList, BrandListAndSpeeds) {
  // Three outcomes are kept apart: S_OK with a model, E_FAIL for a list without a usable name, and
  // 1 for a reply that is itself an error message. The second and third rows differ just in the
  // ProdShortName line, which alone turns the failure into the fixed MPEG4 model text.
  struct Case {
    const char* reply;
    HRESULT result;
    const char* model;
  } cases[] = {
      // The value runs to the next blank: its closing quote stays.
      {"Brand.ProdFullName=\"IPCAM-100\"\r\n", S_OK, "ALINKING - IPCAM-100\""},
      {"Brand.ProductFullName=\"x\"\r\nBrand.ProdShortName=\"IP\"\r\n", S_OK, "ALINKING - MPEG4 IP CAMERA"},
      {"Brand.ProductFullName=\"x\"\r\n", E_FAIL, ""},
      {"ERROR: no such group\r\n", 1, ""},
      {"Brand.ProdFullName=IPCAM\r\n", E_FAIL, ""},
      {"", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string model;
    EXPECT_EQ(alinking::ModelOfBrandList(c.reply, &model), c.result);
    EXPECT_EQ(model, c.model);
  }
  // Step 1 is the exception with speed 1; from step 2 on the value is 14 * (step - 1), so step 2
  // gives 14, step 3 gives 28 and step 7 gives 84.
  const int values[] = {1, 14, 28, 42, 56, 70, 84};
  for (int step = 1; step <= 7; ++step) EXPECT_EQ(alinking::SpeedValue(step), values[step - 1]) << step;
}

// Stands in for the camera's CGI pages and picks the reply by the exact query string, so a driver
// that words a query differently falls through to the full list.
struct Camera {
  fakes::FakeIniCamera cam;
  explicit Camera(std::string list = kList) {
    // The list is captured by value, because the handler is called long after the constructor's
    // parameter is gone.
    cam.SetPage("/param.cgi", [list](const netdev_test::HttpRequestRecord& r) {
      if (r.query == "action=list&group=Brand") return netdev_test::TextReply("Brand.ProdFullName=\"IPCAM-100\"\r\n");
      // The group reply differs from kList on purpose: brightness is 71 instead of 61, contrast is
      // missing and hue is negative. That lets the image test tell a fresh query from the values
      // of Connect, and see what happens to absent and negative values.
      if (r.query == "action=list&group=ImageSource.I0.Sensor.*")
        return netdev_test::TextReply("ImageSource.I0.Sensor.Brightness=\"71\"\r\nImageSource.I0.Sensor.Hue=\"-1\"\r\n"
                                      "ImageSource.I0.Sensor.Saturation=\"33\"\r\n");
      if (r.query.rfind("action=update", 0) == 0) return netdev_test::HttpReply{500, "no"};
      return netdev_test::TextReply(list);
    });
    cam.SetPage("/ptz.cgi", "OK");
    cam.SetPage("/ptzconfig.cgi", "OK");
  }
};

// The codec the channel streamed last (the host's settings file), which the camera's list keeps.
void StoreChannelCodec(const char* name) {
  // Each call replaces the whole file. The stream is a temporary that closes at the end of the
  // statement, so the text is on disk before a following Connect looks for it.
  std::ofstream(CNetDevice::LatestSettingsPath()) << "[channel00]\nvcodec=" << name << "\n";
}

// Connect takes plain char pointers, hence the mutable local strings; they live just as long as
// this call. The callers choose the port and the codec, while the stream number stays 1.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, CODEC_TYPE codec) {
  std::string address = "127.0.0.1", user = "root", password = "pw", model = "ALINKING - IPCAM-100\"";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, codec, model.data());
}

TEST(AlinkingIdentify, FullNameWithItsQuote) {
  host::HostFolder folder;
  Camera cam;
  Device d;
  // Room for the 63 characters a model name may have, plus the terminator.
  char model[64] = "";
  std::string address = "127.0.0.1", user = "root", password = "pw";
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), model), S_OK);
  EXPECT_STREQ(model, "ALINKING - IPCAM-100\"");
  // With the login refused, the same call that succeeded above has to fail.
  cam.cam.RefuseAll(401);
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), model), E_FAIL);
}

// For each codec, checks the path that is opened and the size and frame interval that end up in
// the video record. It connects twice per case, so the values are also those of a reconnect.
TEST(AlinkingStream, PathAndSizeByCodec) {
  struct Case {
    const char* name;
    std::string list;
    const char* stored;
    CODEC_TYPE codec;
    const char* path;
    int width, height;
    // REFERENCE_TIME counts units of 100 ns, so one second is 10000000: 15 frames per second give
    // 666666 after integer division, and 5 give 2000000.
    REFERENCE_TIME interval;
  } cases[] = {
      {"H.264 takes stream I0's size", kList, "h264", CODEC_H264, "/cam1/h264", 1280, 720, 10000000 / 15},
      // Stream I2 is off: the size GetStreamProps set (stream I0's) stays.
      {"MJPEG with I2 disabled", kList, "mjpg", CODEC_MJPEG, "/cam1/mjpeg", 1280, 720, 10000000 / 15},
      {"MJPEG with I2 on", "Image.I0.Appearance.Mode=\"h264\"\r\nImage.I2.Appearance.Resolution=\"352x288\"\r\n"
                           "Image.I2.Stream.FPS=\"5\"\r\n", "mjpg", CODEC_MJPEG, "/cam1/mjpeg", 352, 288, 10000000 / 5},
      {"MPEG-4 takes stream I0, a rate of 0 keeps the interval",
       "Image.I0.Appearance.Mode=\"mpeg4\"\r\nImage.I0.Appearance.Resolution=\"704x576\"\r\nImage.I0.Stream.FPS=\"0\"\r\n",
       "mpeg4", CODEC_MPEG4, "/cam1/mpeg4", 704, 576, kDefaultFrameInterval},
  };
  // One host folder: the settings file's place is the process's from its first device on.
  host::HostFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera cam(c.list);
    host::CallbackRecorder rec;
    Device d;
    StoreChannelCodec(c.stored);
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    // CODEC_MPEG4 is passed in each case, even where H.264 or MJPEG is expected, which shows that
    // the stored codec decides and not the argument.
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), CODEC_MPEG4), S_OK);
    d.Disconnect();
    {
      // A host thread copies the records while the next Connect writes the settings into them
      // again, as a reconnect does on the stream's thread: the race checker finds no plain store.
      netdev_test::RecordReader reader(&d);
      // Waits until the reader has copied the records once; otherwise Connect could be over before
      // the reader starts, and the two would never overlap. The block ends the reader before the
      // checks below.
      reader.WaitForReads(1);
      ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), CODEC_MPEG4), S_OK);
    }
    const _tagVideoParams* v = d.GetVideoParams();
    ASSERT_EQ(v->codec, c.codec);
    const std::string open = netdev_test::LastOpenEvent(api);
    // c.list is a std::string, so this compares the text and not the pointers. The lists other
    // than kList carry no port key, and 554 is expected for them.
    const std::string port = c.list == kList ? "8554" : "554";
    // The blank after the path is part of the search, so a longer path or an added query would not
    // match.
    EXPECT_NE(open.find("url=rtsp://127.0.0.1:" + port + c.path + " "), std::string::npos) << open;
    EXPECT_NE(open.find(" transport=1 "), std::string::npos) << open;
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);
    d.Disconnect();
  }
}

// The codec and the wave format tag have to change together: tag 6 is A-law and tag 1 is PCM in
// the Windows wave formats. The second row also shows that a mode of "1" means PCM, as "pcm" does
// in the list test.
TEST(AlinkingStream, AudioModesAndOpenFailure) {
  struct Case {
    const char* list;
    int codec;
    WORD tag;
  } cases[] = {
      {"Image.I0.Appearance.Mode=\"h264\"\r\nAudio.A0.Mode=\"alaw\"\r\n", 0x600, 6},
      {"Image.I0.Appearance.Mode=\"h264\"\r\nAudio.Mode=\"1\"\r\n", 0x1600, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    host::HostFolder folder;
    Camera cam(c.list);
    host::CallbackRecorder rec;
    Device d;
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), CODEC_H264), S_OK);
    EXPECT_EQ(d.GetAudioParams()->codec, c.codec);
    EXPECT_EQ(d.GetAudioParams()->wfx.wFormatTag, c.tag);
    d.Disconnect();
  }
  host::HostFolder folder;
  Camera cam;
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  // The client's Open answers the Connect.
  api->push_open_result(-1);
  // The camera's pages answer normally here, so the failure can come just from the queued Open
  // result.
  EXPECT_EQ(ConnectTo(d, rec, cam.cam.Port(), CODEC_H264), E_FAIL);
}

// Follows the image values through the one-second cache: values from Connect's list, a refresh,
// and a refresh that fails. The property numbers are 0 contrast, 1 brightness, 2 saturation and 3
// hue.
TEST(AlinkingImage, ListOfConnectThenOncePerSecond) {
  host::HostFolder folder;
  Camera cam;
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), CODEC_H264), S_OK);
  LONG v = 0;
  // Within a second of the Connect the whole list's values answer.
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 61);
  ASSERT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 42);
  // No query for the sensor group has gone out yet, which proves that both values came from the
  // list Connect had read.
  EXPECT_TRUE(cam.cam.RequestsContaining("group=ImageSource.I0.Sensor.*").empty());
  // Just over the one-second limit, so the next read must ask the camera again; a shorter sleep
  // would still be answered from the cache.
  platform::SleepMs(1100);
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 71);
  ASSERT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 42);  // absent: the cached value stays
  ASSERT_EQ(d.GetVideoProcAmp(3, &v), S_OK);
  EXPECT_EQ(v, 0);   // below 0: the cached value stays
  ASSERT_EQ(d.GetVideoProcAmp(2, &v), S_OK);
  EXPECT_EQ(v, 33);
  // Four reads followed the sleep but one request went out: the first read refreshed all the
  // values, and the other three fell within the new second.
  EXPECT_EQ(cam.cam.RequestsContaining("group=ImageSource.I0.Sensor.*").size(), 1u);
  // A silent list still answers with the cache.
  cam.cam.RefuseAll(500);
  // Expires the cache once more, so that the next read really tries the refused page before it
  // falls back to 71.
  platform::SleepMs(1100);
  EXPECT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 71);
  cam.cam.RefuseAll(0);
  LONG min, max, step, def;
  EXPECT_EQ(d.GetVideoProcRange(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(def, 55);
  EXPECT_EQ(step, 10);
  EXPECT_EQ(d.GetVideoProcRange(3, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(def, 50);
  // 0x80070490 is the HRESULT form of ERROR_NOT_FOUND. The range call uses it for an unknown
  // property, whereas the set call further down answers E_INVALIDARG for the same number.
  EXPECT_EQ(d.GetVideoProcRange(4, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));
  // The camera's answer to a change says nothing: S_OK even for its 500.
  EXPECT_EQ(d.SetVideoProcAmp(3, 9), S_OK);
  EXPECT_EQ(cam.cam.RequestsContaining("action=update&ImageSource.I0.Sensor.Hue=9").size(), 1u);
  EXPECT_EQ(d.SetVideoProcAmp(4, 9), E_INVALIDARG);
  d.Disconnect();
}

TEST(AlinkingPtz, SpeedStepsPresetsAndNothingOnRelease) {
  host::HostFolder folder;
  Camera cam;
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), CODEC_H264), S_OK);
  // Counts the opens so far; the device is already connected, and InitPTZCtrl must not open the
  // stream a second time.
  const size_t opens = netdev_test::RecordedOpenTransports(api).size();
  std::string address = "127.0.0.1", user = "root", password = "pw";
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(netdev_test::RecordedOpenTransports(api).size(), opens);
  // Capabilities 0 to 5 are set and the other ten stay clear; zoom and focus send nothing in the
  // cases below.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i <= 5 ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMax, 7);
  EXPECT_EQ(info.panSpeedDefault, 2);
  EXPECT_EQ(info.presetCount, 16);
  // The steps become camera speeds through the table of SpeedValue: pan step 3 appears as speed=28
  // and tilt step 1 as speed=1.
  d.SetPanSpeed(3);
  d.SetTiltSpeed(1);
  // The flag given to call is true for a press and false for a release. Presets have no release,
  // so their lambdas act on true alone. Preset 3 is sent twice in the set request, as the
  // two-digit name preset03 and as the plain number 3.
  struct Case {
    const char* name;
    std::function<void(bool)> call;
    const char* target;  // nullptr: nothing
  } cases[] = {
      {"PanLeft", [&](bool s) { d.PanLeft(s); }, "/ptz.cgi?camera=1&move=left&speed=28"},
      {"PanRight", [&](bool s) { d.PanRight(s); }, "/ptz.cgi?camera=1&move=right&speed=28"},
      {"TiltUp", [&](bool s) { d.TiltUp(s); }, "/ptz.cgi?camera=1&move=up&speed=1"},
      {"TiltDown", [&](bool s) { d.TiltDown(s); }, "/ptz.cgi?camera=1&move=down&speed=1"},
      {"SetPreset", [&](bool s) { if (s) d.SetPreset(3); },
       "/ptzconfig.cgi?camera=1&serverpresetname=preset03&devicepresetno=3"},
      {"GotoPreset", [&](bool s) { if (s) d.GotoPreset(3); }, "/ptz.cgi?camera=1&gotoserverpresetno=3"},
      {"ZoomIn", [&](bool s) { d.ZoomIn(s); }, nullptr},
      {"FocusNear", [&](bool s) { d.FocusNear(s); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the earlier cases and of Connect, so the count below covers one
    // press and one release.
    cam.cam.Clear();
    c.call(true);
    c.call(false);
    // The word matches both ptz.cgi and ptzconfig.cgi. One request for a press and its release
    // together means that the release sent nothing.
    const auto sent = cam.cam.RequestsContaining("ptz");
    ASSERT_EQ(sent.size(), c.target ? 1u : 0u);
    if (c.target) {
      EXPECT_EQ(sent[0].target, c.target);
    }
  }
  d.Disconnect();
}

TEST(AlinkingLogin, FromTheShippedIni) {
  host::HostFolder folder;
  // The login is read from the INI in the host's binary folder, so that file has to be in place
  // there, and a change to its login needs the same change here.
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "alinking_cam.ini");
  EXPECT_EQ(login.user, "root");
  EXPECT_EQ(login.password, "zeph");
  alinking::CAlinkingDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultPassword, "");
}

}  // namespace
