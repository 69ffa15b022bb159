// panasonic_cam against the fake Panasonic cameras on loopback: identification of both series,
// the nph MJPEG stream with ffmpeg's pictures, the "BB-" multipart audio, series 2's session
// numbers, keep-alive and restart, brightness, PTZ, profiles and talk-back on the audio connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fake_panasonic_camera.h"
#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "framework_b/g726_codec.h"
#include "host/stand_in_host.h"
#include "panasonic_cam_device.h"
#include "platform/warning_sink.h"
#include "speech_signal.h"

namespace {

using host::CallbackRecorder;
using netdev_test::FakePanasonicCamera;
using namespace std::chrono_literals;

const char kUser[] = "admin";
const char kPassword[] = "p:w";

class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

std::vector<std::string> FfmpegJpegs(int width, int height, int count) {
  return netdev::test::SplitJpegPictures(
      netdev::test::Encode(width, height, "30", count, {"-c:v", "mjpeg", "-q:v", "5"}, "mjpeg"));
}

// A camera of the older series: "Get?Func" pages, nph streams.
void Series1(FakePanasonicCamera& camera, const std::string& model = "BB-HCM735") {
  camera.SetPage("/Get?Func=Model", "ModelName:" + model + "\r\n");
  camera.SetPage("/Get?Func=VDelivery", "RTSPPortNo:8554\r\n");
  camera.SetPage("/Get?Func=ImageTransfer", "PResolution:1\r\n");
  camera.SetPage("/Get?Func=ValidResolution", "Return:0\r\nMJPEG 320x240 640x480\r\n");
  camera.SetStatus("/cgi-bin/getinfo", 404);
}

// A camera of the "cgi-bin" series: the "Get?Func" pages are not there.
void Series2(FakePanasonicCamera& camera) {
  camera.SetStatus("/Get", 404);
  camera.SetInfoReply("NAME=WV-NS202\r\n");
  camera.SetPage("/cgi-bin/getdata?req=RTSPMODE", "RTSPPORT:8555\r\n");
}

class PanasonicCamWire : public ::testing::Test {
 protected:
  std::unique_ptr<CPanasonicCamDriver> Connect(FakePanasonicCamera& camera, CallbackRecorder& rec,
                                               const char* model, bool audio = false,
                                               HRESULT expected = S_OK) {
    auto dev = std::make_unique<CPanasonicCamDriver>();
    dev->SetAudio(audio ? 1 : 0);
    char address[] = "127.0.0.1";
    std::string user = kUser, password = kPassword, text = model;
    EXPECT_EQ(dev->Connect(rec.Context(), address, 0, camera.Port(), user.data(), password.data(), 1,
                           CODEC_UNKNOWN, text.data()),
              expected);
    return dev;
  }
  static void Start(CPanasonicCamDriver& dev) {
    EXPECT_EQ(dev.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  }
  static void Stop(CPanasonicCamDriver& dev, CallbackRecorder& rec) {
    dev.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
};

TEST_F(PanasonicCamWire, IdentificationOfBothSeries) {
  struct Case {
    const char* name;
    std::function<void(FakePanasonicCamera&)> setUp;
    HRESULT result;
    int series;
    std::string model;
  } cases[] = {
      {"series 1", [](FakePanasonicCamera& c) { Series1(c); }, S_OK, 1, "Panasonic - BB-HCM735"},
      {"series 2, only the second answered", [](FakePanasonicCamera& c) { Series2(c); }, S_OK, 2,
       "Panasonic - WV-NS202"},
      {"neither",
       [](FakePanasonicCamera& c) {
         c.SetStatus("/Get", 404);
         c.SetStatus("/cgi-bin/getinfo", 401);
       },
       E_FAIL, 1, ""},
      {"ModelName before NAME",
       [](FakePanasonicCamera& c) { c.SetPage("/Get?Func=Model", "NAME=X\r\nModelName:BL-C30\r\n"); }, S_OK,
       1, "Panasonic - BL-C30"},
      {"200 without a model", [](FakePanasonicCamera& c) { c.SetPage("/Get?Func=Model", "Return:0\r\n"); },
       E_FAIL, 1, ""},
  };
  for (const Case& c : cases) {
    FakePanasonicCamera camera;
    c.setUp(camera);
    CPanasonicCamDriver dev;
    char address[] = "127.0.0.1", user[] = "admin", password[] = "p:w";
    char model[64] = "";
    EXPECT_EQ(dev.CheckIPCamModel(address, camera.Port(), user, password, model), c.result) << c.name;
    EXPECT_EQ(dev.Series(), c.series) << c.name;
    EXPECT_EQ(std::string(model), c.model) << c.name;
    const auto requests = camera.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/Get?Func=Model&Kind=1") << c.name;
  }
}

TEST_F(PanasonicCamWire, NphPicturesWholeWithTheirSizeAndRate) {
  const auto jpegs = FfmpegJpegs(320, 240, 3);
  ASSERT_EQ(jpegs.size(), 3u);
  FakePanasonicCamera camera;
  Series1(camera, "KX-HCM280");
  std::string stream;
  for (const auto& j : jpegs) stream += FakePanasonicCamera::NphPicture(j);
  camera.SetVideoStream(stream + "--myboundary");
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  // No size in the model text: ImageTransfer's PResolution 1 gives 320 x 240.
  auto dev = Connect(camera, rec, "KX-HCM280");
  EXPECT_EQ(dev->GetVideoParams()->codec, CODEC_MJPEG);
  EXPECT_EQ(dev->GetVideoParams()->vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(dev->GetVideoParams()->vih.AvgTimePerFrame, 333333);
  EXPECT_EQ(dev->RtspPort(), 8554);
  Start(*dev);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  const auto frames = rec.Frames();
  const auto payloads = rec.Payloads();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].codec, CODEC_MJPEG);
    EXPECT_EQ(frames[i].kind, 0u);
    // 10,000,000 / 333,333: the rate every driver reports for this interval.
    EXPECT_EQ(frames[i].rate, 30);
    EXPECT_EQ(frames[i].width, 320);
    EXPECT_EQ(frames[i].height, 240);
    EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].end()), jpegs[i]);
  }
  // More pictures pushed in pieces arrive whole.
  const std::string more = FakePanasonicCamera::NphPicture(jpegs[1]).substr(12) + "--myboundary";
  camera.PushVideo(more.substr(0, 100));
  std::this_thread::sleep_for(50ms);
  camera.PushVideo(more.substr(100));
  ASSERT_TRUE(rec.WaitForFrames(4, 20000));
  EXPECT_EQ(rec.Payloads()[3].size(), jpegs[1].size());
  const auto video = camera.RequestsTo("/nphMotionJpeg");
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video[0].target, "/nphMotionJpeg?&Resolution=320x240&Quality=Standard");
  EXPECT_EQ(video[0].Header("UserAgent"), "Korvellab");
  EXPECT_EQ(video[0].Header("Accept"), "text/html, image/jpeg");
  EXPECT_TRUE(video[0].authorized);
  Stop(*dev, rec);
}

// A camera that sends a picture it damaged itself, 64 KB of garbage inside it that still ends at
// its end marker, on either stream: the nph stream, whose pictures end where their bytes say, and
// the multipart stream of the cgi-bin series, whose part framed whole counts the garbage. The
// picture is left out and the others reach the host unchanged.
TEST_F(PanasonicCamWire, APictureDamagedInsideIsLeftOut) {
  const auto jpegs = FfmpegJpegs(320, 240, 3);
  ASSERT_EQ(jpegs.size(), 3u);
  constexpr size_t kDamaged = 1;
  struct Case {
    const char* name;
    bool nph;
  } cases[] = {{"nph stream", true}, {"multipart stream", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanasonicCamera camera;
    std::string stream;
    for (size_t i = 0; i < jpegs.size(); ++i) {
      const std::string j = i == kDamaged ? netdev::test::WithGarbageInside(jpegs[i], 65536) : jpegs[i];
      stream += c.nph ? FakePanasonicCamera::NphPicture(j) : FakePanasonicCamera::Part("image/jpeg", j);
    }
    if (c.nph) {
      Series1(camera, "KX-HCM280");
      stream += "--myboundary";
    } else {
      Series2(camera);
      camera.SetUidReply("UID=4711\r\n");
    }
    camera.SetVideoStream(stream);
    CallbackRecorder rec;
    rec.KeepPayloads(true);
    auto dev = Connect(camera, rec, c.nph ? "KX-HCM280" : "WV-NS202(JPEG 320x240 fps:10)");
    Start(*dev);
    // The pictures come in order: once the last one is there, so is everything before it.
    ASSERT_TRUE(rec.WaitFor(
        [&] {
          const auto payloads = rec.Payloads();
          return !payloads.empty() && std::string(payloads.back().begin(), payloads.back().end()) == jpegs.back();
        },
        20000));
    Stop(*dev, rec);
    netdev::test::ExpectDamagedPictureLeftOut(rec, std::string("panasonic_cam | ") + c.name + ", 64 KB of garbage inside picture 1",
                                              jpegs, kDamaged);
  }
}

TEST_F(PanasonicCamWire, BadNphStreamsEndWith85Or91) {
  struct Case {
    const char* name;
    std::string stream;
    int code;
  } cases[] = {
      {"end marker at the picture's first byte",
       "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD9\n--myboundary", 85},
      {"boundary beyond 116 bytes", std::string(200, ' ') + "--myboundary", 85},
      {"unauthorized", "", 91},
  };
  for (const Case& c : cases) {
    FakePanasonicCamera camera;
    Series1(camera);
    camera.SetVideoStream(c.stream);
    if (c.code == 91) camera.SetStatus("/nphMotionJpeg", 401);
    CallbackRecorder rec;
    auto dev = Connect(camera, rec, "BB-HCM735(MJPEG 320x240)");
    Start(*dev);
    EXPECT_TRUE(rec.WaitForStatus(c.code, 20000)) << c.name;
    EXPECT_EQ(rec.FrameCount(), 0u) << c.name;
    Stop(*dev, rec);
  }
}

TEST_F(PanasonicCamWire, BbMultipartAudioPartsAndTheSettingWarning) {
  FakePanasonicCamera camera;
  Series1(camera);
  // The camera lists no 640x480 MJPEG: the model's setting is warned about, once.
  camera.SetPage("/Get?Func=ValidResolution", "Return:0\r\nMJPEG 320x240\r\n");
  const std::string g726(160, '\x5A');
  camera.SetAudioStream(FakePanasonicCamera::Part("audio/g726", g726) +
                        FakePanasonicCamera::Part("audio/g726", "") +
                        FakePanasonicCamera::Part("text/plain", std::string(80, '\x33')) +
                        FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(320, 240, 500)) +
                        FakePanasonicCamera::Part("audio/g726", g726));
  camera.SetVideoStream("");
  const size_t warnings = platform::WarningSink::Instance().Current().size();
  CallbackRecorder rec;
  auto dev = Connect(camera, rec, "BB-HCM735(MJPEG 640x480)", true);
  EXPECT_TRUE(dev->HasWarning());
  EXPECT_EQ(platform::WarningSink::Instance().Current().size(), warnings + 1);
  ASSERT_NE(platform::WarningSink::Instance().Current().back().text.find("codec:MJPEG, Resolution:640x480"),
            std::string::npos);
  EXPECT_EQ(dev->GetAudioParams()->codec, CODEC_AUDIO_G726);
  EXPECT_EQ(dev->GetAudioParams()->wfx.wFormatTag, 0x45);
  EXPECT_EQ(dev->GetAudioParams()->wfx.nAvgBytesPerSec, 4000u);
  Start(*dev);
  // The text part takes the audio kind before it; the picture on the audio connection is not read;
  // the empty part is passed over.
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  std::this_thread::sleep_for(200ms);
  const auto frames = rec.Frames();
  ASSERT_EQ(frames.size(), 3u);
  const int lengths[] = {160, 80, 160};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].codec, CODEC_AUDIO_G726);
    EXPECT_EQ(frames[i].kind, 3u);
    EXPECT_EQ(frames[i].rate, 30);
    EXPECT_EQ(frames[i].length, lengths[i]);
  }
  EXPECT_EQ(camera.RequestsTo("/nphAudio?Mode=Mixed").size(), 1u);
  // A second Connect shows no second warning.
  dev->Disconnect();
  char address[] = "127.0.0.1";
  std::string user = kUser, password = kPassword, text = "BB-HCM735(MJPEG 640x480)";
  EXPECT_EQ(dev->Connect(rec.Context(), address, 0, camera.Port(), user.data(), password.data(), 1,
                         CODEC_UNKNOWN, text.data()),
            S_OK);
  EXPECT_EQ(platform::WarningSink::Instance().Current().size(), warnings + 1);
  Stop(*dev, rec);
}

// A host's identification of another camera, of the other series, on a streaming object (another
// host thread while the stream runs): the stream's reconnect still asks its own camera by its own
// series' pages, so its pictures come again.
TEST_F(PanasonicCamWire, ACheckOfAnotherSeriesLeavesTheStreamsSeries) {
  struct Case {
    const char* name;
    int series;
    std::function<void(FakePanasonicCamera&)> streaming, other;
    const char* model;
    std::string picture;
  } cases[] = {
      {"series 2 streaming, series 1 checked", 2, [](FakePanasonicCamera& c) { Series2(c); },
       [](FakePanasonicCamera& c) { Series1(c); }, "WV-NS202(JPEG 640x480 fps:10)",
       FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 900))},
      {"series 1 streaming, series 2 checked", 1, [](FakePanasonicCamera& c) { Series1(c); },
       [](FakePanasonicCamera& c) { Series2(c); }, "BB-HCM735(MJPEG 320x240)",
       FakePanasonicCamera::NphPicture(FakePanasonicCamera::Jpeg(320, 240, 900))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanasonicCamera camera, other;
    c.streaming(camera);
    c.other(other);
    camera.SetUidReply("UID=4711\r\n");
    camera.SetVideoRepeat(c.picture);
    CallbackRecorder rec;
    auto dev = Connect(camera, rec, c.model);
    ASSERT_EQ(dev->Series(), c.series);
    Start(*dev);
    ASSERT_TRUE(rec.WaitForFrames(1, 20000));
    char address[] = "127.0.0.1";
    std::string user = kUser, password = kPassword;
    char model[64] = "";
    std::thread check([&] { dev->CheckIPCamModel(address, other.Port(), user.data(), password.data(), model); });
    check.join();
    EXPECT_NE(std::string(model), "");
    EXPECT_EQ(dev->Series(), c.series);
    const size_t frames = rec.Frames().size();
    camera.DropAll();
    EXPECT_TRUE(rec.WaitForFrames(frames + 2, 30000)) << rec.Frames().size() << " frames";
    Stop(*dev, rec);
  }
}

TEST_F(PanasonicCamWire, Series2SessionKeepAliveAndRestart) {
  FakePanasonicCamera camera;
  Series2(camera);
  camera.SetUidReply("UID=4711\r\n");
  camera.SetVideoStream(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 900)));
  CallbackRecorder rec;
  auto dev = Connect(camera, rec, "WV-NS202(JPEG 640x480 fps:10)", true);
  EXPECT_EQ(dev->Series(), 2);
  EXPECT_EQ(dev->Uid(), 4711);
  EXPECT_EQ(dev->RtspPort(), 8555);
  dev->SetKeepAliveInterval(100);
  Start(*dev);
  ASSERT_TRUE(rec.WaitForFrames(1, 20000));
  EXPECT_EQ(rec.Frames()[0].width, 640);
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/keep_alive?mode=jpeg", 2, 20000));
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/keep_alive?mode=audio", 1, 20000));
  const auto alive = camera.RequestsTo("/cgi-bin/keep_alive?mode=jpeg");
  EXPECT_EQ(alive[0].target, "/cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=4711");
  EXPECT_EQ(alive[0].Header("User-Agent"), panasonic_cam::kKeepAliveAgent);
  EXPECT_EQ(CPanasonicCamDevice::kKeepAliveMs, 20000u);
  EXPECT_EQ(alive[0].Header("Host"), "127.0.0.1");
  EXPECT_TRUE(alive[0].authorized);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/jpeg?connect=start")[0].target,
            "/cgi-bin/jpeg?connect=start&framerate=10&resolution=640&vmdinfo=none&UID=4711");
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/audio?connect=start")[0].target,
            "/cgi-bin/audio?connect=start&protocol=http&UID=4711");
  // A read error: the stops go twice, a new session number is asked, and the next connection
  // asks for the configured stream again.
  camera.SetUidReply("UID=4712\r\n");
  const size_t uids = camera.RequestsTo("/cgi-bin/getuid").size();
  camera.DropAll();
  ASSERT_TRUE(camera.WaitForRequest(
      "/cgi-bin/jpeg?connect=start&framerate=10&resolution=640&vmdinfo=none&UID=4712", 1, 20000));
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/jpeg?connect=stop&UID=4711").size(), 2u);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/audio?connect=stop&UID=4711").size(), 2u);
  // The restart asks for one (the base's reconnect that follows asks again).
  EXPECT_GE(camera.RequestsTo("/cgi-bin/getuid").size(), uids + 1);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/getuid")[0].target.substr(0, 30), "/cgi-bin/getuid?FILE=2&vcodec=");
  Stop(*dev, rec);
  // Every session request carries the session number.
  for (const auto& r : camera.Requests())
    if (r.path == "/cgi-bin/jpeg" || r.path == "/cgi-bin/audio" || r.path == "/cgi-bin/keep_alive") {
      EXPECT_NE(r.query.find("UID=471"), std::string::npos) << r.target;
    }
  // Disconnect ended the keep-alive thread: nothing more comes. (A request sent just before it
  // may still be on its way into the fake's record; that is given a moment first.)
  std::this_thread::sleep_for(300ms);
  const size_t after = camera.RequestsTo("/cgi-bin/keep_alive").size();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/keep_alive").size(), after);
}

// A host's Connect to another camera (another port and login) while the keep-alive thread runs:
// the thread reads the address, port and login the Connect writes, so it is ended before they
// change and started again once the Connect has the new camera's session. The new camera holds
// its RTSP port page a second, well within the Connect: no keep-alive reaches it meanwhile with
// the old camera's session number, and afterwards they carry its own and the new login. The
// keep-alive waits for a connected object, and the series' stream request carries the session
// number and no login: a camera refusing requests without a login would refuse the stream and
// leave the object unconnected, so the login is read from the keep-alives themselves. When the
// old camera leaves a keep-alive unanswered, the Connect cuts it instead of waiting for its reply.
TEST_F(PanasonicCamWire, Series2KeepAliveFollowsAConnectToAnotherCamera) {
  struct Case {
    const char* name;
    bool oldCameraAnswers;
  } cases[] = {{"the old camera answers its keep-alives", true},
               {"the old camera leaves its keep-alive unanswered", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Before the cameras: their threads may pass it until they end.
    netdev_test::RequestGate gate;
    FakePanasonicCamera first, second;
    for (FakePanasonicCamera* camera : {&first, &second}) {
      Series2(*camera);
      camera->SetVideoStream(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 900)));
    }
    first.SetUidReply("UID=4711\r\n");
    if (!c.oldCameraAnswers) first.SetStatus("/cgi-bin/keep_alive", FakePanasonicCamera::kNoAnswer);
    second.SetUidReply("UID=4811\r\n");
    gate.Close();
    second.HoldPage("/cgi-bin/getdata", &gate);
    CallbackRecorder rec;
    auto dev = Connect(first, rec, "WV-NS202(JPEG 640x480 fps:10)");
    dev->SetKeepAliveInterval(10);
    Start(*dev);
    ASSERT_TRUE(first.WaitForRequest("/cgi-bin/keep_alive?mode=jpeg", c.oldCameraAnswers ? 2 : 1, 20000));
    HRESULT connected = E_FAIL;
    std::chrono::steady_clock::duration took{};
    std::thread connecting([&] {
      char address[] = "127.0.0.1", user[] = "operator", password[] = "other",
           model[] = "WV-NS202(JPEG 640x480 fps:10)";
      const auto begin = std::chrono::steady_clock::now();
      connected = dev->Connect(rec.Context(), address, 0, second.Port(), user, password, 1, CODEC_UNKNOWN, model);
      took = std::chrono::steady_clock::now() - begin;
    });
    ASSERT_TRUE(gate.WaitArrived(1, 20000));
    std::this_thread::sleep_for(1s);
    gate.Open();
    connecting.join();
    ASSERT_EQ(connected, S_OK);
    // The held second and the requests, not the unanswered keep-alive's seven seconds.
    EXPECT_LT(took, 6s);
    ASSERT_TRUE(second.WaitForRequest("/cgi-bin/keep_alive?mode=jpeg", 2, 20000));
    // "operator:other"
    const std::string login = "Basic b3BlcmF0b3I6b3RoZXI=";
    for (const auto& r : second.RequestsTo("/cgi-bin/keep_alive")) {
      EXPECT_EQ(r.target, "/cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=4811");
      EXPECT_EQ(r.Header("Authorization"), login);
    }
    Stop(*dev, rec);
  }
}

TEST_F(PanasonicCamWire, Series2RefusedSessionFailsTheConnect) {
  FakePanasonicCamera camera;
  Series2(camera);
  camera.SetStatus("/cgi-bin/getuid", 401);
  CallbackRecorder rec;
  auto dev = Connect(camera, rec, "WV-NS202(JPEG 640x480)", false, E_FAIL);
  dev->Disconnect();
}

// A host that, inside the 91 of a refused page, has another host thread connect the same object:
// that Connect gets past the driver's lock to its first exchange while the callback waits. The 91
// was reported with the driver lock held, which the other Connect waited for behind the callback
// (the base's main lock then orders the two Connects).
TEST_F(PanasonicCamWire, A91ReachesTheHostWithNoDriverLockHeld) {
  struct Case {
    const char* name;
    const char* refused;
  } cases[] = {
      {"a refused stream page", "/cgi-bin/getdata"},
      {"a refused session", "/cgi-bin/getuid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanasonicCamera camera;
    Series2(camera);
    camera.SetStatus(c.refused, 401);
    struct WaitingHost {
      CPanasonicCamDriver* dev = nullptr;
      FakePanasonicCamera* camera = nullptr;
      std::atomic<int> statuses{0};
      std::atomic<int> otherExchanged{-1};  // 1: within the wait; 0: not
      std::thread other;
      HRESULT Connect() {
        // A "BB-" model: the Connect checks the setting with the camera before anything else.
        char address[] = "127.0.0.1";
        std::string user = kUser, password = kPassword, text = "BB-HCM735(MJPEG 320x240)";
        return dev->Connect(this, address, 0, camera->Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                            text.data());
      }
      static void OnStatus(void* user, int code) {
        auto* h = static_cast<WaitingHost*>(user);
        if (code != 91 || h->statuses++ != 0) return;
        h->other = std::thread([h] { h->Connect(); });
        h->otherExchanged = h->camera->WaitForRequest("/Get?Func=ValidResolution", 2, 20000) ? 1 : 0;
      }
    } host;
    auto dev = std::make_unique<CPanasonicCamDriver>();
    host.dev = dev.get();
    host.camera = &camera;
    dev->SetHostCallbacks(nullptr, &WaitingHost::OnStatus);
    host.Connect();
    if (host.other.joinable()) host.other.join();
    EXPECT_EQ(host.otherExchanged.load(), 1) << "the other thread's Connect waited for the callback";
    EXPECT_GE(host.statuses.load(), 2) << "each Connect reports 91";
    dev->Disconnect();
  }
}

TEST_F(PanasonicCamWire, BrightnessOfBothSeries) {
  for (int series : {1, 2}) {
    FakePanasonicCamera camera;
    series == 1 ? Series1(camera) : Series2(camera);
    camera.SetPage("/Get?Func=Bright", "Data:3\r\n");
    CallbackRecorder rec;
    auto dev = Connect(camera, rec, "KX-HCM280");
    LONG min = 0, max = 0, step = 0, def = 9, value = 0;
    EXPECT_EQ(dev->GetVideoProcRange(0, &min, &max, &step, &def), S_OK);
    EXPECT_EQ(min, series == 1 ? -4 : -8);
    EXPECT_EQ(max, series == 1 ? 4 : 8);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(def, 0);
    for (LONG other : {1, 2, 3}) {
      EXPECT_EQ(dev->GetVideoProcRange(other, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));
      EXPECT_EQ(dev->SetVideoProcAmp(other, 1), static_cast<HRESULT>(0x80070490));
    }
    // The camera's Get page is asked in both series (the fake series 2 refuses it: E_FAIL).
    EXPECT_EQ(dev->GetVideoProcAmp(0, &value), series == 1 ? S_OK : E_FAIL);
    if (series == 1) {
      EXPECT_EQ(value, 3);
    }
    EXPECT_EQ(dev->SetVideoProcAmp(0, -2), S_OK);
    const char* path =
        series == 1 ? "/Set?Func=Bright&Kind=1&Data=-2&Save=OK" : "/cgi-bin/image_adjust?Brightness=-2";
    EXPECT_EQ(camera.RequestsTo(path).size(), 1u) << series;
    dev->Disconnect();
  }
}

TEST_F(PanasonicCamWire, PtzPresetsAndMoves) {
  FakePanasonicCamera camera;
  Series1(camera);
  CPanasonicCamDriver dev;
  char address[] = "127.0.0.1", user[] = "admin", password[] = "p:w";
  _tagPTZINFO info{};
  ASSERT_EQ(dev.InitPTZCtrl(0, address, camera.Port(), user, password, &info), S_OK);
  EXPECT_EQ(info.panSpeedMax, 63);
  EXPECT_EQ(info.presetCount, 8);
  ASSERT_NE(info.pText, nullptr);
  dev.SetPreset(2);
  ASSERT_TRUE(camera.WaitForRequest("/nphPresetName", 1, 10000));
  const auto preset = camera.RequestsTo("/nphPresetName")[0];
  EXPECT_EQ(preset.method, "POST");
  EXPECT_EQ(preset.body, "Data=3");
  dev.GotoPreset(0);
  ASSERT_TRUE(
      camera.WaitForRequest("/nphControlCamera?Direction=Preset&Data=1&PresetOperation=Move", 1, 10000));
  dev.PanLeft(true);
  ASSERT_TRUE(camera.WaitForRequest("/nphControlCamera?Direction=PanLeft", 1, 10000));
  // No stop follows a move, and zoom, focus, iris, autopan, reset and speeds send nothing.
  dev.ZoomIn(true);
  dev.FocusNear(true);
  dev.IrisOpen(true);
  dev.AutopanStart();
  dev.Reset();
  dev.SetPanSpeed(100);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(camera.Requests().size(), 3u);
  dev.PanLeft(false);
  ASSERT_TRUE(camera.WaitForRequest("/nphControlCamera?Direction=PanLeft", 2, 10000));
  dev.DeinitPTZCtrl();
}

TEST_F(PanasonicCamWire, ProfilesFilteredByValidResolution) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> names;
  } cases[] = {
      {"filtered", "Return:0\r\nMJPEG 320x240\r\nMPEG4 640x480\r\n", {"MJPEG 320x240", "MPEG4 640x480"}},
      {"none survives: all listed",
       "Return:0\r\nH.264 1280x960\r\n",
       {"MJPEG 640x480", "MJPEG 320x240", "MPEG4 640x480"}},
  };
  for (const Case& c : cases) {
    FakePanasonicCamera camera;
    Series1(camera);
    camera.SetPage("/Get?Func=ValidResolution", c.answer);
    CPanasonicCamDriver dev;
    dev.ClearSupportedModelList();
    for (const char* m : {"BB-HCM735(MJPEG 640x480)", "BB-HCM735(MJPEG 320x240)", "BB-HCM735(MPEG4 640x480)",
                          "BB-HCM705(MJPEG 640x480)"})
      dev.AddModelToSupportedList(m);
    char address[] = "127.0.0.1", user[] = "admin", password[] = "p:w",
         model[] = "Panasonic - BB-HCM735(MJPEG 640x480)";
    ASSERT_EQ(dev.InitProfileCtrl(0, address, camera.Port(), user, password, model), S_OK);
    EXPECT_EQ(dev.InitProfileCtrl(0, nullptr, camera.Port(), user, password, model), E_POINTER);
    ASSERT_EQ(dev.LoadProfiles(), S_OK);
    int count = 0;
    ASSERT_EQ(dev.GetCountOfProfiles(&count), S_OK);
    ASSERT_EQ(count, static_cast<int>(c.names.size())) << c.name;
    for (int i = 0; i < count; ++i) {
      int size = 0;
      char name[64] = {};
      EXPECT_EQ(dev.GetProfileNameSize(i, &size), S_OK);
      EXPECT_EQ(size, static_cast<int>(c.names[static_cast<size_t>(i)].size()) + 1);
      EXPECT_EQ(dev.GetProfileName(i, name, sizeof name), S_OK);
      EXPECT_EQ(std::string(name), c.names[static_cast<size_t>(i)]) << c.name;
    }
    int size = 0;
    EXPECT_EQ(dev.GetProfileNameSize(count, &size), E_FAIL);
    EXPECT_EQ(dev.GetProfileSettingsSize(0, &size), S_OK);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(dev.SetProfileSettings(0, nullptr), E_NOTIMPL);
    const auto asked = camera.RequestsTo("/Get?Func=ValidResolution&Kind=1");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].authorized);
  }
}

TEST_F(PanasonicCamWire, TalkBackInWholeBlocksOnTheAudioConnection) {
  FakePanasonicCamera camera;
  Series1(camera);
  camera.RequireAuth(FakePanasonicCamera::Auth::kBasic, kUser, kPassword);
  camera.SetVideoStream("");
  camera.SetAudioStream("");
  CallbackRecorder rec;
  auto dev = Connect(camera, rec, "BB-HCM735(MJPEG 320x240)", true);
  IQVNetDevAudioOut* out = dev.get();
  std::vector<int16_t> pcm = SpeechLikeSignal(3000 * 4);
  char* bytes = reinterpret_cast<char*>(pcm.data());
  EXPECT_EQ(out->SendAudioOut(6000, bytes), E_FAIL);
  AM_MEDIA_TYPE* format = nullptr;
  ASSERT_EQ(out->GetAudioOutFormat(&format), S_OK);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format->pbFormat);
  EXPECT_EQ(wave->wFormatTag, 1);
  EXPECT_EQ(wave->nAvgBytesPerSec, 16000u);
  Start(*dev);
  ASSERT_TRUE(camera.WaitForRequest("/nphAudio", 1, 20000));
  ASSERT_EQ(out->EnableAudioOut(TRUE), S_OK);
  // A block and a half: one block goes out.
  EXPECT_EQ(out->SendAudioOut(9000, bytes), S_OK);
  ASSERT_TRUE(rec.WaitFor([&] { return camera.AudioReceived().size() >= 1500; }, 20000));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(camera.AudioReceived().size(), 1500u);
  // The block decodes back close to the PCM it came from.
  CG726Codec decoder;
  decoder.SetLaw(2);
  decoder.SetRate(4);
  decoder.Reset();
  std::vector<int16_t> decoded(3000);
  const std::string coded = camera.AudioReceived();
  decoder.Decode(reinterpret_cast<unsigned char*>(decoded.data()),
                 reinterpret_cast<const unsigned char*>(coded.data()), 0, 12000);
  EXPECT_GT(SnrDb(std::vector<int16_t>(pcm.begin(), pcm.begin() + 3000), decoded), 15.0);
  // The audio connection goes and comes back mid-send: whole blocks are lost, no part of one.
  camera.DropAll();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(out->SendAudioOut(3000, bytes), S_OK);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(camera.WaitForRequest("/nphAudio", 2, 20000));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out->SendAudioOut(3000, bytes), S_OK);
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        return camera.AudioReceivedPerConnection().size() >= 2 &&
               camera.AudioReceivedPerConnection().back() > 0;
      },
      20000));
  std::this_thread::sleep_for(100ms);
  for (size_t n : camera.AudioReceivedPerConnection()) EXPECT_EQ(n % 1500, 0u) << n;
  EXPECT_EQ(out->EnableAudioOut(FALSE), S_OK);
  EXPECT_EQ(out->SendAudioOut(6000, bytes), E_FAIL);
  Stop(*dev, rec);
}

TEST_F(PanasonicCamWire, ThroughTheHostLibrary) {
  FakePanasonicCamera camera;
  Series1(camera);
  camera.SetVideoStream(
      FakePanasonicCamera::NphPicture(FakePanasonicCamera::Jpeg(320, 240, 700)) +
      "--myboundary");
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "panasonic_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  CallbackRecorder rec;
  char address[] = "127.0.0.1", model[] = "BB-HCM735(MJPEG 320x240)";
  // No user: the factory login of panasonic_cam.ini.
  char empty[] = "";
  camera.RequireAuth(FakePanasonicCamera::Auth::kBasic, "admin", "96082");
  ASSERT_EQ(src->Connect(rec.Context(), address, 0, camera.Port(), empty, empty, 1, CODEC_UNKNOWN, model),
            S_OK);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 20000));
  EXPECT_EQ(rec.Frames()[0].width, 320);
  IQVNetDevStreamProfile* profile = nullptr;
  EXPECT_EQ(src->QueryInterface(IID_IQVNetDevStreamProfile, reinterpret_cast<void**>(&profile)), S_OK);
  IQVNetDevAudioOut* audio = nullptr;
  EXPECT_EQ(src->QueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&audio)), S_OK);
  src->Disconnect();
  rec.MarkStopped();
  profile->Release();
  audio->Release();
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
