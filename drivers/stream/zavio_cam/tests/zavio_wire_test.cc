// zavio_cam against the fake ZAVIO camera on 127.0.0.1: identification by product number, the push
// stream (HTTP/1.0 and HTTP/1.1 status lines, image, video and audio parts, a short part, a part
// too long, a part longer than the buffer), the RTSP path on the recording client, image values
// and PTZ with the camera's preset labels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/driver_module.h"
#include "fake_arecont_camera.h"
#include "fake_zavio_camera.h"
#include "host/stand_in_host.h"
#include "recording_client.h"
#include "zavio_device.h"

namespace {

using Device = netdev::CDriverModule<zavio::CZavioDevice>;
using fakes::FakeZavioCamera;
using fakes::ZavioConfig;
using host::CallbackRecorder;
constexpr int kFirst = 1;

// GoogleTest sets this up once before the first test and tears it down after the last, so the
// tests of this program share one host folder.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// GoogleTest takes ownership of the environment and deletes it; the pointer must not be deleted
// here. The static initializer registers it before the tests are run.
HostFolderEnv* const g_env = static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// The port is that of the camera's pages; the driver learns the stream or RTSP port from the
// parameters. The strings are local copies because Connect takes writable character pointers.
HRESULT ConnectTo(Device& d, CallbackRecorder& rec, int port, CODEC_TYPE codec = CODEC_MPEG4,
                  const char* password = "vorte") {
  std::string address = "127.0.0.1", user = "admin", p = password, model = "ZAVIO - F3110";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), p.data(), 1, codec, model.data());
}

std::vector<std::string> Targets(FakeZavioCamera& cam, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& r : cam.Pages().RequestsContaining(text)) out.push_back(r.target);
  return out;
}

// The misuse list is read after Disconnect and MarkStopped, so it also covers the shutdown. The
// streamed message is evaluated only when the expectation fails, which keeps front() from being
// called on an empty list.
void Stop(Device& d, CallbackRecorder& rec) {
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
}

// Three outcomes are told apart: a model, a camera that answers ERROR (result 1) and a refused
// login (E_FAIL). The buffer starts as "untouched" to show that it is written on success alone.
TEST(ZavioWire, IdentificationTable) {
  struct Case {
    const char* name;
    const char* product;
    const char* password;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"number with a dash", "F3110-M", "vorte", S_OK, "ZAVIO - F3110"},
      {"camera answers ERROR", "ERROR", "vorte", 1, "untouched"},
      {"refused login", "F3110-M", "wrong", E_FAIL, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZavioConfig cfg;
    cfg.product = c.product;
    FakeZavioCamera cam(cfg);
    Device d;
    char model[64] = "untouched";
    std::string address = "127.0.0.1", user = "admin", password = c.password;
    EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
  }
}

// Four parts have to arrive as four frames in the order sent, with the same result for either HTTP
// version in the status line.
TEST(ZavioWire, PushStreamUnderEitherStatusLine) {
  for (const char* status : {"HTTP/1.0 200 OK", "HTTP/1.1 200 OK"}) {
    SCOPED_TRACE(status);
    ZavioConfig cfg;
    cfg.streamStatus = status;
    cfg.streamBody = FakeZavioCamera::StreamHead() +
                     FakeZavioCamera::Part("video/mp4v-es", FakeZavioCamera::Mpeg4Key(352, 288, 1500)) +
                     FakeZavioCamera::Part("video/mp4v-es", FakeZavioCamera::Mpeg4Delta(700)) +
                     FakeZavioCamera::Part("audio/basic", std::string(320, '\x7F')) +
                     FakeZavioCamera::Part("image/jpeg", fakes::ArecontCamera::Jpeg(800, 600, 1200));
    // Holding the connection open keeps the end of the stream out of this test.
    cfg.closeStream = false;
    FakeZavioCamera cam(cfg);
    CallbackRecorder rec;
    rec.KeepPayloads(true);
    Device d;
    // Without this the audio part would be dropped and the fourth frame would never come.
    d.SetAudio(1);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port()), S_OK);
    EXPECT_FALSE(d.RtspEnabled());
    // CODEC_MPEG4, the default of ConnectTo, selects this path; CODEC_MJPEG selects /video.mjpg.
    EXPECT_EQ(d.StreamPath(), "/video.mp4");
    ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(4, 15000));
    const auto frames = rec.Frames();
    // Sizes come from the pictures, not from the 640x480 of the parameters. The key picture gives
    // 352x288, the predicted one has no size of its own and keeps it, and the JPEG then brings
    // 800x600.
    struct Want {
      int codec;
      uint32_t kind;
      int length, width, height;
    } want[] = {{CODEC_MPEG4, FRAME_I, 1500, 352, 288},
                {CODEC_MPEG4, FRAME_P, 700, 352, 288},
                {0x700, FRAME_AUDIO, 320, 352, 288},  // the picture's size so far
                {CODEC_MJPEG, FRAME_I, 1200, 800, 600}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(frames[i].codec, want[i].codec) << i;
      EXPECT_EQ(frames[i].kind, want[i].kind) << i;
      EXPECT_EQ(frames[i].length, want[i].length) << i;
      EXPECT_EQ(frames[i].width, want[i].width) << i;
      EXPECT_EQ(frames[i].height, want[i].height) << i;
      // The rate is not the FPS=15 that the fake lists in its parameters.
      EXPECT_EQ(frames[i].rate, 30) << i;
    }
    const auto requests = cam.StreamRequests();
    ASSERT_FALSE(requests.empty());
    // The Host header names the push stream's port, which the driver read from the parameters, and
    // not the page port given to Connect.
    EXPECT_EQ(requests[0], "GET /video.mp4 HTTP/1.1\r\nAccept: */*\r\n"
                           "User-Agent: KorvelVision (www.korvelvision.example)\r\nHost: 127.0.0.1:" +
                               std::to_string(cam.StreamPort()) +
                               "\r\nConnection: Keep-Alive\r\nCookie: VideoFmt=mpeg4; ProtocolType=3\r\n\r\n");
    Stop(d, rec);
  }
}

// Each row breaks the stream in a different way, and each must end in NETDEV_STATUS_NO_DATA. Good
// frames before the break are still delivered, hence the count of 1 where a whole JPEG comes
// first. A part cut off after 100 of its 5000 bytes is not delivered, a part of unknown type ends
// the stream instead of being skipped, and after a 500 status even a good JPEG is ignored.
TEST(ZavioWire, StreamEndsWith85) {
  const std::string jpeg = FakeZavioCamera::Part("image/jpeg", fakes::ArecontCamera::Jpeg(320, 240, 900));
  struct Case {
    const char* name;
    std::string status;
    std::string body;
    size_t frames;
  } cases[] = {
      {"a short part", "HTTP/1.0 200 OK",
       FakeZavioCamera::StreamHead() + jpeg +
           "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'j'),
       1},
      {"a length above the frame cap", "HTTP/1.0 200 OK",
       FakeZavioCamera::StreamHead() + jpeg + "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 16777217\r\n\r\n",
       1},
      {"a part of no known type", "HTTP/1.0 200 OK", FakeZavioCamera::StreamHead() + jpeg +
                                                         FakeZavioCamera::Part("text/plain", std::string(50, 't')),
       1},
      {"a status other than 200, 401, 404", "HTTP/1.1 500 Error", FakeZavioCamera::StreamHead() + jpeg, 0},
      {"no boundary", "HTTP/1.0 200 OK", std::string(400, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZavioConfig cfg;
    cfg.streamStatus = c.status;
    cfg.streamBody = c.body;
    // closeStream keeps its default of true, so the fake closes after the body; for the short part
    // that close is what shows the missing bytes will not come.
    FakeZavioCamera cam(cfg);
    CallbackRecorder rec;
    Device d;
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), CODEC_MJPEG), S_OK);
    EXPECT_EQ(d.StreamPath(), "/video.mjpg");
    ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 20000));
    // Counted only after the final status, since an earlier count could miss a frame still on its
    // way.
    EXPECT_EQ(rec.Frames().size(), c.frames);
    Stop(d, rec);
  }
}

TEST(ZavioWire, AudioPartsDroppedWhileAudioIsOffAndTheBufferGrows) {
  ZavioConfig cfg;
  // The 6000-byte JPEG below does not fit into these 4608 bytes, which forces the buffer to grow
  // in mid-stream.
  cfg.resolution = "64x48";  // a buffer of 64 x 48 x 3 / 2 = 4608 bytes to begin with
  cfg.streamBody = FakeZavioCamera::StreamHead() + FakeZavioCamera::Part("audio/basic", std::string(320, 'a')) +
                   FakeZavioCamera::Part("image/jpeg", fakes::ArecontCamera::Jpeg(640, 480, 6000));
  cfg.closeStream = false;
  FakeZavioCamera cam(cfg);
  CallbackRecorder rec;
  Device d;
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), CODEC_MJPEG), S_OK);
  // Before the stream starts, the width is the one from the parameters; the frame below reports
  // 640 from the JPEG itself.
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 64);
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 15000));
  const auto frames = rec.Frames();
  // The audio part was sent first, so a JPEG as the first frame shows that the audio was dropped.
  // SetAudio is not called in this test.
  EXPECT_EQ(frames[0].codec, CODEC_MJPEG);
  EXPECT_EQ(frames[0].length, 6000);
  EXPECT_EQ(frames[0].width, 640);
  Stop(d, rec);
  // The buffer grew to exactly the length of the larger part. It is read once the stream has been
  // stopped.
  EXPECT_EQ(d.FrameCapacity(), 6000u);
}

TEST(ZavioWire, RtspWhenTheCameraEnablesIt) {
  ZavioConfig cfg;
  cfg.rtspEnabled = 1;
  cfg.rtspPort = 7554;
  FakeZavioCamera cam(cfg);
  {
    // No client object: the Connect fails.
    CallbackRecorder rec;
    Device d;
    EXPECT_EQ(ConnectTo(d, rec, cam.Port()), E_FAIL);
  }
  CallbackRecorder rec;
  Device d;
  d.SetAudio(1);
  // The client has to be in place, with its frames set, before Connect, which opens the RTSP
  // address itself: the open event is checked before StartRecieve.
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  api->set_frames(2, CODEC_MPEG4);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port()), S_OK);
  EXPECT_TRUE(d.RtspEnabled());
  EXPECT_EQ(d.GetVideoParams()->codec, CODEC_MPEG4);
  const std::string open = netdev_test::LastOpenEvent(api);
  // Port 7554 comes from the camera's parameters, while the user and password are those given to
  // Connect.
  EXPECT_NE(open.find("url=rtsp://127.0.0.1:7554/video.mp4 user=admin password=vorte transport=1"), std::string::npos)
      << open;
  ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 10000));
  EXPECT_TRUE(cam.StreamRequests().empty());
  Stop(d, rec);
}

TEST(ZavioWire, ImageValues) {
  FakeZavioCamera cam;
  CallbackRecorder rec;
  Device d;
  ASSERT_EQ(ConnectTo(d, rec, cam.Port()), S_OK);
  // The property order differs from the order of the camera's reply, which lists brightness (40)
  // before contrast (45); property 0 must therefore read 45.
  const LONG want[] = {45, 40, 55, 65};  // contrast, brightness, saturation, hue
  for (LONG p = 0; p < 4; ++p) {
    LONG value = 0;
    EXPECT_EQ(d.GetVideoProcAmpImpl(p, &value), S_OK);
    EXPECT_EQ(value, want[p]) << p;
  }
  // Four reads cost one request: the first fetches the whole sensor group and the others use the
  // values kept from it.
  EXPECT_EQ(Targets(cam, "group=ImageSource.I0.Sensor").size(), 1u);
  LONG min = 0, max = 0, step = 0, def = 0;
  EXPECT_EQ(d.GetVideoProcRangeImpl(3, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(def, 80);
  EXPECT_EQ(d.GetVideoProcRangeImpl(4, &min, &max, &step, &def), E_PROP_ID_UNSUPPORTED);

  EXPECT_EQ(d.SetVideoProcAmpImpl(1, 70), S_OK);
  EXPECT_EQ(Targets(cam, "Sensor.Brightness=70").size(), 1u);
  // Property 4 is one past hue. Setting it gives E_INVALIDARG, whereas asking for its range gives
  // E_PROP_ID_UNSUPPORTED.
  EXPECT_EQ(d.SetVideoProcAmpImpl(4, 1), E_INVALIDARG);
  struct Refusal {
    int status;
    HRESULT result;
  } refusals[] = {{401, E_ACCESSDENIED}, {500, E_FAIL}};
  for (const Refusal& r : refusals) {
    // Replaces the page that takes updates, so the driver's next set meets this status. The status
    // is captured by value because the handler stays installed after the loop variable is gone.
    cam.Pages().SetPage("/cgi-bin/operator/param", [status = r.status](const netdev_test::HttpRequestRecord&) {
      return netdev_test::HttpReply{status, "refused"};
    });
    EXPECT_EQ(d.SetVideoProcAmpImpl(0, 10), r.result) << r.status;
  }
  // Plain Disconnect instead of Stop, as no receiving was started and there are no callbacks to
  // check.
  d.Disconnect();
}

TEST(ZavioWire, PtzWithThePresetLabels) {
  FakeZavioCamera cam;
  Device d;
  _tagPTZINFO info{};
  std::string address = "127.0.0.1", user = "admin", password = "vorte";
  // Control works without Connect: this call alone reads the speeds (30 and 40) and the preset
  // labels from the operator page.
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(info.caps[8], 1);
  EXPECT_EQ(info.caps[9], 0);
  EXPECT_EQ(info.panSpeedDefault, 30);
  EXPECT_EQ(info.tiltSpeedDefault, 40);
  EXPECT_EQ(info.panSpeedMax, 100);
  EXPECT_EQ(info.presetCount, 32);
  EXPECT_EQ(d.PresetName(0), "None");
  EXPECT_EQ(d.PresetName(1), "Gate&Yard");
  // Drops the requests made by InitPTZCtrl, so that the list compared below holds only what the
  // calls after this line send.
  cam.Pages().Clear();
  d.PanLeft(true);
  d.PanLeft(false);  // a release: nothing
  d.GotoPreset(0);
  d.GotoPreset(1);
  d.GotoPreset(48);  // outside the labels: nothing
  d.GotoPreset(-1);
  d.SetTiltSpeed(7);
  d.SetPreset(3);
  std::vector<std::string> targets;
  for (const auto& r : cam.Pages().Requests()) targets.push_back(r.target);
  // The calls with a release, 48 and -1 leave no trace here. The goto requests send the labels
  // read earlier, without another listing, and label 0 goes out literally as "None". After
  // SetPreset the labels are listed again, since storing a preset may have changed them.
  const std::vector<std::string> want = {
      "/cgi-bin/operator/ptzset?move=left",
      "/cgi-bin/operator/ptzset?gotoserverpresetname=None",
      "/cgi-bin/operator/ptzset?gotoserverpresetname=Gate%26Yard",
      "/cgi-bin/operator/param?action=update&PTZ.Speed.TiltSpeed=7",
      "/cgi-bin/operator/ptzconfig?setserverpresetname=Preset3",
      "/cgi-bin/operator/param?action=list&group=PTZ.PresetPos",
  };
  EXPECT_EQ(targets, want);
  d.Disconnect();
}

}  // namespace
