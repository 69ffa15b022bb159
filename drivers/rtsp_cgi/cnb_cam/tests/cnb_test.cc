// cnb_cam against a fake camera's Param.cgi lists on 127.0.0.1 and the recording client of the
// IRTSPClient generation: the parameter list's platform, sizes, codecs and ports, the URL of each
// platform, the sub-stream warning (once per device), 16-bit PCM turned around on its way to the
// host, the digital PTZ window, image values and the shipped login.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cnb_device.h"
#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/warning_sink.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<cnb::CCnbDevice>;
constexpr int kFirst = 1;

// The reply names every key CnbParams holds, each with a value of its own where it can, so a key
// read into the wrong member shows up as a wrong number.
TEST(CnbParams, KeysBlanksAndBadInput) {
  const cnb::CnbParams p = cnb::ParseCnbParams(
      "sysinfo.platform = A_TYPE_X\nrtp.rtspport = 8554\nvideo.dualcodecflag = 1\naudio.audioflag = 0\n"
      "audio.encoding = 2\nvideo.resolution = 7\nvideo.codec = 3\nvideo.framerate = 15\n"
      "video.dualresolution = 1\nvideo.dualframerate = 5\nptzcfg.cameraid = 4\nptzcfg.panspeed = 20\n"
      "ptzcfg.tiltspeed=21\n");
  EXPECT_EQ(p.platform, "A_TYPE_X");
  EXPECT_EQ(p.rtspPort, 8554);
  EXPECT_EQ(p.dualCodec, 1);
  EXPECT_EQ(p.cameraAudio, 0);
  EXPECT_EQ(p.audioEncoding, 2);
  EXPECT_EQ(p.mainResolution, 7);
  EXPECT_EQ(p.mainCodec, 3);
  EXPECT_EQ(p.mainFrameRate, 15);
  EXPECT_EQ(p.subResolution, 1);
  EXPECT_EQ(p.subFrameRate, 5);
  EXPECT_EQ(p.ptzCameraId, 4);
  EXPECT_EQ(p.panSpeed, 20);
  EXPECT_EQ(p.tiltSpeed, 21);  // without blanks around "=" too
  // Each reply must leave the members unset, not zero: an optional holding 0 still counts as set
  // and would fail EXPECT_FALSE. The caller can therefore tell a camera that said nothing from one
  // that said 0.
  struct Case {
    const char* name;
    std::string reply;
  } bad[] = {
      {"empty", ""},
      {"key without =", "rtp.rtspport 8554\nvideo.codec"},
      {"= without number", "rtp.rtspport = \nvideo.codec = x\n"},
      {"truncated at =", "rtp.rtspport ="},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    const cnb::CnbParams q = cnb::ParseCnbParams(c.reply);
    EXPECT_FALSE(q.rtspPort);
    EXPECT_FALSE(q.mainCodec);
    EXPECT_FALSE(q.platform);
  }
  // A number too large for an int stops at INT_MAX instead of wrapping: 99999999999999 gives
  // 2147483647. The platform text is cut too, 100000 characters down to 31.
  EXPECT_EQ(cnb::ParseCnbParams("rtp.rtspport = 99999999999999").rtspPort, INT_MAX);
  EXPECT_EQ(cnb::ParseCnbParams("sysinfo.platform = " + std::string(100000, 'P')).platform->size(), 31u);
  EXPECT_EQ(cnb::PlatformType("A_TYPE_X"), 3);
  EXPECT_EQ(cnb::PlatformType("B_TYPE"), 0);
  // The model name wins although the platform line comes first in the reply, so the choice goes by
  // key and not by position. The platform is the fallback, and with neither key there is no name.
  EXPECT_EQ(cnb::IdentifiedName("sysinfo.platform = A_TYPE\nsysinfo.modelname = IN-100\n"), "IN-100");
  EXPECT_EQ(cnb::IdentifiedName("sysinfo.platform = A_TYPE\n"), "A_TYPE");
  EXPECT_EQ(cnb::IdentifiedName("nothing"), std::nullopt);
}

// The same code means different sizes by platform and model. Code 3 is 720x480 on platform 3 even
// with the INS2000 flag, but on platform 0 it is 704x480 with the flag and 720x480 without. Codes
// without a size of their own, such as 2, 0, -1 and INT_MAX, give 640x480.
TEST(CnbParams, SizesCodecsAndUrls) {
  struct Case {
    int code, platform;
    bool ins2000;
    int width, height;
  } cases[] = {
      {1, 3, false, 352, 240},  {1, 0, true, 352, 240},   {1, 0, false, 320, 240},   {3, 3, true, 720, 480},
      {3, 0, true, 704, 480},   {3, 0, false, 720, 480},  {4, 3, false, 640, 480},   {4, 0, false, 1024, 768},
      {5, 3, false, 1280, 1024}, {5, 0, false, 1280, 960}, {6, 3, false, 1280, 720}, {6, 0, false, 640, 480},
      {7, 3, false, 1920, 1080}, {7, 0, false, 640, 480},  {8, 3, false, 320, 240},   {8, 0, false, 640, 480},
      {2, 3, false, 640, 480},  {0, 3, false, 640, 480},  {-1, 0, false, 640, 480},  {INT_MAX, 3, false, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.platform));
    // Zero is no row's expected size, so a code that left the outputs unwritten would fail here.
    int width = 0, height = 0;
    cnb::CnbResolutionToSize(c.code, c.platform, c.ins2000, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  EXPECT_EQ(cnb::CnbCodec(1), CODEC_MJPEG);
  EXPECT_EQ(cnb::CnbCodec(2), CODEC_MPEG4);
  EXPECT_EQ(cnb::CnbCodec(3), CODEC_H264);
  EXPECT_EQ(cnb::CnbCodec(4), std::nullopt);
  // The last two arguments are the RTSP port and the sub-stream port. Platform 3 keeps 8554 for
  // both streams and tells them apart by path; the others have no path and tell them apart by
  // port, so only there does 665 appear.
  EXPECT_EQ(cnb::CnbStreamUrl("h", 3, false, 8554, 665), "rtsp://h:8554/main");
  EXPECT_EQ(cnb::CnbStreamUrl("h", 3, true, 8554, 665), "rtsp://h:8554/sub");
  EXPECT_EQ(cnb::CnbStreamUrl("h", 0, false, 8554, 665), "rtsp://h:8554");
  EXPECT_EQ(cnb::CnbStreamUrl("h", 0, true, 8554, 665), "rtsp://h:665");
}

TEST(CnbPcm, SamplesTurnedAround) {
  struct Case {
    std::vector<char> in, out;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
      {{1, 2, 3}, {2, 1, 3}},  // an odd last byte stays
      {{9}, {9}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The output starts as zeros and has the input's exact length. For {1, 2, 3} the pair becomes
    // 2, 1 and the lone 3 has to be copied, or a 0 would remain in its place. The empty row calls
    // with length 0, where data() may be null.
    std::vector<char> out(c.in.size(), 0);
    cnb::SwapPcm16(c.in.data(), c.in.size(), out.data());
    EXPECT_EQ(out, c.out);
  }
}

// Copies the texts out of the warning sink, which is reached through one shared instance; tests
// that count warnings rely on earlier devices having taken theirs away.
std::vector<std::string> WarningTexts() {
  std::vector<std::string> out;
  for (const auto& w : platform::WarningSink::Instance().Current()) out.push_back(w.text);
  return out;
}

// Answers Param.cgi by its query: identification and image values are fixed, updates are
// acknowledged, and whatever else is asked gets the test's own list. A test therefore chooses its
// parameters with the constructor text alone.
struct Camera {
  fakes::FakeIniCamera cam;
  explicit Camera(std::string list) {
    // The list is captured by value because the handler runs on later requests, after the
    // constructor's parameter is gone.
    cam.SetPage("/cgi-bin/Param.cgi", [list](const netdev_test::HttpRequestRecord& r) {
      if (r.query == "action=list&group=sysinfo.platform")
        return netdev_test::TextReply("sysinfo.platform = A_TYPE_X\r\nsysinfo.modelname = IN-100\r\n");
      // Three different values in an order unlike that of the cache indexes (contrast, brightness,
      // saturation), so a mix-up of index and key gives a wrong number.
      if (r.query == "action=list&group=condition")
        return netdev_test::TextReply("condition.brightness = 61\r\ncondition.contrast = 42\r\n"
                                      "condition.saturation = 23\r\n");
      // A search that may match only at position 0, so this is a prefix test: it takes any update,
      // whatever key it sets.
      if (r.query.rfind("action=update", 0) == 0) return netdev_test::TextReply("OK\r\n");
      return netdev_test::TextReply(list);
    });
  }
};

// Connect takes writable char pointers, hence the local copies; they live only until this function
// returns. A null model is passed on as null, not as an empty text.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "root", password = "pw", m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_MPEG4,
                   model ? m.data() : nullptr);
}

// A device of the main stream connected to a camera of its own, through the recording client.
struct ConnectedDevice {
  explicit ConnectedDevice(std::string list) : cam(std::move(list)) {}
  bool Connect() {
    // The recording client has to be loaded before Connect opens a stream; if loading fails, &&
    // skips the connect and the test stops at its ASSERT_TRUE.
    return netdev_test::LoadRecordingClient(&d, kFirst) != nullptr &&
           ConnectTo(d, rec, cam.cam.Port(), "CNB - IN-100(Main Stream)") == S_OK;
  }
  // The order of the members matters: they are destroyed from the last to the first, so the device
  // goes while its recorder, camera and host folder still exist.
  host::HostFolder folder;
  Camera cam;
  host::CallbackRecorder rec;
  Device d;
};

TEST(CnbIdentify, ModelNameOrPlatform) {
  host::HostFolder folder;
  Camera cam("");
  Device d;
  char model[64] = "";
  std::string address = "127.0.0.1", user = "root", password = "pw";
  // The camera's "IN-100" comes back as the host's model text, with the brand in front and the
  // main stream behind it.
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), model), S_OK);
  EXPECT_STREQ(model, "CNB - IN-100(Main Stream)");
  // From here the camera answers with a refusal, and identification must report failure instead of
  // repeating the name it found before.
  cam.cam.RefuseAll(401);
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), model), E_FAIL);
}

TEST(CnbStream, PlatformSizeCodecAndUrl) {
  // The interval is in units of 100 ns: 15 frames a second give 10000000 / 15 = 666666, and 5 give
  // 2000000. Without a frame rate in the list the default interval stands. Audio encoding 2 is
  // expected as 0xE00; the rows that leave the key out expect 0xD00.
  struct Case {
    const char* name;
    const char* model;
    std::string list;
    const char* url;  // after rtsp://127.0.0.1
    CODEC_TYPE codec;
    int width, height;
    REFERENCE_TIME interval;
    int audioCodec;
  } cases[] = {
      {"type A, 1080p H.264", "CNB - IN-100(Main Stream)",
       "sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\nvideo.resolution = 7\r\nvideo.codec = 3\r\n"
       "video.framerate = 15\r\naudio.encoding = 2\r\n",
       ":8554/main", CODEC_H264, 1920, 1080, 10000000 / 15, 0xE00},
      {"INS2000 on another platform", "CNB - INS2000(Main Stream)",
       "sysinfo.platform = B_TYPE\r\nrtp.rtspport = 8554\r\nvideo.resolution = 3\r\nvideo.codec = 2\r\n",
       ":8554", CODEC_MPEG4, 704, 480, kDefaultFrameInterval, 0xD00},
      {"sub stream on type A", "CNB - IN-100(Sub Stream)",
       "sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\nvideo.dualcodecflag = 1\r\nvideo.codec = 1\r\n"
       "video.dualresolution = 1\r\nvideo.dualframerate = 5\r\n",
       ":8554/sub", CODEC_MPEG4, 352, 240, 10000000 / 5, 0xD00},
      {"sub stream elsewhere", "CNB - IN-100(Sub Stream)",
       "sysinfo.platform = B_TYPE\r\nrtp.rtspport = 8554\r\nvideo.dualcodecflag = 1\r\n", ":665", CODEC_MPEG4, 640,
       480, kDefaultFrameInterval, 0xD00},
  };
  // The third row carries video.codec = 1, which would be MJPEG, yet expects MPEG-4: that key
  // describes the main stream only. Its size comes from video.dualresolution = 1, 352x240 on
  // platform 3. The fourth row names no sub resolution and gets 640x480.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    Camera cam(c.list);
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.model), S_OK);
    const std::string open = netdev_test::LastOpenEvent(api);
    // The blank after the URL marks its end. Without it the expected ":8554" would also be found
    // in ":8554/main", and a wrong path would go unnoticed.
    EXPECT_NE(open.find(std::string("url=rtsp://127.0.0.1") + c.url + " "), std::string::npos) << open;
    EXPECT_NE(open.find(" transport=1 "), std::string::npos) << open;
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);
    EXPECT_EQ(d.GetAudioParams()->codec, c.audioCodec);
    // The main stream rows never ask for the sub stream, and both sub stream rows have
    // video.dualcodecflag = 1, so nothing is left to warn about.
    EXPECT_FALSE(d.HasSubStreamWarning());
    d.Disconnect();
  }
}

// A model text longer than the base's model field opens the sub stream its short text opens, at the
// host's Connect and at the video thread's reconnect; with the sub stream off, the long text warns too.
TEST(CnbStream, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("cnb_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    host::HostFolder folder;
    host::CallbackRecorder rec;
    {
      Camera cam("sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\nvideo.dualcodecflag = 1\r\n"
                 "video.dualresolution = 1\r\n");
      Device d;
      const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
      ASSERT_NE(api, nullptr);
      ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), text), S_OK);
      EXPECT_EQ(netdev_test::LastOpenedUrl(api), "rtsp://127.0.0.1:8554/sub");
      EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 352);
      // Clearing the flag makes CheckDeviceAlive reconnect on this thread, with no video thread to
      // wait for. The reconnect gets no model text from the test, so the stream choice has to come
      // from what the device kept at Connect.
      d.m_bConnected = 0;  // as after a failed round of the video thread
      d.CheckDeviceAlive();
      EXPECT_EQ(netdev_test::LastOpenedUrl(api), "rtsp://127.0.0.1:8554/sub");
      d.Disconnect();
    }
    // A second camera with a fresh device: the warning is given once per device, so it must not
    // depend on what the first device did.
    Camera off("sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\nvideo.dualcodecflag = 0\r\n");
    Device d;
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, off.cam.Port(), text), S_OK);
    EXPECT_TRUE(d.HasSubStreamWarning());
    d.Disconnect();
  }
}

TEST(CnbStream, SubStreamOffWarnsOnceOverReconnects) {
  host::HostFolder folder;
  Camera cam("sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\nvideo.dualcodecflag = 0\r\n");
  host::CallbackRecorder rec;
  {
    Device d;
    // Camera number 0 is the "channel 1" of the expected text, which counts from one.
    d.m_nCameraID = 0;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    // Both rounds use the same device, because the warning belongs to it and lasts through
    // Disconnect. Each round falls back to /main, but only one text may be in the sink afterwards.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "CNB - IN-100(Sub Stream)"), S_OK);
      EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:8554/main "), std::string::npos);
      d.Disconnect();
    }
    const std::vector<std::string> shown = WarningTexts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "The sub stream in channel 1 is disable. It will connect to main stream.");
  }
  // The device owns its warning window, so leaving the scope above destroys both and the text
  // disappears from the sink.
  EXPECT_TRUE(WarningTexts().empty());
}

TEST(CnbStream, PcmTurnedAroundOtherFramesUnchanged) {
  struct Case {
    int codec;
    std::vector<uint8_t> expected;
  } cases[] = {
      {0xE00, {2, 1, 4, 3, 6, 5}},
      {0xD00, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    host::HostFolder folder;
    Camera cam("sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\n");
    host::CallbackRecorder rec;
    // Payloads are kept only on request, and this has to be set before the first frame arrives.
    rec.KeepPayloads(true);
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    const char pcm[] = {1, 2, 3, 4, 5, 6};
    // The client is told its one frame before the stream starts: the codec under test, six bytes
    // and the audio kind. Only 0xE00 has its bytes swapped in pairs, 1 2 3 4 5 6 to 2 1 4 3 6 5;
    // the codec and kind reported to the host stay as they were.
    api->set_frames(1, c.codec);
    api->set_frame_payload(pcm, sizeof pcm, FRAME_AUDIO);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "CNB - IN-100(Main Stream)"), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(1, 10000));
    const auto frames = rec.Frames();
    EXPECT_EQ(frames[0].codec, c.codec);
    EXPECT_EQ(frames[0].kind, static_cast<uint32_t>(FRAME_AUDIO));
    EXPECT_EQ(rec.Payloads()[0], c.expected);
    d.Disconnect();
  }
}

TEST(CnbPtz, PressesMoveTheWindowReleasesNothing) {
  host::HostFolder folder;
  Camera cam("sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\nptzcfg.cameraid = 4\r\nptzcfg.panspeed = 20\r\n");
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "CNB - IN-100(Main Stream)"), S_OK);
  // Counted before InitPTZCtrl, so that an additional open during the call would make the later
  // comparison fail.
  const size_t opens = netdev_test::RecordedOpenTransports(api).size();
  std::string address = "127.0.0.1", user = "root", password = "pw";
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.cam.Port(), user.data(), password.data(), &info), S_OK);
  // A streaming object is not connected again.
  EXPECT_EQ(netdev_test::RecordedOpenTransports(api).size(), opens);
  EXPECT_EQ(d.This(), rec.Context());
  int id = 0;
  // The camera's PTZ id lies 4 bytes into the host area, which is plain bytes; memcpy reads it as
  // an int without relying on alignment.
  std::memcpy(&id, info.hostArea + 4, sizeof id);
  EXPECT_EQ(id, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i <= 8 ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMax, 63);
  // The list gives a pan speed of 20 but no tilt speed, so pan takes the camera's value and tilt
  // keeps the device's initial 32.
  EXPECT_EQ(info.panSpeedDefault, 20);
  EXPECT_EQ(info.tiltSpeedDefault, 32);
  EXPECT_EQ(info.presetCount, 255);
  struct Case {
    const char* name;
    std::function<void(bool)> call;
    const char* query;  // nullptr: nothing
  } cases[] = {
      {"PanLeft", [&](bool s) { d.PanLeft(s); }, "action=update&condition.dptzpos=0x10"},
      {"PanRight", [&](bool s) { d.PanRight(s); }, "action=update&condition.dptzpos=0x12"},
      {"TiltUp", [&](bool s) { d.TiltUp(s); }, "action=update&condition.dptzpos=0x1"},
      {"TiltDown", [&](bool s) { d.TiltDown(s); }, "action=update&condition.dptzpos=0x21"},
      {"ZoomIn", [&](bool s) { d.ZoomIn(s); }, nullptr},
      {"GotoPreset", [&](bool s) { if (s) d.GotoPreset(2); }, nullptr},
      {"FocusFar", [&](bool s) { d.FocusFar(s); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the setup and of the previous row, so the count below belongs to
    // this press and release alone.
    cam.cam.Clear();
    c.call(true);
    c.call(false);
    const auto sent = cam.cam.RequestsContaining("action=update");
    // One request for the pair means that the press sent it and the release added none. The target
    // is compared whole, so 0x1 must not be written as 0x01.
    ASSERT_EQ(sent.size(), c.query ? 1u : 0u);
    if (c.query) {
      EXPECT_EQ(sent[0].target, std::string("/cgi-bin/Param.cgi?") + c.query);
    }
  }
  d.Disconnect();
}

TEST(CnbImage, ConditionValuesCachedForASecond) {
  ConnectedDevice c("sysinfo.platform = A_TYPE_X\r\n");
  ASSERT_TRUE(c.Connect());
  Camera& cam = c.cam;
  Device& d = c.d;
  // Connect has already read the condition list. The count must be the same after the four reads
  // below, which shows that they were answered from the cache without asking the camera.
  const size_t read = cam.cam.RequestsContaining("group=condition").size();
  LONG v = 0;
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 61);
  ASSERT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 42);
  ASSERT_EQ(d.GetVideoProcAmp(2, &v), S_OK);
  EXPECT_EQ(v, 23);
  // A property without an image key still succeeds and gives 0. The variable held 23 from the read
  // before, so the 0 was really written.
  ASSERT_EQ(d.GetVideoProcAmp(9, &v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(cam.cam.RequestsContaining("group=condition").size(), read);
  // The camera offers neither a range nor a write.
  LONG min = 7, max = 7, step = 7, def = 7;
  EXPECT_EQ(d.GetVideoProcRange(0, &min, &max, &step, &def), E_NOTIMPL);
  EXPECT_EQ(d.SetVideoProcAmp(0, 5), E_NOTIMPL);
  // The refused write must also stay off the network: no update request may have reached the
  // camera.
  EXPECT_TRUE(cam.cam.RequestsContaining("action=update").empty());
  d.Disconnect();
}

// InitPTZCtrl reads the camera's parameter lists on one host thread while another host thread
// reads what they set: the image values of the cache, or the audio encoding a Connect describes
// the audio with. The race checker finds no access outside the lock of what it reads.
TEST(CnbParams, ReadOnOneHostThreadWhileAnotherUsesThem) {
  struct Case {
    const char* name;
    std::function<void(Device&, host::CallbackRecorder&, int)> use;
  } cases[] = {
      {"image values",
       [](Device& d, host::CallbackRecorder&, int) {
         LONG v = 0;
         EXPECT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
         EXPECT_EQ(v, 61);
       }},
      {"audio encoding",
       [](Device& d, host::CallbackRecorder& rec, int port) {
         // This connects the same device again while the main thread is inside InitPTZCtrl, so
         // AfterConnect reads the audio encoding as the lists are being read. Encoding 2 has to
         // arrive as 0xE00 in every round.
         EXPECT_EQ(ConnectTo(d, rec, port, "CNB - IN-100(Main Stream)"), S_OK);
         EXPECT_EQ(LoadAudioCodec(*d.GetAudioParams()), 0xE00);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedDevice connected("sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\naudio.encoding = 2\r\n");
    ASSERT_TRUE(connected.Connect());
    Camera& cam = connected.cam;
    host::CallbackRecorder& rec = connected.rec;
    Device& d = connected.d;
    // The other thread uses them for as long as this one reads the lists.
    std::atomic<bool> reading{true};
    std::thread user([&] {
      // A do loop, so the values are used at least once even if the main thread finishes its
      // rounds before this one starts.
      do c.use(d, rec, cam.cam.Port());
      while (reading.load());
    });
    std::string address = "127.0.0.1", login = "root", password = "pw";
    for (int i = 0; i < 20; ++i) {
      _tagPTZINFO info{};
      // EXPECT and not ASSERT: an ASSERT would return from the test with the thread still
      // joinable, and its destructor would end the process.
      EXPECT_EQ(d.InitPTZCtrl(0, address.data(), cam.cam.Port(), login.data(), password.data(), &info), S_OK);
    }
    // Has to come before join, since the other thread leaves its loop only when it sees false.
    // Disconnect follows the join, so nobody is using the device by then.
    reading = false;
    user.join();
    d.Disconnect();
  }
}

// The camera's audio is switched on with the text its own tools send, blanks in the request line
// included: the bytes as they arrive.
TEST(CnbStream, AudioSwitchedOnWithTheCamerasOwnText) {
  host::HostFolder folder;
  // Declared before the server, so the mutex and the list outlive the handler that uses them. The
  // lock is needed because requests are recorded while the test's own thread is busy in Connect.
  std::mutex m;
  std::vector<std::string> lines;
  netdev_test::ScriptedTcpServer camera([&](netdev_test::TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
    {
      std::lock_guard<std::mutex> g(m);
      // Keeps the request line as received, without parsing or decoding, because its blanks are
      // what the test compares.
      lines.push_back(request.substr(0, request.find("\r\n")));
    }
    // The parameter list reports the camera's audio as off (audio.audioflag = 0), which gives the
    // device a reason to switch it on when the host wants audio.
    const std::string body = request.find("group=sysinfo.platform") != std::string::npos
                                 ? "sysinfo.platform = A_TYPE_X\r\n"
                                 : "sysinfo.platform = A_TYPE_X\r\nrtp.rtspport = 8554\r\naudio.audioflag = 0\r\n";
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  });
  for (int audio : {0, 1}) {
    SCOPED_TRACE(audio);
    host::CallbackRecorder rec;
    Device d;
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
    // Set before Connect, since the request to switch the camera's audio on is expected during the
    // connect.
    d.SetAudio(audio);
    {
      std::lock_guard<std::mutex> g(m);
      lines.clear();
    }
    ASSERT_EQ(ConnectTo(d, rec, camera.Port(), "CNB - IN-100(Main Stream)"), S_OK);
    std::lock_guard<std::mutex> g(m);
    // The text has two ampersands and blanks around "=", and an encoded or tidied form would not
    // match. It must be sent exactly once with audio wanted and not at all without.
    const size_t updates = std::count(lines.begin(), lines.end(),
                                      "GET /cgi-bin/Param.cgi?action=update&&audio.audioflag = 1 HTTP/1.1");
    EXPECT_EQ(updates, audio ? 1u : 0u);
  }
}

TEST(CnbLogin, FromTheShippedIni) {
  host::HostFolder folder;
  // Reads the INI from the host's bin folder, so the test needs the driver's INI to be placed
  // there. The login reaches a device through the constructor that takes a DefaultLogin.
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "cnb_cam.ini");
  EXPECT_EQ(login.user, "root");
  EXPECT_EQ(login.password, "vorte");
  cnb::CCnbDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultPassword, "");
}

}  // namespace
