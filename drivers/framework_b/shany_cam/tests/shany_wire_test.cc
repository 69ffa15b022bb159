// shany_cam against a fake Shany camera: the PTZ command pages and their stops, the one input and
// relay and their polling, identification (Basic then Digest) and the model list, the stream's
// Open, the interfaces answered, and the stream profiles of stream_get.htm and stream_set.htm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_shany_camera.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/request_gate.h"
#include "platform/ini_file.h"
#include "shany_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using Device = generic_test::DeviceOnFixture<CShanyDevice>;

// BinFolder's text has to end with a separator, because the file name is appended to it as it
// stands.
std::string ShippedIni() { return host::BinFolder() + "shany_cam.ini"; }

// A description file of the test's own, in its host folder.
std::string WriteIni(const host::HostFolder& folder, const std::string& name, const std::string& text) {
  // The folder is passed in by the caller, so the file lasts as long as the caller's HostFolder
  // keeps it. Two files in one test need two names, since a second write under the same name would
  // replace the first.
  const std::string path = folder.Path() + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it. The
  // text is therefore complete on disk before a device opens the returned path.
  std::ofstream(path) << text;
  return path;
}

// Narrowing to the PTZ page keeps the exact comparisons below about commands and their order,
// whatever else the driver asks of the camera.
std::vector<std::string> PtzTargets(fakes::FakeShanyCamera& cam) { return cam.TargetsStartingWith("/ptz_set.htm"); }

// ---- PTZ ----

struct ShanyPtz : ::testing::Test {
  // The clock is replaced before InitPTZCtrl, so no command of a test is timed by the real clock.
  // The lambda reads the fixture's `now`, and time for the stops passes when a test adds to it.
  void SetUp() override {
    dev.dev->SetPtzClock([this] { return now.load(); });
    std::string ip = "127.0.0.1", user = "admin", password = "admin";
    ASSERT_EQ(dev.dev->InitPTZCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  }
  // PTZ is shut down here, while the fixture's members are still alive. `now` is declared after
  // `dev` and so is destroyed before it, and the clock lambda must not be called after that.
  void TearDown() override { dev.dev->DeinitPTZCtrl(); }
  // Polls the worker every 2 ms for up to 10 seconds. Running out of time is not reported here;
  // the caller's next expectation on the camera's requests has to show it.
  void WaitIdle() {
    // The deadline uses the steady clock and not `now`, which stands still unless a test moves it
    // and would make this loop endless.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!dev.dev->PtzWorker().Idle() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  Device dev{ShippedIni()};
  _tagPTZINFO info{};
  // Atomic because the clock may be read from the PTZ worker's thread while the test's thread
  // advances it.
  std::atomic<uint32_t> now{1000};
};

// SetUp has filled `info` through InitPTZCtrl; the test itself calls nothing on the device. The 16
// capability bytes are compared as a block, so a change in the order of the fields would fail here
// too.
TEST_F(ShanyPtz, CapabilitiesAreTheFixedRecord) {
  const BYTE want[16] = {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, want, 16), 0);
  EXPECT_EQ(info.panSpeedMin, 0);
  EXPECT_EQ(info.panSpeedMax, 63);
  EXPECT_EQ(info.panSpeedDefault, 32);
  EXPECT_EQ(info.tiltSpeedMax, 63);
  EXPECT_EQ(info.tiltSpeedDefault, 32);
  EXPECT_EQ(info.presetCount, 255);
  // No identification request: the PTZ set-up only takes the connection.
  EXPECT_TRUE(cam.Targets().empty());
}

// Traced through: pan left sends 3, pan right first sends the stop 0 and then 4, and the stop for
// pan right comes once the clock has gone from 1000 to 1351.
TEST_F(ShanyPtz, PanLeftThenRightStopsTheFirstAndOneStopFollowsTheLast) {
  dev.dev->PanLeft(true);
  // Waiting for the request and then for an idle worker makes pan right meet a finished pan left
  // and not one still queued. The order of the requests is then fixed.
  ASSERT_TRUE(cam.WaitForTarget("/ptz_set.htm?ipncptzcmd=3", 1, 10000));
  WaitIdle();
  dev.dev->PanRight(true);
  ASSERT_TRUE(cam.WaitForTarget("/ptz_set.htm?ipncptzcmd=4", 1, 10000));
  WaitIdle();
  // The clock stands still: no stop yet, however long the worker waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Exact list: the single 0 is the stop between the two moves. A stop after the 4 at this point
  // would mean that the driver timed it by something other than the test's clock.
  EXPECT_EQ(PtzTargets(cam), (std::vector<std::string>{"/ptz_set.htm?ipncptzcmd=3", "/ptz_set.htm?ipncptzcmd=0",
                                                       "/ptz_set.htm?ipncptzcmd=4"}));
  // Moves the clock far enough for the outstanding stop to fall due, from 1000 to 1351.
  now += 351;
  // The count is 2 because the stop between the two moves has already used the first.
  ASSERT_TRUE(cam.WaitForTarget("/ptz_set.htm?ipncptzcmd=0", 2, 10000));
  // Leaves time for a surplus stop to arrive, which the exact list below would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(PtzTargets(cam), (std::vector<std::string>{"/ptz_set.htm?ipncptzcmd=3", "/ptz_set.htm?ipncptzcmd=0",
                                                       "/ptz_set.htm?ipncptzcmd=4", "/ptz_set.htm?ipncptzcmd=0"}));
}

// The iris, auto-pan and reset calls must leave no trace in the list of requests. The presets are
// numbered from 0 by the host and from 1 on the wire: going to preset 4 sends 07 and 05, setting
// preset 0 sends 03 and 01.
TEST_F(ShanyPtz, PresetsSpeedsAndTheCommandsTheCameraLacks) {
  dev.dev->IrisOpen(true);
  WaitIdle();
  dev.dev->IrisAutoOn();
  dev.dev->AutopanStart();
  dev.dev->AutopanStop();
  dev.dev->Reset();
  dev.dev->GotoPreset(4);
  dev.dev->SetPreset(0);
  // Above the maximum of 63 given in the capabilities, so 63 is what reaches the camera. The tilt
  // speed of 5 lies in the range and goes out unchanged.
  dev.dev->SetPanSpeed(99);
  dev.dev->SetTiltSpeed(5);
  // The tilt speed is the last command given, so its arrival shows that the worker has got through
  // the ones before it.
  ASSERT_TRUE(cam.WaitForTarget("/ptz_set.htm?ipncptztiltspeed", 1, 10000));
  WaitIdle();
  EXPECT_EQ(PtzTargets(cam),
            (std::vector<std::string>{"/ptz_set.htm?ipncptzcfg=0705", "/ptz_set.htm?ipncptzcfg=0301",
                                      "/ptz_set.htm?ipncptzpanspeed=63", "/ptz_set.htm?ipncptztiltspeed=5"}));
}

// Calls the command builder directly, without a camera or a worker. The paths have no leading
// slash here; on the wire they carry one.
TEST(ShanyPtzTable, BuildPTZCommand) {
  host::HostFolder folder;
  Device dev(ShippedIni());
  // `stop` is 0 for the command itself and 1 for the stop that ends it. Pan left and focus far
  // share the stop page 0, while going to a preset and auto focus have none. Preset 11 becomes
  // 0312: the number plus one, written as two decimal digits.
  struct Case {
    unsigned action;
    int stop;
    int value;
    const char* path;  // nullptr: no request
  } cases[] = {
      {generic::PTZ_ACTION_PAN_LEFT, 0, 0, "ptz_set.htm?ipncptzcmd=3"},
      {generic::PTZ_ACTION_PAN_RIGHT, 0, 0, "ptz_set.htm?ipncptzcmd=4"},
      {generic::PTZ_ACTION_TILT_UP, 0, 0, "ptz_set.htm?ipncptzcmd=1"},
      {generic::PTZ_ACTION_TILT_DOWN, 0, 0, "ptz_set.htm?ipncptzcmd=2"},
      {generic::PTZ_ACTION_ZOOM_IN, 0, 0, "ptz_set.htm?ipncptzcmd=9"},
      {generic::PTZ_ACTION_ZOOM_OUT, 0, 0, "ptz_set.htm?ipncptzcmd=10"},
      {generic::PTZ_ACTION_FOCUS_NEAR, 0, 0, "ptz_set.htm?ipncptzcmd=11"},
      {generic::PTZ_ACTION_FOCUS_FAR, 0, 0, "ptz_set.htm?ipncptzcmd=12"},
      {generic::PTZ_ACTION_FOCUS_AUTO, 0, 1, "ptz_set.htm?doaf=1"},
      {generic::PTZ_ACTION_SET_PRESET, 0, 11, "ptz_set.htm?ipncptzcfg=0312"},
      {generic::PTZ_ACTION_GOTO_PRESET, 0, 4, "ptz_set.htm?ipncptzcfg=0705"},
      {generic::PTZ_ACTION_PAN_LEFT, 1, -1, "ptz_set.htm?ipncptzcmd=0"},
      {generic::PTZ_ACTION_FOCUS_FAR, 1, -1, "ptz_set.htm?ipncptzcmd=0"},
      {generic::PTZ_ACTION_GOTO_PRESET, 1, -1, nullptr},
      {generic::PTZ_ACTION_FOCUS_AUTO, 1, -1, nullptr},
      {generic::PTZ_ACTION_IRIS_OPEN, 0, 0, nullptr},
      {generic::PTZ_ACTION_IRIS_CLOSE, 0, 0, nullptr},
      {generic::PTZ_ACTION_IRIS_AUTO, 0, 1, nullptr},
      {generic::PTZ_ACTION_AUTOPAN_START, 0, 0, nullptr},
      {generic::PTZ_ACTION_AUTOPAN_STOP, 0, 0, nullptr},
      {generic::PTZ_ACTION_RESET, 0, 0, nullptr},
      {18, 0, 0, nullptr},
      {21, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    // A marker value: the builder is expected to leave the method as the caller set it, on the
    // rows without a request as well.
    int method = 3;
    const int built = dev.dev->BuildPTZCommand(static_cast<int>(c.action), c.stop, &out, c.value, &method);
    EXPECT_EQ(method, 3) << c.action;
    // The result is 1 when a path was built and 0 when the action has no request. `out` is
    // compared only in the first case.
    EXPECT_EQ(built, c.path ? 1 : 0) << c.action << " stop " << c.stop;
    if (c.path) {
      EXPECT_EQ(out, c.path) << c.action;
    }
  }
}

// ---- digital I/O ----

TEST(ShanyDio, InputAndRelayPages) {
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "admin";
  // A missing address is refused at once. The list of targets further down confirms that this call
  // sent nothing.
  EXPECT_EQ(dev.dev->InitDioCtrl(nullptr, cam.Port(), user.data(), password.data(), nullptr), E_FAIL);
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  // One input and one relay, reported without asking the camera: the list of targets below has no
  // request for these counts.
  int inputs = 0, outputs = 0;
  EXPECT_EQ(dev.dev->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  // Input and relay are given different values, 1 and 0, so that a mix-up of the two fields of
  // dio_get.htm would show.
  cam.SetInput(1);
  int state = -1;
  ASSERT_EQ(dev.dev->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(dev.dev->GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0);
  // Reaches the camera before the call returns, since its output is checked on the next line
  // without waiting.
  ASSERT_EQ(dev.dev->SetDoStatus(0, 1), S_OK);
  EXPECT_EQ(cam.Output(), 1);
  ASSERT_EQ(dev.dev->GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  // Four requests for four calls: each status read asks the camera again and nothing is answered
  // from an earlier page. InitDioCtrl adds none, so a login is not tested until the first read or
  // write.
  EXPECT_EQ(cam.Targets(), (std::vector<std::string>{"/dio_get.htm", "/dio_get.htm", "/dio_set.htm?gioouttype=1",
                                                     "/dio_get.htm"}));
  EXPECT_EQ(dev.dev->GetAlarmMode(), 0u);
  EXPECT_EQ(dev.dev->SetAlarmInterval(5), E_FAIL);
  // A refused login fails and leaves the state alone.
  std::string wrong = "wrong";
  // S_OK in spite of the wrong password, because InitDioCtrl does not contact the camera. The
  // refusal comes with the reads and writes that follow.
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), cam.Port(), user.data(), wrong.data(), nullptr), S_OK);
  // A value the camera cannot have given, so that a write to `state` by the failing call would be
  // noticed below.
  state = -1;
  EXPECT_EQ(dev.dev->GetDiStatus(0, &state), E_FAIL);
  EXPECT_EQ(dev.dev->SetDoStatus(0, 0), E_FAIL);
  EXPECT_EQ(state, -1);
}

TEST(ShanyDio, ThePollerWritesBothStatesIntoTheChannelsSection) {
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  Device dev(ShippedIni());
  // The base keeps the first host folder of the process; this test's is the one to write.
  std::snprintf(CNetDevice::m_szAppPath, sizeof CNetDevice::m_szAppPath, "%s", folder.Path().c_str());
  // Set before the device connects, so the polling runs in short rounds from its start and the
  // waits below see a change soon.
  dev.dev->DioPoller().SetIntervalMs(20);
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "IPC100(H.264)";
  // The channel is 2, which the settings file writes with two digits as the section Channel02.
  ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 2, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                             model.data()),
            S_OK);
  ASSERT_EQ(dev.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // Looks up the settings file anew on each call. The default "?" tells a key that has not been
  // written yet from one holding 0 or 1.
  auto value = [&](const char* key) {
    return platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel02", key, "?");
  };
  // Polls every 10 ms for up to 10 seconds, then reads the key once more for the result, so a
  // value written just at the deadline still counts.
  auto waitFor = [&](const char* key, const char* want) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (value(key) != want && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value(key) == want;
  };
  cam.SetInput(1);
  EXPECT_TRUE(waitFor("DigitalInput0", "1"));
  EXPECT_TRUE(waitFor("DigitalOutput0", "0"));
  // Both states are now turned round, from input 1 and relay 0 to input 0 and relay 1. Neither
  // wait can be satisfied by what the first rounds left in the file.
  ASSERT_EQ(dev.dev->SetDoStatus(0, 1), S_OK);
  cam.SetInput(0);
  EXPECT_TRUE(waitFor("DigitalInput0", "0"));
  EXPECT_TRUE(waitFor("DigitalOutput0", "1"));
  // Disconnect has to end the poller before it returns, since that is checked on the next line
  // without waiting. It also stops the video once and not again through another path.
  dev.dev->Disconnect();
  EXPECT_FALSE(dev.dev->DioPoller().Running());
  EXPECT_EQ(dev.video.stops, 1);
}

// ---- identification, model list, streams, interfaces ----

TEST(ShanyIdentity, BrandModelMacAndPortsOverBasicAndDigest) {
  // The same identification is run against a camera that asks for Basic and one that asks for
  // Digest, each with a device of its own so that no login state carries over.
  for (bool digest : {false, true}) {
    host::HostFolder folder;
    fakes::ShanyCameraConfig config;
    config.digest = digest;
    fakes::FakeShanyCamera cam(config);
    Device dev(ShippedIni());
    std::string ip = "127.0.0.1", user = "admin", password = "admin";
    char model[128] = {}, mac[128] = {};
    EXPECT_EQ(dev.dev->GetIPCamModel(ip.data(), cam.Port(), user.data(), password.data(), model, mac), 0) << digest;
    // Brand and model are joined with " - ", the form the host also passes back as a model text.
    EXPECT_STREQ(model, "Shany - IPC100");
    EXPECT_STREQ(mac, "00-1A-2B-3C-4D-5E");
  }
  host::HostFolder folder;
  fakes::ShanyCameraConfig other;
  // The login is right and the pages answer; the brand alone differs from the one in the
  // description file, and that is enough for E_FAIL.
  other.brand = "Other";
  fakes::FakeShanyCamera foreign(other);
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "admin";
  char model[128] = {}, mac[128] = {};
  EXPECT_EQ(dev.dev->GetIPCamModel(ip.data(), foreign.Port(), user.data(), password.data(), model, mac), E_FAIL);
  // The brand decides: the model is not asked.
  EXPECT_EQ(foreign.Targets(), std::vector<std::string>{"/sysinfo_get.htm"});
}

TEST(ShanyIdentity, SupportedModelsCarryTheBrandOfTheIni) {
  host::HostFolder folder;
  // One model section with two stream keys yields two entries: rtsp.url.h.264 adds its codec in
  // brackets, the plain rtsp.url gives the bare name. The brand in front is taken from this file
  // and is not fixed in the driver.
  const std::string ini = WriteIni(folder, "acme.ini",
                                   "[brand]\nname=ACME\n[model1]\nname=IPC100\nrtsp.url.h.264=h264\nrtsp.url=live\n");
  Device dev(ini);
  EXPECT_EQ(generic_test::SupportedModels(*dev.dev), (std::vector<std::string>{"ACME - IPC100(H.264)", "ACME - IPC100"}));
  char brand[64] = {};
  // GetBrandNames takes an array of buffers. With one brand in the file, the address of a single
  // pointer serves as that array.
  char* p = brand;
  ASSERT_EQ(static_cast<IQVNetDevBrandInfo*>(dev.dev)->GetBrandNames(&p), S_OK);
  EXPECT_STREQ(brand, "ACME");
}

TEST(ShanyStream, OpenGetsTheRtspHttpPortAndAPathWithASlash) {
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  Device dev(ShippedIni());
  host::CallbackRecorder rec;
  // Model text and host command going in, and the URL the video side is told to open. The camera's
  // web port differs from the 554 that appears in each URL.
  struct Case {
    const char* model;
    const char* command;
    const char* url;
  } cases[] = {
      {"IPC100(H.264)", "", "rtsp://127.0.0.1:554/h264"},
      {"IPC100(MJPEG)", "", "rtsp://127.0.0.1:554/mjpeg"},
      // A named codec without its key: the path stays empty, the slash is kept.
      {"IPC100(MPEG4)", "", "rtsp://127.0.0.1:554/"},
      {"IPC100(Stream2)", "", "rtsp://127.0.0.1:554/stream2"},
      // A model text without "(" is the first supported model that starts with it.
      {"IPC100", "", "rtsp://127.0.0.1:554/h264"},
      // The host's command text chooses instead of the model text.
      {"IPC100(H.264)", "MJPEG", "rtsp://127.0.0.1:554/mjpeg"},
  };
  for (const Case& c : cases) {
    std::string ip = "127.0.0.1", user = "admin", password = "admin", model = c.model, command = c.command;
    // Set on each row, with an empty text too, so that a command from an earlier row cannot decide
    // the next one. With "MJPEG" the last row opens /mjpeg although its model text names H.264.
    dev.dev->SetRTSPCommand(command.data());
    dev.video.Opens();
    ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                               model.data()),
              S_OK);
    const auto opens = dev.video.Opens();
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().url, c.url) << c.model << " " << c.command;
    // The camera's RTSP-over-HTTP port, not its web port.
    EXPECT_EQ(opens.back().httpPort, 8080) << c.model;
    EXPECT_EQ(opens.back().user, "admin");
    dev.dev->Disconnect();
  }
}

// A model text longer than the base's model field opens the stream its short text names, at the
// host's Connect and at the video thread's reconnect (which passes the kept text back).
TEST(ShanyStream, ALongModelTextChoosesWhatItsShortTextChooses) {
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("shany_cam");
  // Both texts must lead to stream2. Cutting the long one off at the size of the model field could
  // lose the part that names the stream.
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    // A fresh device for each text, so the long one cannot profit from what the short one left
    // behind.
    Device dev(ShippedIni());
    host::CallbackRecorder rec;
    std::string ip = "127.0.0.1", user = "admin", password = "admin", model = text;
    ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                               model.data()),
              S_OK);
    ASSERT_FALSE(dev.video.Opens().empty());
    EXPECT_EQ(dev.video.Opens().back().url, "rtsp://127.0.0.1:554/stream2");
    dev.dev->m_bConnected = 0;  // as after a failed round of the video thread
    // Goes through the reconnect path, which works from the model text the device kept at Connect
    // and not from the caller's string.
    dev.dev->CheckDeviceAlive();
    EXPECT_EQ(dev.video.Opens().back().url, "rtsp://127.0.0.1:554/stream2");
    dev.dev->Disconnect();
  }
}

TEST(ShanyStream, RtspHttpPortDefaultsToTheModelSectionsThenTheWebPort) {
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  const std::string withDefault =
      WriteIni(folder, "a.ini", "[brand]\nname=Shany\n[model1]\nname=IPC100\nrtsp.url=live\nrtsp_http_port.default=81\n");
  const std::string without = WriteIni(folder, "b.ini", "[brand]\nname=Shany\n[model1]\nname=IPC100\nrtsp.url=live\n");
  // A port of 0 marks the file without rtsp_http_port.default, for which the camera's web port is
  // expected. The file with the key must give 81.
  for (const auto& [ini, port] : {std::pair{withDefault, 81}, std::pair{without, 0}}) {
    Device dev(ini);
    host::CallbackRecorder rec;
    std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "IPC100";
    ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                               model.data()),
              S_OK);
    ASSERT_FALSE(dev.video.Opens().empty());
    EXPECT_EQ(dev.video.Opens().back().httpPort, port ? port : cam.Port()) << ini;
    EXPECT_EQ(dev.video.Opens().back().url, "rtsp://127.0.0.1:554/live");
    dev.dev->Disconnect();
  }
}

TEST(ShanyInterfaces, AnsweredAndNot) {
  host::HostFolder folder;
  Device dev(ShippedIni());
  // The interface ids the host may ask for, with the answer each must get. Imaging is the one that
  // is refused.
  struct Case {
    IID iid;
    HRESULT want;
  } cases[] = {{IID_IQVNetDevBrandInfo, S_OK},        {IID_IQVNetDevExtDataCallback, S_OK},
               {IID_IQVNetDevDriverInfo, S_OK},       {IID_IQVNetDevStreamProfile, S_OK},
               {IID_IQVNetDevAudioOut, S_OK},         {IID_IQVNetDevPTZCtrl, S_OK},
               {IID_IQVNetDevDioCtrl, S_OK},          {IID_IQVNetDevSrcCtrl, S_OK},
               {IID_IQVNetDevImaging, E_NOINTERFACE}};
  for (const Case& c : cases) {
    // Reset for each row. A successful query returns a counted reference, which is released below;
    // a refused one must leave nothing to release.
    void* out = nullptr;
    EXPECT_EQ(dev.dev->NonDelegatingQueryInterface(c.iid, &out), c.want);
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(dev.dev->GetDriverVersion(), 2012110100);
  EXPECT_EQ(dev.dev->GetDriverID(), kShanyDriverId);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(dev.dev->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 1);
  // Not set, although the digital I/O interface itself is answered above. A host that goes by
  // these capabilities sees audio and PTZ.
  EXPECT_EQ(caps.bDio, 0);
}

TEST(ShanyAudioOut, TheFormatIsTheStreamsWaveFormatAsMuLaw) {
  host::HostFolder folder;
  Device dev(ShippedIni());
  // A reference into the device's own audio parameters: what is written here is what
  // GetAudioOutFormat later reads, without a running stream.
  WAVEFORMATEX& stream = dev.dev->GetAudioParams()->wfx;
  // Tag 7 is mu-law: one channel with 8 bits a sample makes a block of 1 byte, and 8000 samples a
  // second make 8000 bytes a second.
  stream = WAVEFORMATEX{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 8000,
                        .nBlockAlign = 1, .wBitsPerSample = 8, .cbSize = 0};
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(dev.dev->GetAudioOutFormat(nullptr), E_POINTER);
  ASSERT_EQ(dev.dev->GetAudioOutFormat(&type), S_OK);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
  // The subtype is the format tag placed in the first field of the usual audio GUID, so tag 7
  // gives 00000007 in front of the fixed remainder.
  EXPECT_EQ(type->subtype, platform::Guid("{00000007-0000-0010-8000-00AA00389B71}"));
  EXPECT_EQ(type->formattype, FORMAT_WaveFormatEx);
  // The size of a WAVEFORMATEX with nothing after it: 2+2+4+4+2+2+2 bytes, and cbSize is 0.
  ASSERT_EQ(type->cbFormat, 18u);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  EXPECT_EQ(wave->wFormatTag, 7);
  EXPECT_EQ(wave->nSamplesPerSec, 8000u);
  EXPECT_EQ(wave->nAvgBytesPerSec, 8000u);
  EXPECT_EQ(wave->nBlockAlign, 1);
  EXPECT_EQ(wave->wBitsPerSample, 8);
  // The format follows the stream: another stream format, another answer.
  stream.nSamplesPerSec = 16000;
  ASSERT_EQ(dev.dev->GetAudioOutFormat(&type), S_OK);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nSamplesPerSec, 16000u);
}

TEST(ShanyImage, RangesAndValuesFromTheModelSection) {
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  Device dev(ShippedIni());
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "IPC100(H.264)";
  ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                             model.data()),
            S_OK);
  // Start values outside the expected range, so a result the driver did not fill in cannot pass
  // for a real one.
  LONG min = -1, max = -1, step = -1, def = -1, value = -1;
  ASSERT_EQ(dev.dev->GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(def, 128);
  // Property 4 is not offered. The range call answers E_INVALIDARG for it, while reading and
  // writing its value below answer E_FAIL, so the two codes must be kept apart.
  EXPECT_EQ(dev.dev->GetVideoProcRangeImpl(4, &min, &max, &step, &def), E_INVALIDARG);
  // 90 differs from the default of 128, so reading it back proves that the value was taken over.
  ASSERT_EQ(dev.dev->SetVideoProcAmpImpl(0, 90), S_OK);
  ASSERT_EQ(dev.dev->GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 90);
  EXPECT_EQ(dev.dev->GetVideoProcAmpImpl(4, &value), E_FAIL);
  EXPECT_EQ(dev.dev->SetVideoProcAmpImpl(4, 1), E_FAIL);
  dev.dev->Disconnect();
}

// ---- stream profiles ----

struct ShanyProfiles : ::testing::Test {
  // Can be called again within a test to go on with another description file; the new device is
  // built before the old one is destroyed. A failed ASSERT in here leaves Init but not the test
  // that called it.
  void Init(const std::string& ini) {
    dev = std::make_unique<Device>(ini);
    std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "Shany - IPC100(H.264)";
    ASSERT_EQ(dev->dev->InitProfileCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    // Starts at 0, so a count the driver does not fill in gives an empty list of names and not a
    // read past its end.
    int count = 0;
    dev->dev->GetCountOfProfiles(&count);
    for (int i = 0; i < count; ++i) {
      char name[64] = {};
      dev->dev->GetProfileName(i, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }
  std::string Settings(int index) {
    int size = 0;
    if (FAILED(dev->dev->GetProfileSettingsSize(index, &size))) return "<none>";
    std::string text(static_cast<size_t>(size), '\0');
    dev->dev->GetProfileSettings(index, text.data(), size);
    return text.c_str();
  }
  // Takes the text by value because SetProfileSettings wants a writable buffer; the caller's
  // literal or constant stays as it is.
  HRESULT Set(int index, std::string settings) { return dev->dev->SetProfileSettings(index, settings.data()); }
  host::HostFolder folder;
  fakes::FakeShanyCamera cam;
  // Declared last and therefore destroyed first, while the camera and the host folder it works
  // with still exist.
  std::unique_ptr<Device> dev;
};

TEST_F(ShanyProfiles, TheCamerasStreamsAndTheirChanges) {
  Init(ShippedIni());
  ASSERT_EQ(dev->dev->LoadProfiles(), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"H.264 Main", "MJPEG"}));
  EXPECT_EQ(Settings(0),
            "Video dimension=1280x720\r\nFrame rate=30\r\nCompression format=H.264\r\nBitrate control=VBR\r\n"
            "Bitrate=4000\r\n");
  EXPECT_EQ(Settings(1), "Video dimension=320x240\r\nFrame rate=10\r\nCompression format=MJPEG\r\nQuality level=80\r\n");
  // Forgets the requests made by loading the profiles, so that the next list holds what the change
  // itself sends.
  cam.Http().Clear();
  // Unchanged codec and resolution: frame rate, rate control and bitrate only.
  ASSERT_EQ(Set(1, "Video dimension=320x240\r\nFrame rate=5\r\nCompression format=MJPEG\r\nBitrate control=VBR\r\n"
                   "Bitrate=700\r\n"),
            S_OK);
  // The stream at index 1 is number 2 on the wire, also inside a name: mpeg42cvalue is its
  // bitrate. The frame rate goes out as an index, so 5 frames a second become 2 here and not 5.
  EXPECT_EQ(cam.Targets(), std::vector<std::string>{"/stream_set.htm?framerate2=2&ratecontrol2=1&mpeg42cvalue=700"});
  // The new frame rate shows, but the bitrate of 700 does not: an MJPEG profile lists its quality
  // level in that place.
  EXPECT_EQ(Settings(1), "Video dimension=320x240\r\nFrame rate=5\r\nCompression format=MJPEG\r\nQuality level=80\r\n");
  cam.Http().Clear();
  // A new resolution: the indexes of the last stream mode that carries it.
  ASSERT_EQ(Set(0, "Video dimension=1920x1080\r\nCompression format=H.264\r\n"), S_OK);
  // Neither frame rate nor bitrate was in the text, so no parameter for them is sent.
  EXPECT_EQ(cam.Targets(), std::vector<std::string>{"/stream_set.htm?videocodec=1&videocodeccombo=0&videocodecres=0"});
  cam.Http().Clear();
  // A pair no mode offers, and indexes outside the camera's three streams: nothing is sent.
  EXPECT_EQ(Set(1, "Video dimension=999x1\r\nCompression format=MJPEG\r\n"), E_INVALIDARG);
  EXPECT_EQ(Set(3, "Frame rate=5\r\n"), E_FAIL);
  EXPECT_EQ(Set(-1, "Frame rate=5\r\n"), E_FAIL);
  EXPECT_EQ(dev->dev->SetProfileSettings(0, nullptr), E_POINTER);
  EXPECT_TRUE(cam.Targets().empty());
  // A stream the list lacks starts as a copy of the first; it joins the list once accepted.
  ASSERT_EQ(Set(2, "Video dimension=1920x1080\r\nCompression format=H.264\r\nBitrate=900\r\n"), S_OK);
  // Just the bitrate is sent. The copy of the first stream already has H.264 at 1920x1080 from the
  // change made earlier in this test, so codec and resolution count as unchanged.
  EXPECT_EQ(cam.Targets(), std::vector<std::string>{"/stream_set.htm?mpeg43cvalue=900"});
  EXPECT_EQ(Names().size(), 3u);
}

// Another host thread's LoadProfiles while a settings change is in flight (the camera holds its
// stream_set.htm reply until the reload has returned): the accepted change goes to the stream's
// profile, found again by its name in the list the reload read, never to the profile it freed.
TEST_F(ShanyProfiles, AReloadWhileAChangeIsInFlight) {
  Init(ShippedIni());
  netdev_test::RequestGate gate;
  // Replaces the camera's own handling of the page: the reply waits at the gate, and the camera's
  // streams stay as they were. A later LoadProfiles therefore reads the old frame rate of 10
  // again. Loading uses another page and is not held up.
  cam.Http().On("GET", "/stream_set.htm", [&](const netdev_test::HttpRequestRecord&) {
    gate.Pass();
    return netdev_test::TextReply("OK\r\n");
  });
  const std::string rate10 =
      "Video dimension=320x240\r\nFrame rate=10\r\nCompression format=MJPEG\r\nQuality level=80\r\n";
  const std::string rate5 =
      "Video dimension=320x240\r\nFrame rate=5\r\nCompression format=MJPEG\r\nQuality level=80\r\n";
  struct Case {
    const char* name;
    int index;
    std::string settings;
    std::vector<std::string> names;
    std::string second;  // the second stream's settings afterwards
  } cases[] = {
      {"a stream of the list", 1, "Video dimension=320x240\r\nFrame rate=5\r\nCompression format=MJPEG\r\n",
       {"H.264 Main", "MJPEG"}, rate5},
      {"a stream the list lacks, copied from the first", 2,
       "Video dimension=1280x720\r\nCompression format=H.264\r\nBitrate=900\r\n",
       {"H.264 Main", "MJPEG", "H.264 Main"}, rate10},
  };
  // The gate counts arrivals over both cases, so the number awaited goes on from 1 to 2. Each case
  // must send exactly one settings request for this to hold.
  int arrived = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(dev->dev->LoadProfiles(), S_OK);
    // Closed before the thread starts; otherwise the request could slip through before the reload.
    gate.Close();
    HRESULT answer = E_FAIL;
    std::thread changing([&] { answer = Set(c.index, c.settings); });
    ASSERT_TRUE(gate.WaitArrived(++arrived, 20000));
    // Has to return while the change is still waiting for its reply. If the driver held the
    // profile list locked across the request, the gate would not be opened and the test would
    // hang.
    EXPECT_EQ(dev->dev->LoadProfiles(), S_OK);
    gate.Open();
    // `answer` is written by the other thread and may be read once the join has returned.
    changing.join();
    EXPECT_EQ(answer, S_OK);
    EXPECT_EQ(Names(), c.names);
    // In the first case the reloaded MJPEG profile must take on the rate of 5. In the second the
    // change belongs to the added stream, so MJPEG keeps the 10 that the reload read.
    EXPECT_EQ(Settings(1), c.second);
  }
}

TEST_F(ShanyProfiles, AnUnansweredStreamPageGivesTheIniProfiles) {
  // Set before the profiles are loaded, and it stays in force for the second description file
  // below.
  cam.SetStreamGet("", 404);
  Init(WriteIni(folder, "p.ini",
                "[brand]\nname=Shany\n[resolution]\nresolution_count=2\nresolution1=720p\nresolution2=D1\n"
                "[model1]\nname=IPC100\nrtsp.url.h.264=h264\nrtsp.url.h.264.720p=h264hd\nrtsp.url.mjpeg.D1=mj\n"));
  ASSERT_EQ(dev->dev->LoadProfiles(), S_OK);
  // A profile for each stream key the file has, named by codec and resolution. Pairs without a
  // key, such as MJPEG at 720p, are left out.
  EXPECT_EQ(Names(), (std::vector<std::string>{"H.264", "H.264 720p", "MJPEG D1"}));
  // Profiles taken from the file carry a name but no settings, so asking for the size fails.
  EXPECT_EQ(Settings(0), "<none>");
  // No profile in the file either: E_FAIL.
  Init(WriteIni(folder, "q.ini", "[brand]\nname=Shany\n[model1]\nname=IPC100\n"));
  // This model section has no stream key at all and the camera still answers 404, which leaves
  // neither source with a profile.
  EXPECT_EQ(dev->dev->LoadProfiles(), E_FAIL);
  EXPECT_TRUE(Names().empty());
}

}  // namespace
