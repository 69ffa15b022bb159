// CPanasonicDevice against the scripted fake camera: the stream mode choice, the MJPEG and audio
// multipart streams through the base's threads, 401 and oversized parts, the keep-alive on a test
// clock, the stop requests, PTZ, profiles by picture ratio, the lookup search and talk-back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_panasonic_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/trickle_check.h"
#include "panasonic_device.h"
#include "platform/warning_sink.h"
#include "pslookup/pslookup.h"

namespace {

using netdev_test::FakePanasonicCamera;

// Creates the host folder once before the first test and removes it after the last, so all the
// tests of this program share it.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// Registered during static initialization, before the tests run. Google Test takes ownership of
// the object and deletes it, so nothing here may.
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// One device with its callback recorder. The destructor body deletes the device before the members
// go, so its threads never call into a recorder that is already destroyed.
struct Device {
  Device() {
    dev = new CPanasonicDevice;
    // The test's own reference. It keeps the count above zero when a test releases an interface it
    // queried, so the object is not freed before the destructor's delete.
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(host::BinFolder() + "panasonic_cam_v3.ini", "none.inc");
    // Drops the 10 s search wait, so a search returns as soon as the lookup has reported.
    dev->SetSearchWait([](uint32_t) {});
    dev->SetLookupLibraryPath(host::BinFolder() + "pslookup.so");
  }
  ~Device() { delete dev; }
  // The driver's interface takes writable char pointers, hence the local string copies, which live
  // only for this call. The camera id counts from 0.
  HRESULT Connect(FakePanasonicCamera& camera, const std::string& model, int cameraId = 0) {
    std::string ip = "127.0.0.1", user = "admin", password = "12345", m = model;
    return dev->Connect(rec.Context(), ip.data(), cameraId, camera.Port(), user.data(), password.data(), 1,
                        CODEC_MJPEG, m.data());
  }
  HRESULT Start() { return dev->StartRecieve(host::CallbackRecorder::OnData, host::CallbackRecorder::OnStatus); }
  CPanasonicDevice* dev;
  host::CallbackRecorder rec;
};

// The model picks the stream mode: the tests use this one for RTSP, and the next one for the
// driver's own HTTP stream threads.
const char kRtspModel[] = "WV-SC385(MJPEG 640x480)";
const char kHttpModel[] = "BB-HCM580(MJPEG 640x480)";

TEST(PanasonicMode, MjpegWithoutMethodStreamsRtspWithTheRatioSuffix) {
  FakePanasonicCamera camera;
  Device d;
  // The result is not checked, because the values tested below do not depend on an RTSP stream
  // being opened.
  d.Connect(camera, kRtspModel);
  EXPECT_EQ(d.dev->StreamSelector(), "MJPEG 640x480_1");
  EXPECT_EQ(d.dev->m_bStreamByThreads, 0);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/getuid?FILE=2&vcodec=jpeg&Reply=info").size(), 1u);
  // The UID comes from the getuid reply, and the later requests to the camera carry it.
  EXPECT_EQ(d.dev->Values().uid, 4711);
  // RTSP mode: nothing is written to a connection the device does not stream on.
  d.dev->Disconnect();
  EXPECT_TRUE(camera.RequestsTo("/cgi-bin/jpeg").empty());
}

TEST(PanasonicMode, OtherMethodStreamsTheMultipartMjpegOverHttp) {
  FakePanasonicCamera camera;
  camera.SetVideoStream(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 5000)));
  Device d;
  ASSERT_EQ(d.Connect(camera, kHttpModel), S_OK);
  EXPECT_EQ(d.dev->m_bStreamByThreads, 1);
  // The type is a set of bits: 1 is the video thread alone, and with audio on it becomes 3.
  EXPECT_EQ(d.dev->m_dwStreamThreadType, 1u);
  // Frames come from this driver's own threads, never with the extended callback.
  EXPECT_EQ(d.dev->SetExtDataCallback(host::CallbackRecorder::OnExtData), E_FAIL);
  EXPECT_EQ(d.dev->Width(), 640);
  EXPECT_EQ(d.dev->Height(), 480);
  // The request text is ready once Connect has returned, before any stream connection is made. It
  // takes the resolution from the width and the UID from the camera's reply.
  EXPECT_EQ(d.dev->VideoRequest(),
            "GET /cgi-bin/jpeg?connect=start&resolution=640&UID=4711 HTTP/1.1\r\nUser-Agent: generichttp\r\n"
            "Host: 127.0.0.1\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n");
  ASSERT_EQ(d.Start(), S_OK);
  ASSERT_TRUE(d.rec.WaitForFrames(1, 10000));
  const host::FrameRecord f = d.rec.Frames()[0];
  EXPECT_EQ(f.codec, CODEC_MJPEG);
  EXPECT_EQ(f.kind, FRAME_I);
  // The length is that of the part's body alone, without boundary or part headers.
  EXPECT_EQ(f.length, 5000);
  EXPECT_EQ(f.rate, 30);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 480);
  d.dev->Disconnect();
  // Marked only after Disconnect has returned, because frames may still arrive until then.
  d.rec.MarkStopped();
  EXPECT_TRUE(d.rec.Misuse().empty());
}

TEST(PanasonicStream, AudioPartsAreG726Frames) {
  FakePanasonicCamera camera;
  camera.SetVideoStream(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 800)));
  camera.SetAudioStream(FakePanasonicCamera::Part("audio/g726", std::string(160, 'a')) +
                        FakePanasonicCamera::Part("audio/g726", std::string(160, 'b')));
  Device d;
  // Audio has to be on before Connect, which settles the stream threads and the audio request.
  d.dev->SetAudio(1);
  ASSERT_EQ(d.Connect(camera, kHttpModel), S_OK);
  EXPECT_EQ(d.dev->m_dwStreamThreadType, 3u);
  EXPECT_EQ(d.dev->AudioRequest(),
            "GET /cgi-bin/audio?connect=start&protocol=http&mode=in&UID=4711 HTTP/1.1\r\nUser-Agent: generichttp\r\n"
            "Host: 127.0.0.1\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n");
  const _tagAudioParams a = CopyAudioParams(*d.dev->GetAudioParams());
  EXPECT_EQ(a.codec, CODEC_AUDIO_G726);
  EXPECT_EQ(a.wfx.wFormatTag, 69);
  EXPECT_EQ(a.wfx.nChannels, 1);
  EXPECT_EQ(a.wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(a.wfx.wBitsPerSample, 2);   // 16 kbit/s
  // 8000 samples x 2 bits x 2 / 8 = 4000. The mu-law test gets its 16000 by the same sum with 8
  // bits.
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 4000u);
  EXPECT_EQ(a.wfx.nBlockAlign, 0);      // bits x 2 / 8, as the hosts' decoders expect it
  EXPECT_EQ(a.wfx.cbSize, 18);
  ASSERT_EQ(d.Start(), S_OK);
  ASSERT_TRUE(d.rec.WaitFor(
      [&] {
        // Video frames reach the same recorder, so the total would not show that audio came.
        int audio = 0;
        for (const auto& f : d.rec.Frames()) audio += f.kind == FRAME_AUDIO;
        return audio >= 2;
      },
      10000));
  for (const auto& f : d.rec.Frames())
    if (f.kind == FRAME_AUDIO) {
      EXPECT_EQ(f.codec, CODEC_AUDIO_G726);
      EXPECT_EQ(f.length, 160);
    }
  d.dev->Disconnect();
}

// A camera that trickles in the middle of its video and audio streams, one byte every 100 ms: the
// video reader ends with 85 within the part's time and both readers connect again and stream.
TEST(PanasonicStream, TrickleMidStreamEndsThePartAndReconnects) {
  FakePanasonicCamera camera;
  const std::string video = FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 5000));
  const std::string audio = FakePanasonicCamera::Part("audio/g726", std::string(160, 'a'));
  camera.SetVideoStream(video + video);
  camera.SetAudioStream(audio + audio);
  // The device connects to the proxy's port instead of the camera's, so the proxy can slow down a
  // running stream. That is why the Connect helper, which uses the camera's port, is not called
  // here.
  netdev_test::HostileProxy proxy(camera.Port());
  Device d;
  d.dev->SetAudio(1);
  std::string ip = "127.0.0.1", user = "admin", password = "12345", model = kHttpModel;
  ASSERT_EQ(d.dev->Connect(d.rec.Context(), ip.data(), 0, proxy.Port(), user.data(), password.data(), 1, CODEC_MJPEG,
                           model.data()),
            S_OK);
  auto audioFrames = [&] {
    size_t n = 0;
    for (const auto& f : d.rec.Frames()) n += f.kind == FRAME_AUDIO;
    return n;
  };
  ASSERT_EQ(d.Start(), S_OK);
  // The frame count covers both kinds, so the video frames are what remains after taking off the
  // audio. Both streams must be running before the trickle starts.
  ASSERT_TRUE(d.rec.WaitFor([&] { return d.rec.FrameCount() - audioFrames() >= 2 && audioFrames() >= 2; }, 20000));
  // Taken before the trickle, so that only frames beyond it count as proof of a new audio stream.
  const size_t audioBefore = audioFrames();
  // At one byte every 100 ms some 70 bytes arrive in the 7 s a part may take, far short of a 5000
  // byte picture. A limit on each single read would never run out here, since every read gets its
  // byte in time. The lambda supplies new parts for both streams.
  EXPECT_TRUE(netdev_test::EndsAndStreamsAgainWhenTrickled(proxy, d.rec, {NETDEV_STATUS_NO_DATA}, [&] {
    camera.PushVideo(video);
    camera.PushAudio(audio);
  }));
  // The audio reader has its own connection: it gives the trickle up too and takes a new stream.
  EXPECT_TRUE(d.rec.WaitFor([&] { return audioFrames() >= audioBefore + 2; }, netdev_test::kStreamAgainBoundMs));
  d.dev->Disconnect();
  d.rec.MarkStopped();
  EXPECT_TRUE(d.rec.Misuse().empty());
}

TEST(PanasonicStream, MuLawCameraSaysSoInItsFrames) {
  FakePanasonicCamera camera;
  // This setting reply makes AfterConnect choose mu-law where the other audio test gets G.726.
  camera.SetAudioSettingReply("iEncode=\"1\"\r\n");
  camera.SetAudioStream(FakePanasonicCamera::Part("audio/basic", std::string(320, 'm')));
  Device d;
  d.dev->SetAudio(1);
  ASSERT_EQ(d.Connect(camera, kHttpModel), S_OK);
  const _tagAudioParams a = CopyAudioParams(*d.dev->GetAudioParams());
  EXPECT_EQ(a.codec, CODEC_AUDIO_G711U_ALT);
  EXPECT_EQ(a.wfx.wFormatTag, 7);
  EXPECT_EQ(a.wfx.wBitsPerSample, 8);
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 16000u);
  // 8 bits x 2 / 8 = 2, the sum that rounds down to 0 for the 2 bit G.726 samples.
  EXPECT_EQ(a.wfx.nBlockAlign, 2);
  ASSERT_EQ(d.Start(), S_OK);
  ASSERT_TRUE(d.rec.WaitFor([&] { return !d.rec.Frames().empty(); }, 10000));
  // No video parts are scripted, so the first frame is an audio one.
  EXPECT_EQ(d.rec.Frames()[0].codec, CODEC_AUDIO_G711U_ALT);
  d.dev->Disconnect();
}

TEST(PanasonicStream, StatusTable) {
  struct Case {
    const char* name;
    int status;          // of the stream request
    std::string stream;  // after the reply head
    int code;
  };
  // A 401 has its own status, and every other failure ends as no data. The oversized length does
  // not fit 32 bits, where it would wrap to 1215752191, and -1 read as unsigned would be huge, so
  // both must be refused before a body is awaited or stored.
  const Case cases[] = {
      {"401", 401, "", NETDEV_STATUS_UNAUTHORIZED},
      {"404", 404, "", NETDEV_STATUS_NO_DATA},
      {"oversized part", 200, "\r\n--myboundary\r\nContent-type: image/jpeg\r\nContent-length: 99999999999\r\n\r\n",
       NETDEV_STATUS_NO_DATA},
      {"negative length", 200, "\r\n--myboundary\r\nContent-type: image/jpeg\r\nContent-length: -1\r\n\r\n",
       NETDEV_STATUS_NO_DATA},
      {"no boundary", 200, std::string(300, 'x'), NETDEV_STATUS_NO_DATA},
  };
  for (const Case& c : cases) {
    FakePanasonicCamera camera;
    if (c.status != 200) camera.SetStatus("/cgi-bin/jpeg", c.status);
    camera.SetVideoStream(c.stream);
    Device d;
    // Connect succeeds in every case, because the failing request is the stream's own, sent only
    // after Start.
    ASSERT_EQ(d.Connect(camera, kHttpModel), S_OK) << c.name;
    ASSERT_EQ(d.Start(), S_OK);
    EXPECT_TRUE(d.rec.WaitForStatus(c.code, 10000)) << c.name;
    // A refused part must not reach the host, not even in pieces.
    EXPECT_EQ(d.rec.FrameCount(), 0u) << c.name;
    d.dev->Disconnect();
  }
}

TEST(PanasonicStream, KeepAliveAfter15SecondsOnTheStreamClock) {
  FakePanasonicCamera camera;
  camera.SetVideoStream(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 600)));
  Device d;
  // Atomic because the stream thread reads it while the test moves it on.
  std::atomic<uint32_t> now{1000};
  d.dev->SetKeepAliveClock([&] { return now.load(); });
  ASSERT_EQ(d.Connect(camera, kHttpModel), S_OK);
  ASSERT_EQ(d.Start(), S_OK);
  // The stream must be running at time 1000 before the clock moves, or the 15 s would be counted
  // from a later start.
  ASSERT_TRUE(d.rec.WaitForFrames(1, 10000));
  // The clock now reads 15999, one millisecond short of the interval.
  now += 14999;
  // The reader waits for data from the camera, so a new part is what makes it go round again and
  // see the new time.
  camera.PushVideo(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 600)));
  ASSERT_TRUE(d.rec.WaitForFrames(2, 10000));
  EXPECT_TRUE(camera.RequestsTo("/cgi-bin/keep_alive").empty());
  // Exactly 15000 ms have now passed since the start, and that is already enough: the limit itself
  // counts as due.
  now += 1;
  camera.PushVideo(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 600)));
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=4711", 1, 10000));
  d.dev->Disconnect();
}

TEST(PanasonicStream, DisconnectSendsTheStopRequestsOnTheVideoConnection) {
  FakePanasonicCamera camera;
  camera.SetVideoStream(FakePanasonicCamera::Part("image/jpeg", FakePanasonicCamera::Jpeg(640, 480, 600)));
  Device d;
  ASSERT_EQ(d.Connect(camera, kHttpModel), S_OK);
  ASSERT_EQ(d.Start(), S_OK);
  ASSERT_TRUE(d.rec.WaitForFrames(1, 10000));
  d.dev->Disconnect();
  // This is the last of the stop requests, so once it has arrived the one before it has been
  // recorded too.
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/man_session", 1, 5000));
  const auto start = camera.RequestsTo("/cgi-bin/jpeg?connect=start");
  const auto stop = camera.RequestsTo("/cgi-bin/jpeg?connect=stop");
  const auto release = camera.RequestsTo("/cgi-bin/man_session");
  ASSERT_EQ(start.size(), 1u);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].target, "/cgi-bin/jpeg?connect=stop&resolution=640&UID=4711");
  EXPECT_EQ(release[0].target, "/cgi-bin/man_session&command=release&UID=4711");
  // The camera numbers its connections, so equal numbers show that both requests went out on the
  // video socket itself and not on a new connection.
  EXPECT_EQ(stop[0].connection, start[0].connection);
  EXPECT_EQ(release[0].connection, start[0].connection);
  // Once the connection is gone nothing more is written.
  d.dev->Disconnect();
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/jpeg?connect=stop").size(), 1u);
}

// Only builds paths, so neither a camera nor a Connect is needed.
TEST(PanasonicPtz, FixedRecordAndPaths) {
  Device d;
  _tagPTZINFO info{};
  EXPECT_EQ(d.dev->GetPTZCapabilities(&info), S_OK);
  EXPECT_EQ(info.presetCount, 256);
  EXPECT_EQ(info.panSpeedMax, 256);
  std::string path;
  int method = 0;
  ASSERT_EQ(d.dev->BuildPTZCommand(7, 0, &path, 4, &method), 1);
  // The host counts presets from 0 and the camera from 1, so preset 4 becomes 5.
  EXPECT_EQ(path, "cgi-bin/camposiset?presetset=5");
  EXPECT_EQ(method, 1);
  ASSERT_EQ(d.dev->BuildPTZCommand(1, 0, &path, 0, &method), 1);
  // Panning left is a negative rpan. With no speed set the size is 128, and the axis that does not
  // move is sent as 0.
  EXPECT_EQ(path, "cgi-bin/directctrl?rpan=-128&rtilt=0");
  // An answer of 0 means that there is no command for this code.
  EXPECT_EQ(d.dev->BuildPTZCommand(14, 0, &path, 0, &method), 0);
}

TEST(PanasonicPtz, TheHostsCallsBecomeTheCamerasRequests) {
  FakePanasonicCamera camera;
  Device d;
  std::string ip = "127.0.0.1", user = "admin", password = "12345";
  _tagPTZINFO info{};
  // PTZ control is set up by its own call, without a Connect of the stream.
  ASSERT_EQ(d.dev->InitPTZCtrl(0, ip.data(), camera.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(info.presetCount, 256);
  d.dev->SetPreset(4);
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/camposiset?presetset=5", 1, 5000));
  d.dev->PanLeft(true);
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/directctrl?rpan=-128&rtilt=0", 1, 5000));
  // The move is ended by the worker once it is not renewed.
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/directctrl?rpan=0&rtilt=0", 1, 5000));
  // The set speed replaces the default 128, and to the right the sign is positive, hence rpan=40.
  d.dev->SetPanSpeed(40);
  d.dev->PanRight(true);
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/directctrl?rpan=40&rtilt=0", 1, 5000));
  d.dev->DeinitPTZCtrl();
}

TEST(PanasonicProfiles, RatioOfTheCameraFiltersTheProfiles) {
  FakePanasonicCamera camera;
  // The camera reports a 16:9 picture, so profiles of other ratios must drop out of the list.
  camera.SetInfoReply("ratio=16_9\r\n800_600=0\r\n");
  Device d;
  std::string ip = "127.0.0.1", user = "admin", password = "12345", model = "WV-SC385(H.264 1920x1080)";
  ASSERT_EQ(d.dev->InitProfileCtrl(0, ip.data(), camera.Port(), user.data(), password.data(), model.data()), S_OK);
  // Asks the camera for its ratio itself, as no Connect came before it. The check at the end holds
  // it to one getinfo request.
  ASSERT_EQ(d.dev->LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(d.dev->GetCountOfProfiles(&count), S_OK);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[128] = {};
    ASSERT_EQ(d.dev->GetProfileName(i, name, sizeof(name)), S_OK);
    names.push_back(name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "H.264 1920x1080"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "H.264 1280x720"), names.end());
  // 640 / 480 is 1.33 and 1280 / 720 is 1.78, so the first has to be missing while the second is
  // listed. The ratio suffix is internal and must not show in a name the host sees.
  for (const auto& n : names) {
    EXPECT_EQ(n.find("_1"), std::string::npos) << n;
    EXPECT_NE(n, "H.264 640x480") << "a 4:3 profile on a 16:9 camera";
  }
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/getinfo?FILE=1").size(), 1u);
}

// Gives each test a config file for the lookup library, whose path it passes in an environment
// variable. The process id in the name keeps test programs that run at the same time apart.
class PanasonicSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    config = ::testing::TempDir() + "pana_lookup_" + std::to_string(::getpid()) + ".txt";
    ::setenv(kPSLookupConfigEnv, config.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(kPSLookupConfigEnv);
    std::remove(config.c_str());
  }
  std::string config;
};

TEST_F(PanasonicSearch, ListsWhatTheLookupFinds) {
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the search reads it.
  std::ofstream(config) << "127.0.0.1 8080 X\n127.0.0.2 80 WV-SC385\n";
  Device d;
  uint32_t waited = 0;
  // Records the wait that was asked for without spending it.
  d.dev->SetSearchWait([&](uint32_t ms) { waited = ms; });
  int count = 0;
  ASSERT_EQ(d.dev->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(waited, 10000u);
  ASSERT_EQ(count, 2);
  char model[128] = {}, address[64] = {};
  int port = 0;
  // A model the description file does not name is listed, and said to be unsupported.
  EXPECT_EQ(d.dev->GetIPCamModelFromSearch(0, model, address, &port), S_FALSE);
  // The brand is put in front of the model the camera reported.
  EXPECT_STREQ(model, "Panasonic - X");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(d.dev->GetIPCamModelFromSearch(1, model, address, &port), S_OK);
  EXPECT_STREQ(model, "Panasonic - WV-SC385");
}

TEST_F(PanasonicSearch, NoObjectOrNoLibraryFindsNothing) {
  std::ofstream(config) << "no-object\n127.0.0.1 80 X\n";
  Device d;
  // Starts at -1 so that the 0 below must have been written by the search. Finding nothing is a
  // success, not an error.
  int count = -1;
  ASSERT_EQ(d.dev->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
  Device other;
  other.dev->SetLookupLibraryPath(host::BinFolder() + "missing_pslookup.so");
  ASSERT_EQ(other.dev->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
  // A bare file name would go through the library search path: refused.
  other.dev->SetLookupLibraryPath("pslookup.so");
  ASSERT_EQ(other.dev->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
}

// ---- talk-back through the device ----

TEST(PanasonicTalkBack, OnSendOffThroughTheInterface) {
  FakePanasonicCamera camera;
  Device d;
  d.Connect(camera, kRtspModel);  // RTSP mode: the clients are not loaded here, only the values count
  IQVNetDevAudioOut* out = nullptr;
  // The query adds a reference, which the Release at the end of the test gives back.
  ASSERT_EQ(d.dev->NonDelegatingQueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&out)), S_OK);
  ASSERT_EQ(out->EnableAudioOut(TRUE), S_OK);
  std::vector<char> pcm(10240, 0);
  // Data short of a full buffer is accepted but not posted yet. With the next 6000 bytes there are
  // 11000, so one buffer of 10240 goes out and 760 bytes wait.
  EXPECT_EQ(out->SendAudioOut(5000, pcm.data()), S_OK);
  EXPECT_TRUE(camera.RequestsTo("/cgi-bin/audio_out").empty());
  EXPECT_EQ(out->SendAudioOut(6000, pcm.data()), S_OK);
  ASSERT_EQ(camera.RequestsTo("/cgi-bin/audio_out").size(), 1u);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/audio_out")[0].Header("Content-Length"), "2561");
  EXPECT_EQ(out->EnableAudioOut(FALSE), S_OK);
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/audio?connect=stop&protocol=http&mode=out&UID=4711").size(), 1u);
  // With talk-back off there is no sender, so the data is refused even though it would fill a
  // buffer.
  EXPECT_EQ(out->SendAudioOut(10240, pcm.data()), E_FAIL);
  out->Release();
}

TEST(PanasonicTalkBack, RefusedPostSwitchesTalkBackOff) {
  FakePanasonicCamera camera;
  camera.SetStatus("/cgi-bin/audio_out", 401);
  Device d;
  d.Connect(camera, kRtspModel);
  ASSERT_EQ(d.dev->EnableAudioOut(TRUE), S_OK);
  std::vector<char> pcm(10240, 0);
  // The send fails and the device also switches talk-back off by itself, which sends the one stop
  // request and destroys the sender. The second send below then fails for want of a sender.
  EXPECT_EQ(d.dev->SendAudioOut(10240, pcm.data()), E_FAIL);
  EXPECT_FALSE(d.dev->HasAudioOutSender());
  EXPECT_EQ(camera.RequestsTo("/cgi-bin/audio?connect=stop").size(), 1u);
  EXPECT_EQ(d.dev->SendAudioOut(10240, pcm.data()), E_FAIL);
}

TEST(PanasonicTalkBack, OtherSettingsShowTheWarningForTheChannel) {
  FakePanasonicCamera camera;
  // 16 kbit/s instead of the one supported rate, 32, so the sender's Open refuses the camera.
  camera.SetInfoReply("aBitrate=16\r\naOutInterval=640\r\n");
  Device d;
  // Camera id 2 is the channel the warning calls 3, because the text counts from 1.
  d.Connect(camera, kRtspModel, 2);
  EXPECT_EQ(d.dev->EnableAudioOut(TRUE), E_FAIL);
  EXPECT_FALSE(d.dev->HasAudioOutSender());
  bool shown = false;
  for (const auto& w : platform::WarningSink::Instance().Current())
    shown |= w.text == "The audio output setting used in channel 3 is not supported , please change it to another.";
  EXPECT_TRUE(shown);
  EXPECT_TRUE(camera.RequestsTo("/cgi-bin/audio_out").empty());
}

// The host's audio thread sends while another thread switches talk-back off and on again: the
// sender in use is never the one being freed (the sanitizers would see it).
TEST(PanasonicTalkBack, SendingWhileSwitchingOffNeverTouchesAFreedSender) {
  FakePanasonicCamera camera;
  Device d;
  d.Connect(camera, kRtspModel);
  ASSERT_EQ(d.dev->EnableAudioOut(TRUE), S_OK);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // Three sends of 4000 bytes pass the 10240 mark, so some sends only fill the buffer and others
    // post. Their results are not checked, since a send fails rightly while talk-back is off.
    std::vector<char> pcm(4000, 0);
    for (int i = 0; i < 60; ++i) d.dev->SendAudioOut(static_cast<LONG>(pcm.size()), pcm.data());
    done = true;
  });
  // Stops early once the sending thread is through, as there is nothing left to race with.
  for (int i = 0; i < 6 && !done; ++i) {
    d.dev->EnableAudioOut(FALSE);
    d.dev->EnableAudioOut(TRUE);
  }
  sender.join();
  EXPECT_EQ(d.dev->EnableAudioOut(FALSE), S_OK);
  EXPECT_FALSE(d.dev->HasAudioOutSender());
}

// A camera that takes the talk-back's getinfo and never answers: release cuts the exchange short
// instead of letting it run out its 10 s (the sender's own exchange is cut the same way, see
// TalkBackRelease in the sender's tests).
TEST(PanasonicTalkBack, ReleaseEndsATalkBackExchangeInFlight) {
  FakePanasonicCamera camera;
  Device d;
  d.Connect(camera, kRtspModel);
  // Set after Connect, so that only the talk-back's own exchange goes unanswered.
  camera.SetStatus("/cgi-bin/getinfo", FakePanasonicCamera::kNoAnswer);
  std::atomic<bool> done{false};
  // Not atomic: the thread writes it and the test reads it only after the join.
  HRESULT hr = S_OK;
  std::thread talk([&] {
    hr = d.dev->EnableAudioOut(TRUE);
    done = true;
  });
  ASSERT_TRUE(camera.WaitForRequest("/cgi-bin/getinfo", 1, 5000));
  d.dev->RequestObjectStop();
  // 8 s is less than the 10 s the exchange may take by itself, so an end within it comes from the
  // release and not from the timeout.
  const bool ended = d.rec.WaitFor([&] { return done.load(); }, 8000);
  // Comes after the result has been noted, so it cannot pass for the release. It lets the thread
  // finish in any case, so the join returns.
  camera.DropAll();
  talk.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(hr, E_FAIL);
}

TEST(PanasonicTalkBack, FormatIs16BitPcm) {
  Device d;
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(d.dev->GetAudioOutFormat(&mt), S_OK);
  ASSERT_NE(mt, nullptr);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(mt->bTemporalCompression, 0);
  // 18 bytes are a bare WAVEFORMATEX with nothing after it, which agrees with the cbSize of 0
  // below.
  ASSERT_EQ(mt->cbFormat, 18u);
  const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(w->wFormatTag, 1);
  EXPECT_EQ(w->nChannels, 1);
  EXPECT_EQ(w->nSamplesPerSec, 8000u);
  // 8000 samples of 2 bytes each on one channel, the PCM that SendAudioOut takes.
  EXPECT_EQ(w->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(w->nBlockAlign, 2);
  EXPECT_EQ(w->wBitsPerSample, 16);
  EXPECT_EQ(w->cbSize, 0);
  EXPECT_EQ(d.dev->EnableAudioOut(FALSE), S_OK);  // nothing to switch off
}

}  // namespace
