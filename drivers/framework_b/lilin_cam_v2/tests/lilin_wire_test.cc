// lilin_cam_v2 against a fake LILIN camera: the PTZ pages and their stops, the inputs and the
// relay and their polling, identification of cameras that name themselves by number, talk-back
// to a scripted TCP server, and the interfaces answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_lilin_camera.h"
#include "framework_a/cgi_request.h"
#include "netdev_test/scoped_wait.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "lilin_device.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/ini_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using Device = generic_test::DeviceOnFixture<CLilinDevice>;

// The tests run on the lilin_cam_v2.ini of the host's binary folder and not on a copy written
// here, so a change to its keys shows in the URLs and request counts expected below.
std::string ShippedIni() { return host::BinFolder() + "lilin_cam_v2.ini"; }

// ---- PTZ ----

struct LilinPtz : ::testing::Test {
  // The worker takes its time from now, so a test moves the clock itself and need not sleep.
  // Whatever the initialization asked of the camera is cleared at the end, and each test starts
  // from an empty record.
  void SetUp() override {
    dev.dev->SetPtzClock([this] { return now.load(); });
    std::string ip = "127.0.0.1", user = "admin", password = "pass";
    ASSERT_EQ(dev.dev->InitPTZCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
    cam.Http().Clear();
  }
  void TearDown() override { dev.dev->DeinitPTZCtrl(); }
  // Waits up to ten seconds for the worker to finish its commands. Running out of time is not
  // reported here; it shows in the comparison that follows.
  void WaitIdle() {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!dev.dev->PtzWorker().Idle() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Leaves out the identification page, whose requests belong to no PTZ call, so that the lists
  // compare the PTZ requests alone, in the order they were sent.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const std::string& t : cam.Targets())
      if (t.rfind("/getsysinfo", 0) != 0) out.push_back(t);
    return out;
  }
  // Members are destroyed in reverse order, so dev goes before the camera it talks to and before
  // the host's folder.
  host::HostFolder folder;
  fakes::FakeLilinCamera cam;
  Device dev{ShippedIni()};
  _tagPTZINFO info{};
  std::atomic<uint32_t> now{1000};
};

TEST_F(LilinPtz, CapabilitiesAreTheFixedRecord) {
  // Flags 0 to 9 are set. All sixteen bytes are compared, so the other six must be zero.
  const BYTE want[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, want, 16), 0);
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 7);
  EXPECT_EQ(info.panSpeedDefault, 4);
  EXPECT_EQ(info.tiltSpeedMin, 1);
  EXPECT_EQ(info.tiltSpeedMax, 7);
  EXPECT_EQ(info.tiltSpeedDefault, 4);
  EXPECT_EQ(info.presetCount, 128);
  // InitPTZCtrl gives the worker the default speed, 4. Without that call it stands at 1, as the
  // table test below relies on.
  EXPECT_EQ(dev.dev->PtzWorker().Values().panSpeed, 4);
}

// A speed is kept until a move uses it: 6 goes out as rpan=-6, left being negative, and 99 is
// brought down to 7 and goes out as rtilt=7. The pan's stop follows when the clock has moved on;
// the tilt gets none, because the clock then stands still.
TEST_F(LilinPtz, PanSpeedClampedThenPanLeftAndItsStop) {
  dev.dev->SetPanSpeed(6);
  dev.dev->PanLeft(true);
  ASSERT_TRUE(cam.WaitForTarget("/control?camid=1&rpan=", 1, 10000));
  WaitIdle();
  // The clock moves only after the pan command is done. The step of 351 makes the stop due without
  // a real wait.
  now += 351;
  ASSERT_TRUE(cam.WaitForTarget("/control?stop=1", 1, 10000));
  WaitIdle();
  // The speed is no request of its own; above the range it is the maximum.
  dev.dev->SetTiltSpeed(99);
  dev.dev->TiltUp(true);
  ASSERT_TRUE(cam.WaitForTarget("/control?camid=1&rtilt=", 1, 10000));
  WaitIdle();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"/control?camid=1&rpan=-6", "/control?stop=1", "/control?camid=1&rtilt=7"}));
}

// The host counts presets from 0 and the camera from 1: SetPreset(2) becomes set_preset=3, and the
// name takes the same number padded to two digits, rqpreset03. Waiting for the goto request is
// enough, as the worker sends in the order of the calls.
TEST_F(LilinPtz, PresetsGoOneAboveTheHostsNumber) {
  dev.dev->SetPreset(2);
  dev.dev->GotoPreset(0);
  ASSERT_TRUE(cam.WaitForTarget("/ptzpreset?camid=1&goto_preset=", 1, 10000));
  WaitIdle();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"/ptzpreset?camid=1&set_preset=3&set_presetname=rqpreset03",
                                               "/ptzpreset?camid=1&goto_preset=1"}));
}

// Calls the builder directly, without InitPTZCtrl or a camera, so the text is checked before
// anything would be sent. The built paths have no leading slash; the targets the camera records
// do.
TEST(LilinPtzTable, BuildPTZCommand) {
  host::HostFolder folder;
  Device dev(ShippedIni());
  // The worker's speeds before any set-up: 1 and 1, presets from 1.
  struct Case {
    unsigned action;
    int stop;
    // The action's parameter: the host's preset number, or 1 and 0 for automatic on and off. Moves
    // pass 0 and still go at speed 1, which shows that they take the worker's speed and not this
    // value.
    int value;
    const char* path;  // nullptr: no request
  } cases[] = {
      {generic::PTZ_ACTION_PAN_LEFT, 0, 0, "control?camid=1&rpan=-1"},
      {generic::PTZ_ACTION_PAN_RIGHT, 0, 0, "control?camid=1&rpan=1"},
      {generic::PTZ_ACTION_TILT_UP, 0, 0, "control?camid=1&rtilt=1"},
      {generic::PTZ_ACTION_TILT_DOWN, 0, 0, "control?camid=1&rtilt=-1"},
      {generic::PTZ_ACTION_ZOOM_IN, 0, 0, "control?camid=1&rzoom=-1"},
      {generic::PTZ_ACTION_ZOOM_OUT, 0, 0, "control?camid=1&rzoom=1"},
      {generic::PTZ_ACTION_SET_PRESET, 0, 11, "ptzpreset?camid=1&set_preset=12&set_presetname=rqpreset12"},
      {generic::PTZ_ACTION_GOTO_PRESET, 0, 4, "ptzpreset?camid=1&goto_preset=5"},
      {generic::PTZ_ACTION_FOCUS_NEAR, 0, 0, "camera?camid=1&focus=-1"},
      {generic::PTZ_ACTION_FOCUS_FAR, 0, 0, "camera?camid=1&focus=1"},
      {generic::PTZ_ACTION_FOCUS_AUTO, 0, 1, "camera?camid=1&autofocus=1"},
      {generic::PTZ_ACTION_FOCUS_AUTO, 0, 0, "camera?camid=1&autofocus=0"},
      {generic::PTZ_ACTION_IRIS_OPEN, 0, 0, "camera?camid=1&iris=1"},
      {generic::PTZ_ACTION_IRIS_CLOSE, 0, 0, "camera?camid=1&iris=-1"},
      {generic::PTZ_ACTION_IRIS_AUTO, 0, 1, "camera?camid=1&autoiris=1"},
      {generic::PTZ_ACTION_PAN_LEFT, 1, -1, "control?stop=1"},
      {generic::PTZ_ACTION_TILT_DOWN, 1, -1, "control?stop=1"},
      {generic::PTZ_ACTION_ZOOM_IN, 1, -1, "control?zoom_stop=1"},
      {generic::PTZ_ACTION_ZOOM_OUT, 1, -1, "control?zoom_stop=1"},
      {generic::PTZ_ACTION_FOCUS_FAR, 1, -1, "control?stop=1"},
      {generic::PTZ_ACTION_IRIS_CLOSE, 1, -1, "control?stop=1"},
      {generic::PTZ_ACTION_SET_PRESET, 1, -1, nullptr},
      {generic::PTZ_ACTION_GOTO_PRESET, 1, -1, nullptr},
      {generic::PTZ_ACTION_FOCUS_AUTO, 1, -1, nullptr},
      {generic::PTZ_ACTION_IRIS_AUTO, 1, -1, nullptr},
      {generic::PTZ_ACTION_AUTOPAN_START, 0, 0, nullptr},
      {generic::PTZ_ACTION_AUTOPAN_STOP, 0, 0, nullptr},
      {generic::PTZ_ACTION_RESET, 0, 0, nullptr},
      {18, 0, 0, nullptr},
      {21, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    // Starts at 1 and must still be 1 after the call, also where no request is built.
    int method = 1;
    const int built = dev.dev->BuildPTZCommand(static_cast<int>(c.action), c.stop, &out, c.value, &method);
    EXPECT_EQ(method, 1) << c.action;
    EXPECT_EQ(built, c.path ? 1 : 0) << c.action << " stop " << c.stop;
    if (c.path) {
      EXPECT_EQ(out, c.path) << c.action;
    }
  }
  // The speed actions send nothing; their value becomes the current speed.
  std::string out;
  // These calls also pass a null method, which this path has to accept. The values 5 and 3 replace
  // the initial speeds of 1.
  EXPECT_EQ(dev.dev->BuildPTZCommand(generic::PTZ_ACTION_PAN_SPEED, 0, &out, 5, nullptr), 0);
  EXPECT_EQ(dev.dev->BuildPTZCommand(generic::PTZ_ACTION_TILT_SPEED, 0, &out, 3, nullptr), 0);
  EXPECT_EQ(dev.dev->PtzWorker().Values().panSpeed, 5);
  EXPECT_EQ(dev.dev->PtzWorker().Values().tiltSpeed, 3);
  EXPECT_TRUE(out.empty());
}

// ---- digital I/O ----

TEST(LilinDio, InputsRelayAndTheirFailures) {
  host::HostFolder folder;
  fakes::FakeLilinCamera cam;
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "pass";
  // A null address is refused, while the null model is no obstacle, as the next call shows.
  EXPECT_EQ(dev.dev->InitDioCtrl(nullptr, cam.Port(), user.data(), password.data(), nullptr), E_FAIL);
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0;
  ASSERT_EQ(dev.dev->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 1);
  // Set after the count was read, so the new state can only come from another request for the
  // page. Index 1 is the page's input2.
  cam.SetInput(1, 1);
  int state = -1;
  ASSERT_EQ(dev.dev->GetDiStatus(1, &state), S_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(dev.dev->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0);
  // An input the page does not name.
  EXPECT_EQ(dev.dev->GetDiStatus(2, &state), E_FAIL);
  EXPECT_EQ(dev.dev->GetDoStatus(0, &state), E_NOTIMPL);
  // The port is not read: the camera has one relay.
  ASSERT_EQ(dev.dev->SetDoStatus(3, 1), S_OK);
  EXPECT_EQ(cam.Relay(), 1);
  // One page read for the count and one for each of the three GetDiStatus calls, the failed one
  // included, then the relay. Nothing is kept between calls, and neither InitDioCtrl nor
  // GetDoStatus adds a request.
  EXPECT_EQ(cam.Targets(), (std::vector<std::string>{"/io?input=check", "/io?input=check", "/io?input=check",
                                                     "/io?input=check", "/setio?relay1=1"}));
  EXPECT_EQ(dev.dev->GetAlarmMode(), 0u);
  EXPECT_EQ(dev.dev->SetAlarmInterval(5), E_FAIL);
  // A refused page: one input still, and no state.
  cam.RefuseIoPage();
  ASSERT_EQ(dev.dev->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  // The -1 has to survive the call: a failed read leaves the caller's variable as it was.
  state = -1;
  EXPECT_EQ(dev.dev->GetDiStatus(0, &state), E_FAIL);
  EXPECT_EQ(state, -1);
}

// A silent peer has to end like a refused page: the count falls back to 1 with S_OK, while the
// state read and the relay call report failure.
TEST(LilinDio, ACameraThatDoesNotAnswerHasOneInputAndOneOutput) {
  host::HostFolder folder;
  // Accepts and never answers: the reads run into their time-outs.
  netdev_test::ScriptedTcpServer silent([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "pass";
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), silent.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0;
  ASSERT_EQ(dev.dev->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  int state = -1;
  EXPECT_EQ(dev.dev->GetDiStatus(0, &state), E_FAIL);
  EXPECT_EQ(dev.dev->SetDoStatus(0, 1), E_FAIL);
  // Releases the handlers that still stand in WaitForDrop before the server is destroyed.
  silent.DropAll();
}

// Takes the whole path: StartRecieve starts the poller, which reads the I/O page and writes the
// states of channel 3 to the section Channel03 of the settings file, input index 0 as
// DigitalInput0.
TEST(LilinDio, ThePollerWritesOnlyTheInputs) {
  host::HostFolder folder;
  fakes::FakeLilinCamera cam;
  Device dev(ShippedIni());
  // The path is a static member, shared by the devices of the process, so it is pointed at this
  // test's folder before the poller starts.
  std::snprintf(CNetDevice::m_szAppPath, sizeof CNetDevice::m_szAppPath, "%s", folder.Path().c_str());
  // A short interval keeps the waits below short; it is set before StartRecieve starts the thread.
  dev.dev->DioPoller().SetIntervalMs(20);
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "pass", model = "IPR-1052(H.264)";
  ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 3, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                             model.data()),
            S_OK);
  ASSERT_EQ(dev.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // Gives "?" for an absent key, which no written number can equal.
  auto value = [&](const char* key) {
    return platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel03", key, "?");
  };
  // The poller writes the file from its own thread, so the value is read again every 10 ms until
  // it fits or ten seconds have gone.
  auto waitFor = [&](const char* key, const char* want) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (value(key) != want && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value(key) == want;
  };
  cam.SetInput(0, 1);
  EXPECT_TRUE(waitFor("DigitalInput0", "1"));
  EXPECT_TRUE(waitFor("DigitalInput1", "0"));
  // Back to 0, which shows that later changes are written too and not just the first reading.
  cam.SetInput(0, 0);
  EXPECT_TRUE(waitFor("DigitalInput0", "0"));
  // The input has been seen as 1 and then as 0, so at least two rounds have run; the key is
  // missing because the poller does not write it, not because the look came early.
  EXPECT_EQ(value("DigitalOutput0"), "?");
  dev.dev->Disconnect();
  EXPECT_FALSE(dev.dev->DioPoller().Running());
}

// The poller's first step asks the camera for its inputs with the device's own request; a camera
// that holds that page must not hold Disconnect for the request's whole wait.
TEST(LilinDio, DisconnectCutsThePortCountThePollerWaitsFor) {
  // A request wait no scheduler delay comes near, so only the cut ends the held page in time.
  netdev_test::ScopedWait wait(&generic::SetCgiReplyWaitForTesting, 60000);
  host::HostFolder folder;
  fakes::FakeLilinCamera cam;
  Device dev(ShippedIni());
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "pass", model = "IPR-1052(H.264)";
  ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 3, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                             model.data()),
            S_OK);
  // Held before StartRecieve, so that the poller's first reading already gets stuck.
  cam.HoldIoPage();
  ASSERT_EQ(dev.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The request has to be at the camera before Disconnect is called; otherwise the test could pass
  // without anything being cut.
  ASSERT_TRUE(cam.WaitForTarget("/io?input=check", 1, 10000));
  const auto start = Clock::now();
  dev.dev->Disconnect();
  // A Disconnect that waited the request out would take about 60 seconds, well beyond this limit.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(dev.dev->DioPoller().Running());
}

// ---- identification and streams ----

TEST(LilinIdentity, ANumberIsLookedUpAsTheModelName) {
  // In the first case modelName is "ignored", so a needless lookup would show in the model. The
  // camera's 00:0e:53:01:02:03 is expected in upper case with dashes.
  struct Case {
    const char* name;
    const char* type;
    const char* modelName;
    HRESULT want;
    const char* model;
    const char* mac;
    size_t requests;
  } cases[] = {
      {"a model name as such", "IPR-1052", "ignored", S_OK, "LILIN - IPR-1052", "00-0E-53-01-02-03", 3},
      // No section names the number: the class asks no MAC address; the name is asked instead.
      {"a number", "1052", "IPR-1052", S_OK, "LILIN - IPR-1052", "", 3},
  };
  for (const Case& c : cases) {
    host::HostFolder folder;
    fakes::LilinCameraConfig config;
    config.type = c.type;
    config.modelName = c.modelName;
    fakes::FakeLilinCamera cam(config);
    Device dev(ShippedIni());
    std::string ip = "127.0.0.1", user = "admin", password = "pass";
    char model[128] = {}, mac[128] = {};
    EXPECT_EQ(dev.dev->GetIPCamModel(ip.data(), cam.Port(), user.data(), password.data(), model, mac), c.want)
        << c.name;
    EXPECT_STREQ(model, c.model) << c.name;
    EXPECT_STREQ(mac, c.mac) << c.name;
    // The lookup of the name takes the place of the MAC address request, so both cases end at
    // three.
    EXPECT_EQ(cam.Targets().size(), c.requests) << c.name;
  }
}

TEST(LilinIdentity, AModelNameThatCannotBeReadLeavesTheModelEmpty) {
  host::HostFolder folder;
  fakes::LilinCameraConfig config;
  config.type = "1052";
  fakes::FakeLilinCamera cam(config);
  // A description file without the model-name key: the second read fails.
  const std::string ini = folder.Path() + "nomodelname.ini";
  {
    std::FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Where a line ends in two equal signs, the first parts key from value and the second is the
    // value: the delimiter sought on the page. Model Name asks for nosuchvalue, which is not among
    // the fake's brand, type, modelname and mac.
    std::fputs("[brand]\nname=LILIN\nmanufacturer_name=LILIN\nbrand_name.cgi.getproperty=getsysinfo\n"
               "brand_name.cgi.getproperty.name=brand\nbrand_name.cgi.getproperty.start_delimiter==\n"
               "model_name.cgi.getproperty=getsysinfo\nmodel_name.cgi.getproperty.name=type\n"
               "model_name.cgi.getproperty.start_delimiter==\nModel Name=nosuchvalue\n"
               "[model1]\nname=IPR\nrtsp.url=live\n",
               f);
    // Closed before the device is made, so that the whole text is in the file when it is read.
    std::fclose(f);
  }
  Device dev(ini);
  std::string ip = "127.0.0.1", user = "admin", password = "pass";
  char model[128] = {};
  EXPECT_EQ(dev.dev->GetIPCamModel(ip.data(), cam.Port(), user.data(), password.data(), model, nullptr), E_FAIL);
  // The failed call has still written the brand and the separator. A caller has to go by the
  // result, not by whether the buffer is empty.
  EXPECT_STREQ(model, "LILIN - ");
}

// The codec in the brackets of the model name decides the path, since CODEC_H264 is passed in each
// case. The port is the fixed 554 and not the camera's web port.
TEST(LilinStream, ANamedCodecTakesItsKeyAlone) {
  host::HostFolder folder;
  fakes::FakeLilinCamera cam;
  Device dev(ShippedIni());
  host::CallbackRecorder rec;
  struct Case {
    const char* model;
    const char* url;
  } cases[] = {
      {"IPR-1052(H.264)", "rtsp://127.0.0.1:554/rtsph264"},
      {"IPR-1052(MJPEG)", "rtsp://127.0.0.1:554/rtspjpeg"},
      // No MPEG-4 key: the path is empty, the slash is kept.
      {"IPR-1052(MPEG4)", "rtsp://127.0.0.1:554/"},
  };
  for (const Case& c : cases) {
    std::string ip = "127.0.0.1", user = "admin", password = "pass", model = c.model;
    dev.video.Opens();
    ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                               model.data()),
              S_OK);
    const auto opens = dev.video.Opens();
    ASSERT_FALSE(opens.empty());
    // The last entry is compared, being the open that this Connect caused.
    EXPECT_EQ(opens.back().url, c.url) << c.model;
    dev.dev->Disconnect();
  }
}

TEST(LilinInterfaces, AnsweredAndTheTalkBackFormat) {
  host::HostFolder folder;
  Device dev(ShippedIni());
  struct Case {
    IID iid;
    HRESULT want;
  } cases[] = {{IID_IQVNetDevAudioOut, S_OK}, {IID_IQVNetDevPTZCtrl, S_OK}, {IID_IQVNetDevDioCtrl, S_OK},
               {IID_IQVNetDevSrcCtrl, S_OK}};
  for (const Case& c : cases) {
    void* out = nullptr;
    // A successful query adds a reference, which is released at once so that the device's count is
    // unchanged for the next case.
    EXPECT_EQ(dev.dev->NonDelegatingQueryInterface(c.iid, &out), c.want);
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(dev.dev->GetAudioOutFormat(nullptr), E_POINTER);
  ASSERT_EQ(dev.dev->GetAudioOutFormat(&type), S_OK);
  EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type->subtype, MEDIASUBTYPE_PCM);
  // The size is asserted first, because the block is then read as a WAVEFORMATEX.
  ASSERT_EQ(type->cbFormat, sizeof(WAVEFORMATEX));
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  // Tag 1 is WAVE_FORMAT_PCM.
  EXPECT_EQ(wave->wFormatTag, 1);
  EXPECT_EQ(wave->nChannels, 1);
  EXPECT_EQ(wave->nSamplesPerSec, 8000u);
  EXPECT_EQ(wave->wBitsPerSample, 16);
}

// ---- talk-back ----

// Keeps what arrives on each connection until the peer closes it.
struct TalkServer {
  TalkServer()
      : server([this](netdev_test::TcpConnection& c) {
          // got grows with each receive, so every copy replaces the entry with the connection's
          // whole text so far. A negative result, when the peer has closed, ends the loop.
          std::string got;
          while (c.ReceiveSome(&got, 100) >= 0) {
            std::lock_guard<std::mutex> g(lock);
            // Makes room up to this connection's index, whichever connection reports first: index
            // 1 alone gives two entries, the first still empty.
            if (bytes.size() <= static_cast<size_t>(c.Index())) bytes.resize(static_cast<size_t>(c.Index()) + 1);
            bytes[static_cast<size_t>(c.Index())] = got;
          }
        }) {}
  // A connection that has delivered nothing yet gives an empty string, so a test may ask before it
  // exists.
  std::string Of(int index) {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<size_t>(index) < bytes.size() ? bytes[static_cast<size_t>(index)] : std::string();
  }
  // Returns once enough bytes are there. The size says nothing of their content, which the tests
  // compare afterwards.
  bool WaitFor(int index, size_t size) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Of(index).size() < size && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Of(index).size() >= size;
  }
  // The server stands last: its handlers use the lock and the bytes, so it has to start after them
  // and be destroyed before them.
  std::mutex lock;
  std::vector<std::string> bytes;
  netdev_test::ScriptedTcpServer server;
};

struct LilinTalkBack : ::testing::Test {
  // Talk-back needs the address, the web port and the encoded credentials. They are set directly,
  // so no Connect or identification comes first, and the credentials go into the head as they
  // stand.
  void SetUp() override {
    std::snprintf(dev.dev->GetIPAddr(), 64, "127.0.0.1");
    dev.dev->m_nHttpPort = talk.server.Port();
    std::snprintf(dev.dev->GetBase64Encode(), 256, "YWRtaW46cGFzcw==");
  }
  host::HostFolder folder;
  TalkServer talk;
  Device dev{ShippedIni()};
};

TEST_F(LilinTalkBack, TheHeadThenTheRawBytes) {
  const std::string head =
      "POST /sendaudio HTTP/1.1\r\nUser-Agent: KorvelVision\r\nHost: 127.0.0.1\r\nContent-Type: audio/basic\r\n"
      "Cache-Control: no-cache\r\nConnection: Keep-Alive\r\nAuthorization: Basic YWRtaW46cGFzcw==\r\n\r\n";
  ASSERT_EQ(dev.dev->EnableAudioOut(TRUE), S_OK);
  EXPECT_TRUE(dev.dev->TalkOpen());
  // The explicit length keeps the leading NUL, at which a plain literal would end. Four bytes, the
  // five of " talk" and the literal's own terminator make 10, so a sender that stopped at a NUL
  // would be caught.
  std::string first("\x00\xff\x7f\x80 talk", 10), second(3000, '\x55');
  ASSERT_EQ(dev.dev->SendAudioOut(static_cast<LONG>(first.size()), first.data()), S_OK);
  ASSERT_EQ(dev.dev->SendAudioOut(static_cast<LONG>(second.size()), second.data()), S_OK);
  // Both are turned down for their arguments and not treated as failed sends: the bytes compared
  // below and the final count of two connections show that they neither send nor reconnect.
  EXPECT_EQ(dev.dev->SendAudioOut(0, first.data()), E_INVALIDARG);
  EXPECT_EQ(dev.dev->SendAudioOut(4, nullptr), E_POINTER);
  ASSERT_TRUE(talk.WaitFor(0, head.size() + first.size() + second.size()));
  EXPECT_EQ(talk.Of(0), head + first + second);
  ASSERT_EQ(dev.dev->EnableAudioOut(FALSE), S_OK);
  EXPECT_FALSE(dev.dev->TalkOpen());
  // On again: a new connection with its own head.
  ASSERT_EQ(dev.dev->EnableAudioOut(TRUE), S_OK);
  ASSERT_TRUE(talk.WaitFor(1, head.size()));
  EXPECT_EQ(talk.Of(1), head);
  EXPECT_EQ(talk.server.ConnectionCount(), 2);
}

TEST_F(LilinTalkBack, ARefusedConnectionFailsAndLeavesTheSocketClosed) {
  // From here on new connections are refused, which hits the switching on as well as the reconnect
  // inside a send.
  talk.server.StopListening();
  EXPECT_EQ(dev.dev->EnableAudioOut(TRUE), E_FAIL);
  EXPECT_FALSE(dev.dev->TalkOpen());
  char bytes[4] = {1, 2, 3, 4};
  // A send without a connection tries once to connect and gives that result.
  EXPECT_EQ(dev.dev->SendAudioOut(4, bytes), E_FAIL);
  EXPECT_FALSE(dev.dev->TalkOpen());
  // Switching off succeeds even with nothing open.
  EXPECT_EQ(dev.dev->EnableAudioOut(FALSE), S_OK);
}

// One thread sends while the other opens and closes the same connection. The results of the calls
// are not checked, since a send may meet a closed connection at any moment and open it again by
// itself.
TEST_F(LilinTalkBack, SendingWhileAnotherThreadSwitchesIsClean) {
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    char bytes[160] = {};
    while (!stop) dev.dev->SendAudioOut(sizeof bytes, bytes);
  });
  for (int i = 0; i < 30; ++i) {
    dev.dev->EnableAudioOut(TRUE);
    dev.dev->EnableAudioOut(FALSE);
  }
  stop = true;
  sender.join();
  // The sender's last call may have reconnected after the loop's final switch-off, so the
  // connection is closed once more after the join, when no send can open it again.
  dev.dev->EnableAudioOut(FALSE);
  EXPECT_FALSE(dev.dev->TalkOpen());
  // Thirty is a minimum: each switching on connects anew, and reconnects made by the sender come
  // on top.
  EXPECT_TRUE(talk.server.WaitForConnections(30, 10000));
}

}  // namespace
