// lilin_cam against the fake LILIN camera on 127.0.0.1 and the recording client of the IRTSPClient
// generation: identification by model number, the stream settings with the RTSP URL on the
// camera's streaming port, audio, image values, PTZ steps, the inputs and the relay, and the
// multipart push reader of the base's threads over a scripted stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/driver_module.h"
#include "fake_arecont_camera.h"
#include "fake_lilin_cam.h"
#include "host/stand_in_host.h"
#include "lilin_device.h"
#include "netdev_test/scripted_tcp_server.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<lilin_cam::CLilinDevice>;
using fakes::FakeLilinCam;
using fakes::LilinCamConfig;
using host::CallbackRecorder;
constexpr int kFirst = 1;

// googletest runs SetUp once before the first test and TearDown after the last, so the tests share
// one host folder. It is built in SetUp rather than in the constructor because the object itself
// is created during static initialisation.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// Registration has to happen before RUN_ALL_TESTS, which a namespace-scope initialiser guarantees.
// googletest takes ownership of the environment and deletes it, so this pointer must not be freed
// here.
HostFolderEnv* const g_env = static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// Connect takes writable char pointers, hence the local string copies, which live only until this
// function returns. A null model is passed on as a null pointer, not as an empty string. The host
// codec is CODEC_H264 for every caller, so a test that expects another codec shows the driver
// choosing it.
HRESULT ConnectTo(Device& d, CallbackRecorder& rec, int port, const char* model, const char* password = "kive") {
  std::string address = "127.0.0.1", user = "root", p = password, m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), p.data(), 1, CODEC_H264,
                   model ? m.data() : nullptr);
}

std::vector<std::string> Targets(FakeLilinCam& cam, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& r : cam.Pages().RequestsContaining(text)) out.push_back(r.target);
  return out;
}

// The rows separate three outcomes: a model number gives S_OK and a text even when the number is
// not listed, an error text inside a 200 reply gives 1, and a reply without a number or a refused
// login gives E_FAIL.
TEST(LilinWire, IdentificationTable) {
  struct Case {
    const char* name;
    int model;
    const char* body;  // nullptr: the camera's own page
    const char* password;
    HRESULT result;
    const char* text;
  } cases[] = {
      {"listed", 23, nullptr, "kive", S_OK, "LILIN - DVR004"},
      {"unlisted", 6, nullptr, "kive", S_OK, "LILIN - Unknown(6)"},
      {"401 in a 200 reply", 13, "Error 401 unauthorized", "kive", 1, "untouched"},
      {"no model number", 13, "Server=LILIN", "kive", E_FAIL, "untouched"},
      {"refused login", 13, nullptr, "wrong", E_FAIL, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LilinCamConfig cfg;
    cfg.model = c.model;
    FakeLilinCam cam(cfg);
    // A replaced page hides the model number in cfg, so the last two columns of such a row depend
    // on the body alone.
    if (c.body) cam.Pages().SetPage("/server", c.body);
    Device d;
    // The marker text shows whether the driver wrote to the buffer: on the rows that do not return
    // S_OK it must still read "untouched".
    char model[64] = "untouched";
    std::string address = "127.0.0.1", user = "root", password = c.password;
    EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.text);
  }
}

// Each row feeds one settings reply and one model name through a whole Connect. In the first row
// video_std=1 wins over the N in the model name, giving 720x576; in the second no video_std is
// sent, so the N decides and the height is 480. With no settings at all an H.264 model gets
// 720x576, while the JPEG model gets 352x288.
TEST(LilinWire, StreamSettingsUrlAndPort) {
  struct Case {
    const char* name;
    const char* model;
    std::string streaming;
    // With no usable port on the page the URL must carry 554, both when the element is absent and
    // when its value is empty.
    int rtspPort;            // the page's (0: no spook_port element)
    const char* page;        // nullptr: the page naming rtspPort
    // The codec follows the model and the resolution, not the host's request: an H.264 model at
    // videoinresolution=1 must report MJPEG although ConnectTo asks for H.264.
    int codec, width, height;
    // In units of 100 ns, 10000000 divided by the rate: outrate=25 gives 400000, outrate=10 gives
    // 1000000, and the default of 30 gives 333333 after truncation.
    REFERENCE_TIME interval;
    // The path follows the model and not the resulting codec: the H.264 model that ends up as
    // MJPEG still asks for rtsph264, and only the JPEG model asks for rtspjpeg.
    const char* url;
  } cases[] = {
      {"NTSC model, PAL camera", "LILIN - IPS 3 Series N(H.264)", "outrate=25&video_std=1&videoinresolution=0", 8554,
       nullptr, CODEC_H264, 720, 576, 400000, "rtsp://127.0.0.1:8554/rtsph264"},
      {"NTSC from the model", "LILIN N(H.264)", "outrate=10&videoinresolution=0", 8554, nullptr, CODEC_H264, 720, 480,
       1000000, "rtsp://127.0.0.1:8554/rtsph264"},
      {"H.264 model at resolution 1 is MJPEG", "LILIN H.264", "videoinresolution=1&video_std=3", 8554, nullptr,
       CODEC_MJPEG, 352, 288, 333333, "rtsp://127.0.0.1:8554/rtsph264"},
      {"resolution 2, NTSC camera", "LILIN H.264", "videoinresolution=2&video_std=0", 8554, nullptr, CODEC_H264, 352,
       240, 333333, "rtsp://127.0.0.1:8554/rtsph264"},
      {"JPEG model, outrate 0 keeps 30", "LILIN - PVS-1020", "outrate=0", 8554, nullptr, CODEC_MJPEG, 352, 288, 333333,
       "rtsp://127.0.0.1:8554/rtspjpeg"},
      {"spook_port without a number", "LILIN H.264", "", 0, "<input id=\"spook_port\" value=\"\">", CODEC_H264, 720,
       576, 333333, "rtsp://127.0.0.1:554/rtsph264"},
      {"no spook_port: the port stays", "LILIN H.264", "", 0, nullptr, CODEC_H264, 720, 576, 333333,
       "rtsp://127.0.0.1:554/rtsph264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LilinCamConfig cfg;
    cfg.streaming = c.streaming;
    cfg.rtspPort = c.rtspPort;
    FakeLilinCam cam(cfg);
    if (c.page) cam.Pages().SetPage("/http.asp", c.page);
    CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    // An ASSERT returns from the whole test, so a failure here also skips the remaining rows; the
    // EXPECT checks below let them run.
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), c.model), S_OK);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);
    EXPECT_EQ(d.RequestText(), c.url);
    const std::string open = netdev_test::LastOpenEvent(api);
    // The space after the URL closes the match, so a URL with something extra at its end, such as
    // a longer path, does not pass.
    EXPECT_NE(open.find(std::string("url=") + c.url + " "), std::string::npos) << open;
    EXPECT_NE(open.find("user=root password=kive transport=1"), std::string::npos) << open;
    // The client's own audio setting is left alone.
    char text[4096];
    for (int i = 0; api->event_at(i, text, sizeof text); ++i) EXPECT_EQ(std::string(text).find("SetupAudio"), std::string::npos);
    d.Disconnect();
  }
}

TEST(LilinWire, PagesThatDoNotAnswerFillNothing) {
  struct Case {
    const char* refused;
    bool videoFilled;
  } cases[] = {{"/getstreaming", false}, {"/http.asp", false}, {"/getaudio", true}};
  // Audio is filled only after all three answered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    FakeLilinCam cam;
    // The page is replaced before Connect, since Connect is what requests it. The refusal must not
    // fail the Connect, which still returns S_OK below.
    cam.Pages().SetPage(c.refused, [](const netdev_test::HttpRequestRecord&) {
      return netdev_test::HttpReply{404, "Not Found"};
    });
    CallbackRecorder rec;
    Device d;
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "LILIN H.264"), S_OK);
    // The fake's stream settings say 25 frames per second.
    EXPECT_EQ(d.GetVideoParams()->vih.AvgTimePerFrame == 400000, c.videoFilled);
    EXPECT_NE(d.GetAudioParams()->codec, 0x700);
    d.Disconnect();
  }
}

// The codec is 0x700 for coding types 1 and 2 and 0x600 for type 0, and the format tag is its high
// byte, 7 (mu-law) or 6 (A-law). A sample rate of 8 becomes 8000, the value 3 becomes 0, and an
// absent one becomes 44100.
TEST(LilinWire, AudioFormatTable) {
  struct Case {
    std::string audio;
    int codec, tag;
    DWORD rate;
  } cases[] = {
      {"audio_coding_type=1&audio_sample_rate=8", 0x700, 7, 8000},
      {"audio_coding_type=0&audio_sample_rate=3", 0x600, 6, 0},
      {"audio_coding_type=2", 0x700, 7, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    LilinCamConfig cfg;
    cfg.audio = c.audio;
    FakeLilinCam cam(cfg);
    CallbackRecorder rec;
    Device d;
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "LILIN H.264"), S_OK);
    const _tagAudioParams* a = d.GetAudioParams();
    EXPECT_EQ(a->codec, c.codec);
    EXPECT_EQ(a->wfx.wFormatTag, c.tag);
    EXPECT_EQ(a->wfx.nChannels, 1);
    EXPECT_EQ(a->wfx.nSamplesPerSec, c.rate);
    // One channel of 8 bits makes one byte per sample, so the byte rate equals the sample rate:
    // 8000 samples are 8000 bytes a second.
    EXPECT_EQ(a->wfx.nAvgBytesPerSec, c.rate);
    EXPECT_EQ(a->wfx.nBlockAlign, 1);
    EXPECT_EQ(a->wfx.wBitsPerSample, 8);
    EXPECT_EQ(a->wfx.cbSize, 18);
    d.Disconnect();
  }
}

TEST(LilinWire, WithoutAClientTheConnectFailsAndNothingStreams) {
  FakeLilinCam cam;
  CallbackRecorder rec;
  Device d;
  EXPECT_EQ(ConnectTo(d, rec, cam.Port(), "LILIN H.264"), E_FAIL);
  EXPECT_EQ(d.RequestText(), "");
  // No client: the base's threads, of which none runs for this driver.
  EXPECT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  // BeforeVideoStreaming takes the socket by reference, so the invalid value needs a variable of
  // its own.
  SOCKET none = INVALID_SOCKET;
  EXPECT_EQ(d.BeforeVideoStreaming(none), NETDEV_STATUS_CONNECT_FAILED);
  d.Disconnect();
  EXPECT_TRUE(rec.Frames().empty());
}

TEST(LilinWire, ImageValuesOneRequestForFourReads) {
  FakeLilinCam cam;
  CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "LILIN H.264"), S_OK);
  // bright=3&contrast=-2&hue=5&Saturation=9 into 0 contrast, 1 brightness, 2 saturation, 3 hue.
  const LONG want[] = {-2, 3, 9, 5};
  for (LONG p = 0; p < 4; ++p) {
    // Starting from 99, which is none of the expected values, tells a written result from one left
    // alone.
    LONG value = 99;
    EXPECT_EQ(d.GetVideoProcAmpImpl(p, &value), S_OK);
    EXPECT_EQ(value, want[p]) << p;
  }
  LONG other = 99;
  // Reading an unknown property succeeds with 0, unlike the range query for the same number below,
  // which returns E_PROP_ID_UNSUPPORTED.
  EXPECT_EQ(d.GetVideoProcAmpImpl(4, &other), S_OK);
  EXPECT_EQ(other, 0);
  // Five reads have been made by now, the unknown property's included, and the camera must have
  // seen a single request.
  EXPECT_EQ(Targets(cam, "/camctrl").size(), 1u);
  LONG min = 0, max = 0, step = 0, def = 0;
  EXPECT_EQ(d.GetVideoProcRangeImpl(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -50);
  EXPECT_EQ(max, 50);
  EXPECT_EQ(def, 7);
  EXPECT_EQ(d.GetVideoProcRangeImpl(4, &min, &max, &step, &def), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(d.SetVideoProcAmpImpl(0, 1), E_NOTIMPL);
  d.Disconnect();
}

TEST(LilinWire, PtzStepsAndPresets) {
  FakeLilinCam cam;
  CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  _tagPTZINFO info{};
  std::string address = "127.0.0.1", user = "root", password = "kive";
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(info.caps[9], 1);
  EXPECT_EQ(info.caps[10], 0);
  EXPECT_EQ(info.panSpeedMax, 7);
  EXPECT_EQ(info.panSpeedDefault, 2);
  EXPECT_EQ(info.presetCount, 128);
  // Drops the requests that InitPTZCtrl made, so the list compared below begins with the first
  // step.
  cam.Pages().Clear();
  // Only the pan speed is changed: the pan step is then -4, while the tilt step keeps the default
  // 2 and goes out as -2.
  d.SetPanSpeed(4);
  d.PanLeft(true);
  d.PanLeft(false);  // a release: no step
  d.TiltDown(true);
  d.IrisOpen(true);
  d.FocusNear(false);
  // Presets count from 0 on the host's side and from 1 at the camera: 0 is stored as preset 1 with
  // the name ending in 01, and 4 is recalled as 5.
  d.SetPreset(0);
  d.GotoPreset(4);
  d.FocusAutoOn();
  std::vector<std::string> targets;
  for (const auto& r : cam.Pages().Requests()) targets.push_back(r.target);
  const std::vector<std::string> want = {
      "/control?camid=1&rpan=-4", "/control?camid=1&rtilt=-2", "/camera?camid=1&iris=1", "/control?stop=1",
      "/ptzpreset?camid=1&set_preset=1&set_presetname=rqpreset01", "/ptzpreset?camid=1&goto_preset=5",
      "/camera?camid=1&autofocus=1"};
  // Comparing the whole list fixes the order and also catches extra requests. The pan and tilt
  // steps have no stop after them, the accepted iris step does, and the two releases leave no step
  // of their own.
  EXPECT_EQ(targets, want);
  // A step the camera refuses is not stopped.
  cam.Pages().Clear();
  cam.Pages().SetPage("/camera", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{500, "Internal"};
  });
  d.IrisClose(true);
  EXPECT_TRUE(Targets(cam, "/control").empty());
  d.Disconnect();
}

// PTZ and digital I/O can be initialised on a device that is already streaming, and neither may
// open the RTSP client again or reread the stream settings.
TEST(LilinWire, InitOnAStreamingObjectKeepsItsStream) {
  FakeLilinCam cam;
  CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "LILIN H.264"), S_OK);
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  // Counted after StartRecieve, so that opens made by the Connect or by the start are already in
  // the number compared later.
  const size_t opens = netdev_test::RecordedOpenTransports(api).size();
  _tagPTZINFO info{};
  std::string address = "127.0.0.1", user = "root", password = "kive";
  EXPECT_EQ(d.InitPTZCtrl(5, address.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(d.InitDioCtrl(address.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  EXPECT_EQ(netdev_test::RecordedOpenTransports(api).size(), opens);
  // The one request comes from ConnectTo; a second would mean an Init call had repeated the stream
  // set-up.
  EXPECT_TRUE(Targets(cam, "/getstreaming").size() == 1u);
  d.Disconnect();
}

TEST(LilinWire, InputsAndRelay) {
  FakeLilinCam cam;
  CallbackRecorder rec;
  Device d;
  std::string address = "127.0.0.1", user = "root", password = "kive";
  // The inputs and the relay need neither a streaming client nor a Connect: InitDioCtrl alone
  // supplies the address and login.
  EXPECT_EQ(d.InitDioCtrl(address.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0;
  EXPECT_EQ(d.GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 6);
  EXPECT_EQ(outputs, 1);
  cam.Pages().Clear();
  // input1=1&input2=0&input3=1&input4=0&input5=0&input6=1; both reads from one request.
  int first = -1, sixth = -1;
  EXPECT_EQ(d.GetDiStatus(0, &first), S_OK);
  EXPECT_EQ(d.GetDiStatus(5, &sixth), S_OK);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(sixth, 1);
  EXPECT_EQ(Targets(cam, "/io?input=check").size(), 1u);
  // Six inputs make 0 to 5 the valid indexes, so 6 is the first one refused. A refused read must
  // leave the caller's value, here 7, as it was.
  for (int bad : {-1, 6, 8}) {
    int state = 7;
    EXPECT_EQ(d.GetDiStatus(bad, &state), E_INVALIDARG) << bad;
    EXPECT_EQ(state, 7);
  }
  // The port index does not reach the camera: index 3 still switches relay1, the only output.
  EXPECT_EQ(d.SetDoStatus(3, 1), S_OK);
  EXPECT_EQ(Targets(cam, "/setio").back(), "/setio?relay1=1");
  cam.Pages().SetPage("/setio", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{404, "Not Found"};
  });
  EXPECT_EQ(d.SetDoStatus(0, 0), E_FAIL);
  int state = 0;
  EXPECT_EQ(d.GetDoStatus(0, &state), E_NOTIMPL);
  d.Disconnect();
}

// The push path of the base's threads, read over a connection of the test's own.
int ConnectLoopback(int port) {
  // The caller owns the returned descriptor and closes it. If socket fails, connect is called on
  // -1 and fails too, so the branch below covers both cases.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The length is needed because the first byte is zero: without it the constructor would stop there
// and give an empty string.
const std::string kDelimiter("\x00\x00\x01\x09\x10", 5);

// The video reader is called directly on the test's thread with a socket to a scripted server. The
// H.264 row has two parts and yields two frames; the 600-byte second part holds no picture size,
// yet must be reported as 352 wide, and arrives as 605 bytes with the delimiter. The JPEG row has
// three parts and yields two frames, since the 700 bytes of 'b' are no picture.
TEST(LilinWire, PushPartsThroughTheMultipartReader) {
  const std::string boundary = "\r\n--myboundary\r\n";
  struct Case {
    const char* name;
    const char* model;
    std::string parts;
    std::vector<int> widths;
    std::vector<uint32_t> kinds;
    std::vector<std::string> bodies;  // what the host gets: an H.264 part with the delimiter, a JPEG as sent
  } cases[] = {
      {"H.264 keyed by its headers", "LILIN H.264",
       "Content-Type: video/H.264I\r\n\r\n" + fakes::ArecontCamera::H264Key(352, 288, 1200) + boundary +
           "Content-Type: video/H.264P\r\n\r\n" + std::string(600, 'p') + boundary,
       {352, 352}, {FRAME_I, FRAME_P},
       {fakes::ArecontCamera::H264Key(352, 288, 1200) + kDelimiter, std::string(600, 'p') + kDelimiter}},
      {"JPEG, a bad picture dropped", "LILIN - PVS-1020",
       "Content-Type: image/jpeg\r\n\r\n" + fakes::ArecontCamera::Jpeg(640, 480, 1500) + boundary +
           "Content-Type: image/jpeg\r\n\r\n" + std::string(700, 'b') + boundary + "Content-Type: image/jpeg\r\n\r\n" +
           fakes::ArecontCamera::Jpeg(320, 240, 900) + boundary,
       {640, 320}, {FRAME_I, FRAME_I},
       {fakes::ArecontCamera::Jpeg(640, 480, 1500), fakes::ArecontCamera::Jpeg(320, 240, 900)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script captures boundary and c by reference; both outlive the server, which is destroyed
    // at the end of each pass.
    netdev_test::ScriptedTcpServer push([&](netdev_test::TcpConnection& conn) {
      // The leading boundary opens the first part, and the row's own text closes each part with
      // another. Closing the connection afterwards is what lets the reader come to an end.
      conn.Send(boundary + c.parts);
      conn.Close();
    });
    FakeLilinCam cam;
    CallbackRecorder rec;
    rec.KeepPayloads(true);
    Device d;
    // The Connect is still needed although it fails, because it brings the model name that tells
    // the device whether to expect H.264 or JPEG parts.
    EXPECT_EQ(ConnectTo(d, rec, cam.Port(), c.model), E_FAIL);  // no client
    // The callbacks must be set before the reader runs, since the pictures it finds reach the
    // recorder through them.
    ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    SOCKET fd = ConnectLoopback(push.Port());
    ASSERT_GE(fd, 0);
    // The stream ends: five misses in a row.
    EXPECT_EQ(d.StreamingVideoData(fd), NETDEV_STATUS_NO_DATA);
    ::close(fd);
    // Nothing waits here: the test relies on the frames having been handed over by the time
    // StreamingVideoData returns.
    const auto frames = rec.Frames();
    const auto payloads = rec.Payloads();
    // This has to stop the test on a mismatch, because the loop indexes the row's vectors by frame
    // number and an extra frame would read past their end.
    ASSERT_EQ(frames.size(), c.widths.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].width, c.widths[i]) << i;
      EXPECT_EQ(frames[i].kind, c.kinds[i]) << i;
      EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].end()), c.bodies[i]) << i;
    }
    d.Disconnect();
  }
}

}  // namespace
