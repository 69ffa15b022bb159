// icantek_cam as the host loads it, against the fake iCanTek camera on loopback: identification by
// product code, the settings page (asked at most once in 3 s), the "MediaInfo" stream with its
// header forms and bad sizes, image writes and the PTZ start/stop pattern.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "fake_icantek_camera.h"
#include "host/stand_in_host.h"
#include "icantek_device.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/refused_port.h"

namespace {

using fakes::IcantekCamera;
using fakes::IcantekConfig;
using fakes::IcantekFrame;
using fakes::IcantekFrameWithSize;
using host::CallbackRecorder;

// The fake cameras and the driver are given this same pair, so a login built by the driver has to
// match. The password holds a space on purpose of no parser splitting it unnoticed.
const char kUser[] = "root";
const char kPassword[] = "pass word";

// Makes one host folder before the first test and drops it after the last, so all tests of the
// binary share it.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// googletest takes ownership of the environment, so nothing here deletes it. The registration runs
// during static initialisation, ahead of RUN_ALL_TESTS, and the pointer itself is not read again.
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// Reads the whole file as bytes. A missing file gives an empty string instead of an error, so a
// wrong path shows up only later, as a frame that does not match.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/icantek/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Later expectations are tied to these values: 40 and 55 are read back as image properties 0 and
// 1, and 320 x 240 is the size expected of frames that carry none of their own. Change a value
// here and the expectations must follow.
const std::string kSettings =
    "<ITEM><CNAME>Contrast</CNAME><CVAL>40</CVAL></ITEM><ITEM><CNAME>Brightness</CNAME><CVAL>55</CVAL></ITEM>"
    "<ITEM><CNAME>Video_Encoding_Type</CNAME><CVAL>H264</CVAL></ITEM>"
    "<ITEM><CNAME>Video_Size</CNAME><CVAL>320 x 240</CVAL></ITEM>"
    "<ITEM><CNAME>Frame_Rate</CNAME><CVAL>10 Frames</CVAL></ITEM>"
    "<ITEM><CNAME>Audio_Rate</CNAME><CVAL>64K-Audio</CVAL></ITEM>";

// Both texts are optional, for tests that need only Connect and the camera's pages. Tests that
// need a stream which keeps delivering pass the second one.
IcantekConfig Config(std::string opening = "", std::string repeated = "") {
  IcantekConfig c;
  c.settingsPage = kSettings;
  c.opening = std::move(opening);
  c.repeated = std::move(repeated);
  return c;
}

// The library stays loaded as long as the fixture lives, so a test must release its driver
// objects, normally through Stop, before it ends.
class IcantekWire : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, which could do nothing
  // without the library.
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "icantek_cam.so")) << lib.Error(); }
  // SetAudio goes before Connect, so the choice is in place when the driver sets up. The interface
  // takes writable char pointers, hence the local copies, which are gone once this returns. A null
  // model is passed on as null and not as an empty text.
  IQVNetDevSrcCtrl* Connect(IcantekCamera& camera, CallbackRecorder& rec, int audio = 1, const char* model = nullptr) {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    char address[] = "127.0.0.1";
    std::string user = kUser, password = kPassword, modelText = model ? model : "";
    src->SetAudio(audio);
    EXPECT_EQ(src->Connect(rec.Context(), address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                           model ? modelText.data() : nullptr),
              S_OK);
    return src;
  }
  // The recorder's context was handed over in Connect, so rec has to outlive the stream that this
  // starts.
  IQVNetDevSrcCtrl* Start(IcantekCamera& camera, CallbackRecorder& rec, int audio = 1) {
    auto* src = Connect(camera, rec, audio);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  // The order matters: callbacks may still arrive until Disconnect returns, so the recorder is
  // marked stopped only after it. Release must report 0, which means that a test has to give back
  // each interface it queried first. The front of the misuse list is read only when the check
  // fails, so an empty list is never touched.
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  host::DriverLibrary lib;
};

// Tries two known codes and code 0, which must give E_FAIL with an empty model text, and then
// checks what a Connect to the four-channel server writes to the stream parameters.
TEST_F(IcantekWire, IdentifiedByProductCode) {
  struct Case {
    int code;
    HRESULT result;
    const char* model;
  } cases[] = {{0x105, S_OK, "iCanTek - iCanView220/260"},
               {0x201, S_OK, "iCanTek - iCanServer440"},
               {0, E_FAIL, ""}};
  for (const Case& c : cases) {
    IcantekConfig config = Config();
    config.productCode = c.code;
    IcantekCamera camera(config, kUser, kPassword);
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    char address[] = "127.0.0.1", model[64] = "";
    std::string user = kUser, password = kPassword;
    EXPECT_EQ(create->CheckIPCamModel(address, camera.Port(), user.data(), password.data(), model), c.result) << c.code;
    EXPECT_STREQ(model, c.model);
    create->Release();
  }
  // A video server's four channels reach the video record.
  IcantekConfig config = Config();
  config.productCode = 0x201;
  IcantekCamera camera(config, kUser, kPassword);
  CallbackRecorder rec;
  auto* src = Connect(camera, rec);
  EXPECT_EQ(src->GetVideoParams()->reserved0, 4);
  EXPECT_EQ(src->GetVideoParams()->codec, CODEC_H264);
  EXPECT_EQ(src->GetVideoParams()->vih.bmiHeader.biWidth, 320);
  // Frame time counts in units of 100 ns: the page's 10 frames a second give 10,000,000 / 10 =
  // 1,000,000.
  EXPECT_EQ(src->GetVideoParams()->vih.AvgTimePerFrame, 1000000);
  EXPECT_EQ(src->GetAudioParams()->codec, CODEC_AUDIO_G711U_ALT);
  Stop(src, rec);
}

// A model text longer than the base's model field asks for the channel its short text names, at the
// host's Connect and again at the video thread's reconnect after the camera dropped the stream.
TEST_F(IcantekWire, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("icantek_cam");
  // The short text is run first as the reference, then the long one must lead to the same channel.
  // Each round has its own camera, so the request lists do not mix.
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    IcantekConfig config = Config();
    config.productCode = 0x201;
    IcantekCamera camera(config, kUser, kPassword);
    CallbackRecorder rec;
    auto* src = Connect(camera, rec, 0, text);
    ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    // The first stream request must have arrived before the drop. Otherwise there would be no
    // stream to lose, and a second request would not prove a reconnect.
    ASSERT_TRUE(rec.WaitFor([&] { return !camera.RequestsTo("/Ch").empty(); }, 10000));
    camera.DropAll();
    EXPECT_TRUE(rec.WaitFor([&] { return camera.RequestsTo("/Ch").size() >= 2; }, 30000));
    // Looks at the requests from both before and after the drop, so a model text that was lost or
    // cut on the reconnect shows up as another channel.
    for (const auto& r : camera.RequestsTo("/Ch")) EXPECT_EQ(r.target, "/Ch3/stream.cgi?mode=static");
    Stop(src, rec);
  }
}

// Each row sends one frame and names what the host must receive. 320 x 240 is the settings page's
// size, used where the frame gives none or its header form ignores it: the same 176 x 144 JPEG
// goes out as 320 x 240 under flags 05 but as 176 x 144 under flags 15.
TEST_F(IcantekWire, HeaderFormsAndFrameSizes) {
  const std::string h264 = Fixture("testsrc_320x240_2frames.h264");
  const std::string jpeg = Fixture("testsrc_176x144.jpg");
  const std::string mpeg4 = Fixture("testsrc_352x288_i.m4v");
  // Payloads that begin with zero bytes are built with an explicit length, as a plain C string
  // would end at the first zero. In the last row the second M breaks the match begun by the first
  // and must itself start the marker, or the frame is missed.
  struct Case {
    const char* name;
    std::string frame;
    CODEC_TYPE codec;
    uint32_t kind;
    int width, height;
  } cases[] = {
      {"7e7e flags 35: audio 0xC00", IcantekFrame("7e7e000035", "AUDIO"), CODEC_AUDIO_MAKER_C00, FRAME_AUDIO, 320, 240},
      {"7e7e flags 05: MJPEG kind 1 at the params' size", IcantekFrame("7e7e000005", jpeg), CODEC_MJPEG, FRAME_P, 320, 240},
      {"7e7e flags 15: MJPEG key frame sized by its SOF", IcantekFrame("7e7e000015", jpeg), CODEC_MJPEG, FRAME_I, 176, 144},
      {"7e7e H.264 key frame sized by its SPS", IcantekFrame("7e7e00000a", h264), CODEC_H264, FRAME_I, 320, 240},
      {"7e7e H.264 slice without SPS", IcantekFrame("7e7e00001a", std::string("\0\0\0\x01\x41\x9a", 6)), CODEC_H264,
       FRAME_P, 320, 240},
      {"7e7e MPEG-4 key frame sized by its VOL", IcantekFrame("7e7e000010", mpeg4), CODEC_MPEG4, FRAME_I, 352, 288},
      {"\"2\" with a sequence start", IcantekFrame("2abc", mpeg4), CODEC_MPEG4, FRAME_I, 352, 288},
      {"\"2\" without", IcantekFrame("2abc", std::string("\x00\x00\x01\xB6xx", 6)), CODEC_MPEG4, FRAME_P, 320, 240},
      {"\"1\": the audio params' codec", IcantekFrame("1abc", "AUDIO"), CODEC_AUDIO_G711U_ALT, FRAME_AUDIO, 320, 240},
      {"marker after a broken partial match", "MMediaInfo: 0x7e7e000035\r\nDataSize:3\r\n\r\nabc", CODEC_AUDIO_MAKER_C00,
       FRAME_AUDIO, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IcantekCamera camera(Config(c.frame), kUser, kPassword);
    CallbackRecorder rec;
    auto* src = Start(camera, rec);
    // Fatal, because front() below needs at least one frame.
    ASSERT_TRUE(rec.WaitForFrames(1, 20000));
    const auto f = rec.Frames().front();
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    // The rate comes from the settings page's "10 Frames", so it is the same in every row, audio
    // included.
    EXPECT_EQ(f.rate, 10);
    Stop(src, rec);
  }
}

// Two kinds of failure are told apart. A size that reads as a number but is out of bounds, such as
// -5 or 999999999, reports NO_DATA; a header that cannot be understood, such as size "x" or an
// endless line, reports CONNECT_FAILED.
TEST_F(IcantekWire, BadAnnouncementsEndTheAttempt) {
  struct Case {
    const char* name;
    std::string opening;
    int status;
  } cases[] = {
      {"7e7e flags 24: an audio nibble without codec", IcantekFrame("7e7e000024", "x"), NETDEV_STATUS_CONNECT_FAILED},
      {"DataSize -5", IcantekFrameWithSize("1", "-5", ""), NETDEV_STATUS_NO_DATA},
      {"DataSize above the frame cap", IcantekFrameWithSize("1", "999999999", ""), NETDEV_STATUS_NO_DATA},
      {"DataSize not a number", IcantekFrameWithSize("1", "x", ""), NETDEV_STATUS_CONNECT_FAILED},
      {"header line over its limit", "MediaInfo: 0x" + std::string(200, '7'), NETDEV_STATUS_CONNECT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IcantekCamera camera(Config(c.opening), kUser, kPassword);
    CallbackRecorder rec;
    auto* src = Start(camera, rec);
    // Waits for a status and not for a frame, since none may come. Only the first status is
    // compared, as a further attempt can add its own.
    ASSERT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 20000));
    EXPECT_EQ(rec.Statuses().front().code, c.status);
    EXPECT_EQ(rec.FrameCount(), 0u);
    Stop(src, rec);
  }
}

// Connect itself fetches the settings page, and the two reads that follow must be answered from
// that copy. The test therefore relies on running them within three seconds of Connect.
TEST_F(IcantekWire, SettingsAskedTwiceWithinThreeSecondsMakeOneRequest) {
  IcantekCamera camera(Config(), kUser, kPassword);
  CallbackRecorder rec;
  auto* src = Connect(camera, rec);
  auto* amp = static_cast<IQVNetDevVideoProcAmp*>(nullptr);
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&amp)), S_OK);
  const size_t afterConnect = camera.RequestsTo("/config.cgi?mode=get").size();
  EXPECT_EQ(afterConnect, 1u);
  LONG value = 0;
  EXPECT_EQ(amp->GetVideoProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(amp->GetVideoProcAmp(1, &value), S_OK);
  EXPECT_EQ(value, 55);
  EXPECT_EQ(camera.RequestsTo("/config.cgi?mode=get").size(), afterConnect);

  // Value 101 and property 4 must be refused before anything is sent, which the empty list of set
  // requests proves. The valid write then makes exactly one request, carrying only the changed
  // value.
  EXPECT_EQ(amp->SetVideoProcAmp(1, 101), E_INVALIDARG);
  EXPECT_EQ(amp->SetVideoProcAmp(4, 50), E_INVALIDARG);
  EXPECT_TRUE(camera.RequestsTo("/config.cgi?mode=set").empty());
  EXPECT_EQ(amp->SetVideoProcAmp(1, 70), S_OK);
  ASSERT_EQ(camera.RequestsTo("/config.cgi?mode=set").size(), 1u);
  EXPECT_EQ(camera.RequestsTo("/config.cgi?mode=set").front().target, "/config.cgi?mode=set&Brightness=70");
  // Released before Stop, whose check that the last Release returns 0 would fail with this
  // reference still held.
  amp->Release();
  Stop(src, rec);
}

TEST_F(IcantekWire, PtzStartThenStopAndLoginOnAStreamingObject) {
  const std::string h264 = Fixture("testsrc_320x240_2frames.h264");
  IcantekCamera camera(Config("", IcantekFrame("7e7e00000a", h264)), kUser, kPassword);
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  // Two frames show that the stream is running before the PTZ set-up touches the same object.
  ASSERT_TRUE(rec.WaitForFrames(2, 20000));
  auto* ptz = static_cast<IQVNetDevPTZCtrl*>(nullptr);
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevPTZCtrl, reinterpret_cast<void**>(&ptz)), S_OK);
  // Taken before the PTZ calls and compared at the end: a higher count would mean that the stream
  // had been opened again.
  const size_t connectionsBefore = camera.RequestsTo("/Ch1/stream.cgi").size();
  char address[] = "127.0.0.1";
  std::string user = kUser, password = kPassword;
  _tagPTZINFO info{};
  EXPECT_EQ(ptz->InitPTZCtrl(1, address, camera.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(info.panSpeedMax, 63);
  EXPECT_EQ(info.presetCount, 8);
  EXPECT_EQ(info.caps[PTZ_CAP_OSD_ENTER], 1);
  EXPECT_EQ(info.caps[PTZ_CAP_AUTOPAN_START], 0);
  // 70 is above the reported maximum of 63, so the request must carry 63, negative for left.
  ptz->SetPanSpeed(70);
  // One call makes both requests, the start and, at least 290 ms later, the stop at speed 0. The
  // list is read straight afterwards without a wait, so both must have been sent by the time the
  // call returns.
  ptz->PanLeft(true);
  auto requests = camera.RequestsTo("/ptz.cgi");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/ptz.cgi?cmd=movecont&spd=-63,0");
  EXPECT_EQ(requests[1].target, "/ptz.cgi?cmd=movecont&spd=0,0");
  EXPECT_GE(requests[1].at - requests[0].at, std::chrono::milliseconds(290));
  EXPECT_NE(requests[0].text.find("User-Agent: KorvelVision ("), std::string::npos);
  EXPECT_NE(requests[0].text.find("Host: 127.0.0.1\r\n"), std::string::npos);
  // The host counts presets from 0 and the camera from 1, so 2 becomes id=3.
  ptz->GotoPreset(2);
  EXPECT_EQ(camera.RequestsTo("/ptz.cgi").back().target, "/ptz.cgi?cmd=presetgoto&id=3");
  // The stream went on through all of it, on the same connection and to the same host context.
  const size_t frames = rec.FrameCount();
  ASSERT_TRUE(rec.WaitForFrames(frames + 2, 20000));
  EXPECT_EQ(camera.RequestsTo("/Ch1/stream.cgi").size(), connectionsBefore);
  ptz->Release();
  Stop(src, rec);
}

// The PTZ set-up of a streaming object, and the host's CheckIPCamModel of another address on it,
// identify the camera they are given on the side: the channel count and the "camera answered"
// flag that a reconnect of the stream reads stay the stream's, whatever that camera answers or if
// it is silent.
TEST_F(IcantekWire, SideIdentificationsLeaveWhatTheStreamsReconnectReads) {
  IcantekConfig serverConfig = Config();
  serverConfig.productCode = 0x201;  // a video server of four channels
  IcantekCamera server(serverConfig, kUser, kPassword);
  IcantekConfig cameraConfig = Config();
  cameraConfig.productCode = 0x202;  // another video server, of one channel
  IcantekCamera other(cameraConfig, kUser, kPassword);
  CallbackRecorder rec;
  // Created directly and not through the loaded library, so that the test can call the class's own
  // ChannelCount and AfterConnect. The reference added here is the one that NonDelegatingRelease
  // drops at the end.
  auto* d = new CICanTekDriver;
  d->NonDelegatingAddRef();
  char address[] = "127.0.0.1";
  std::string user = kUser, password = kPassword;
  ASSERT_EQ(d->Connect(rec.Context(), address, 1, server.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN, nullptr),
            S_OK);
  ASSERT_EQ(d->ChannelCount(), 4);
  // The results of the calls are left unchecked, because one of the ports refuses the connection.
  // What counts is the state they leave behind.
  struct Side {
    const char* name;
    std::function<void(int port)> identify;
  } sides[] = {
      {"PTZ set-up",
       [&](int port) {
         _tagPTZINFO info{};
         d->InitPTZCtrl(1, address, port, user.data(), password.data(), &info);
       }},
      {"CheckIPCamModel",
       [&](int port) {
         char model[64] = "";
         d->CheckIPCamModel(address, port, user.data(), password.data(), model);
       }},
  };
  for (const Side& side : sides) {
    // The first port answers as a one-channel server, which would turn the count of 4 into 1 if it
    // leaked into the stream's state. The second refuses, which would clear the answered flag and
    // make AfterConnect fail.
    for (int port : {other.Port(), netdev_test::RefusingLoopbackPort()}) {
      side.identify(port);
      EXPECT_EQ(d->ChannelCount(), 4) << side.name << ", port " << port;
      EXPECT_EQ(d->AfterConnect(), S_OK) << side.name << ", port " << port;
    }
  }
  // Disconnect ends the stream side before the recorder is marked stopped and the last reference
  // goes.
  d->Disconnect();
  rec.MarkStopped();
  d->NonDelegatingRelease();
}

}  // namespace
