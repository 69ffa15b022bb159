// Framework B's ONVIF class against the fake device, streaming through the recording RTSP client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_onvif_device.h"
#include "framework_b/onvif_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"
#include "recording_client.h"
#include "time_checking_camera.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;

std::atomic<int> g_frames{0};
std::atomic<int> g_lastCode{0};
std::atomic<int> g_codes{0};
void* const kHostContext = reinterpret_cast<void*>(0x5eed);
std::atomic<void*> g_seenContext{nullptr};

void OnData(void* ctx, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
  g_seenContext = ctx;
  ++g_frames;
}
void OnStatus(void* ctx, int code) {
  g_seenContext = ctx;
  g_lastCode = code;
  ++g_codes;
}

template <typename F>
bool WaitFor(F f) {
  for (int i = 0; i < 1000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f();
}

class FwbOnvifDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeOnvifIdentity id;
    id.profiles = {{"A", "tokA"}, {"C", "tokC"}};
    fake.SetIdentity(id);
    device = new fwb_test::OnvifDevice();
    device->BindSecurityAddOn("");
    LoadRecorder();
    g_frames = 0;
    g_codes = 0;
    g_lastCode = 0;
  }
  // The recording client loaded by the device, its journal emptied.
  void LoadRecorder() {
    api = netdev_test::LoadRecordingClient(device);
    ASSERT_NE(api, nullptr);
  }
  void TearDown() override {
    device->Disconnect();
    delete device;
  }
  HRESULT Connect() {
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "ONVIF - Model";
    return device->Connect(kHostContext, address, 2, fake.Port(), user, pw, 0, CODEC_H264, model);
  }
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    char text[4096];
    for (int i = 0; api->event_at(i, text, sizeof text); ++i) out.push_back(text);
    return out;
  }
  std::vector<std::string> EventsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : Events())
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  fwb::COnvifDevice* device = nullptr;
  const RtspRecorderApi* api = nullptr;
};

TEST_F(FwbOnvifDevice, ProfileNotFoundSelectsTheLastAndOpensTheRewrittenUri) {
  char command[] = "B";
  ASSERT_EQ(device->SetRTSPCommand(command), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(device->SelectedProfileName(), "C");
  auto uris = fake.RequestsFor("GetStreamUri");
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_NE(uris[0].body.find("tokC"), std::string::npos);
  EXPECT_NE(uris[0].body.find(">UDP<"), std::string::npos) << uris[0].body;
  // The camera named 192.0.2.10; the client is sent to the connected address, port and path kept.
  auto opens = EventsStartingWith("c1 Open");
  ASSERT_EQ(opens.size(), 1u);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "c1 Open ctx=%p cam=2 http=%d url=rtsp://127.0.0.1:554/h264 user=admin password=pw transport=-1 token=-",
                static_cast<void*>(device), fake.Port());
  EXPECT_EQ(opens[0], expected);
  EXPECT_EQ(EventsStartingWith("c2 Open").size(), 0u);
  EXPECT_EQ(EventsStartingWith("c1 SetupAudio").size(), 1u);
  EXPECT_EQ(EventsStartingWith("c2 SetupAudio").size(), 1u);
  // The labels of the connect-time requests, in order.
  std::vector<std::string> ops;
  for (auto& r : fake.Requests()) ops.push_back(r.operation);
  EXPECT_EQ(ops, (std::vector<std::string>{"GetDeviceInformation", "GetSystemDateAndTime", "GetCapabilities",
                                           "GetCapabilities", "GetProfiles", "GetStreamUri"}));
}

TEST_F(FwbOnvifDevice, FirstProfileWithoutCommandAndTransportFromTheHost) {
  ASSERT_EQ(device->SetRTSPTransport(1), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(device->SelectedProfileName(), "A");
  auto opens = EventsStartingWith("c1 Open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_NE(opens[0].find("transport=1 "), std::string::npos) << opens[0];
  EXPECT_EQ(device->StreamUri(1), "rtsp://127.0.0.1:554/h264");
  EXPECT_EQ(device->StreamUri(0), "");
}

TEST_F(FwbOnvifDevice, RefusedOpenFailsConnect) {
  api->push_open_result(-82);
  EXPECT_TRUE(FAILED(Connect()));
}

TEST_F(FwbOnvifDevice, NoClientsFailConnect) {
  device->LoadRTSPClient(nullptr);
  EXPECT_TRUE(FAILED(Connect()));
}

TEST_F(FwbOnvifDevice, CallbacksStoredBeforeStartSoTheFirstFramesArrive) {
  api->set_frames(3, CODEC_H264);
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(device->StartRecieve(&OnData, &OnStatus), S_OK);
  ASSERT_TRUE(WaitFor([] { return g_frames.load() == 3; }));
  EXPECT_EQ(g_seenContext.load(), kHostContext);
}

TEST_F(FwbOnvifDevice, Code82ReopensWithThreeUrisWhile80OnlyReachesTheHost) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(device->StartRecieve(&OnData, &OnStatus), S_OK);
  fake.Clear();
  api->inject_code(80);
  ASSERT_TRUE(WaitFor([] { return g_codes.load() == 1; }));
  EXPECT_EQ(g_lastCode.load(), 80);
  EXPECT_EQ(g_seenContext.load(), kHostContext);
  EXPECT_EQ(EventsStartingWith("c1 SetStreamURI").size(), 0u);
  EXPECT_EQ(fake.RequestCount(), 0u);

  api->inject_code(82);
  ASSERT_TRUE(WaitFor([this] { return EventsStartingWith("c1 SetStreamURI").size() == 3; }));
  EXPECT_EQ(EventsStartingWith("c1 SetStreamURI"),
            (std::vector<std::string>{"c1 SetStreamURI rtsp://127.0.0.1:554/h264 0",
                                      "c1 SetStreamURI rtsp://127.0.0.1:554/h264 1",
                                      "c1 SetStreamURI rtsp://127.0.0.1:554/h264 2"}));
  EXPECT_EQ(g_lastCode.load(), 82);
  EXPECT_EQ(EventsStartingWith("c1 Open").size(), 1u);  // the stream is not opened again
  device->Disconnect();
  EXPECT_EQ(EventsStartingWith("c1 Stop").size(), 1u);
  api->inject_code(96);
  EXPECT_EQ(api->late_callbacks(), 0);
}

// The client reconnects by itself on the transport of the last Open; a stream that comes back
// silent (82 without a frame in between) is opened on the next transport as framework A's does:
// at the first loss when it never delivered on the transport of the connection (a UDP stream that
// never arrives shows no picture for one client time-out, not three), after three when it had.
TEST_F(FwbOnvifDevice, SilentLossesOpenTheNextTransport) {
  const struct {
    const char* name;
    int framesAtStart;
    int losses;  // 82s until the Open over TCP
  } cases[] = {{"silent from the connect", 0, 1}, {"silent after frames", 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete device;
    device = new fwb_test::OnvifDevice();
    device->BindSecurityAddOn("");
    LoadRecorder();
    api->set_frames(c.framesAtStart, CODEC_H264);
    ASSERT_EQ(device->SetRTSPTransport(0), S_OK);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(device->StartRecieve(&OnData, &OnStatus), S_OK);
    ASSERT_TRUE(WaitFor([&] { return api->frames_delivered() == c.framesAtStart; }));
    // Each loss hands the client three fresh URIs (this device's clients have numbers of their own).
    auto uris = [&] {
      size_t n = 0;
      for (const auto& e : Events()) n += e.find(" SetStreamURI ") != std::string::npos;
      return n;
    };
    for (int i = 1; i < c.losses; ++i) {
      const size_t before = uris();
      api->inject_code(82);
      ASSERT_TRUE(WaitFor([&] { return uris() == before + 3; })) << i;
    }
    EXPECT_EQ(netdev_test::RecordedOpenTransports(api), std::vector<int>{0});
    ASSERT_TRUE(netdev_test::InjectAndWaitForOpen(api, 82));
    EXPECT_EQ(netdev_test::RecordedOpenTransports(api), (std::vector<int>{0, 1}));
    device->Disconnect();
  }
}

// A reopen 400 s into the connection (the object's clocks and the camera's moved on by hand),
// against a camera that refuses a token more than 3 s off its clock, a time request's too: the
// connect reads the clock of a camera an hour off this machine's with an unsigned
// GetSystemDateAndTime, and every signed request of the reopen is dated by the camera's clock and
// accepted, its time request unsigned again; a camera on this machine's clock that refuses the
// unsigned time request (it asks the login there too) refused it at the connect, and the reopen
// asks it signed at once.
TEST_F(FwbOnvifDevice, AReopenAfter400SecondsIsSignedByTheCamerasClock) {
  for (const netdev_test::TimeCheckingCamera& kind : netdev_test::kTimeCheckingCameras) {
    SCOPED_TRACE(kind.name);
    netdev_test::ResetMovedClocks();
    delete device;
    device = new fwb_test::OnvifDevice();
    ASSERT_TRUE(device->BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
    device->SetDeviceClockSourcesForTesting({&netdev_test::MovedSteadyMs, &netdev_test::MovedWallUtc});
    LoadRecorder();
    netdev_test::MakeTimeChecking(&fake, kind, 3);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(device->StartRecieve(&OnData, &OnStatus), S_OK);
    netdev_test::MoveClocksOn(400'000);
    fake.AdvanceClock(400);
    fake.Clear();
    // The reopen hands the client three URIs, whichever number the recorder gave it.
    auto uris = [&] {
      size_t n = 0;
      for (const auto& e : Events()) n += e.find(" SetStreamURI ") != std::string::npos;
      return n;
    };
    const size_t before = uris();
    api->inject_code(82);
    EXPECT_TRUE(WaitFor([&] { return uris() == before + 3; }));
    const netdev_test::TokenReport report = netdev_test::JudgeTokens(fake.Requests(), kind);
    std::printf("%s: the reopen's %zu requests up to %+lld s off the camera's clock, %zu refused\n", kind.name,
                report.requests, static_cast<long long>(report.largestS), report.refused);
    EXPECT_EQ(report.refused, 0u) << report.sequence;
    const auto times = fake.RequestsFor("GetSystemDateAndTime");
    ASSERT_EQ(times.size(), 1u) << report.sequence;
    EXPECT_EQ(times[0].hasWsSecurity, kind.guarded) << report.sequence;
    EXPECT_EQ(report.dated + (kind.guarded ? 0 : 1), report.requests) << report.sequence;
    EXPECT_LE(std::llabs(report.largestS), 2) << report.sequence;
    EXPECT_EQ(fake.RequestsFor("GetStreamUri").size(), 3u);
    device->Disconnect();
    fake.RequireNoAuth();
  }
}

// A reopen after code 82 selects the profile again and stamps the device clock on the client's
// thread, while the host goes on calling the object on its own: naming the profile (SetRTSPCommand)
// and asking the profiles over WS-Security (LoadProfiles signs with the device clock). Each row is
// one host call made over and over while the stream reopens; a race shows under ThreadSanitizer.
TEST_F(FwbOnvifDevice, HostCallsWhileTheClientReopensTheStream) {
  const struct {
    const char* name;
    void (*call)(fwb::COnvifDevice*);
  } cases[] = {
      {"the profile named", [](fwb::COnvifDevice* d) {
         char command[] = "A";
         d->SetRTSPCommand(command);
       }},
      {"the profiles asked with the device clock", [](fwb::COnvifDevice* d) { d->LoadProfiles(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete device;
    device = new fwb_test::OnvifDevice();
    ASSERT_TRUE(device->BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
    LoadRecorder();
    char command[] = "A";
    ASSERT_EQ(device->SetRTSPCommand(command), S_OK);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(device->StartRecieve(&OnData, &OnStatus), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread host([&] {
      while (!stop) {
        c.call(device);
        ++calls;
      }
    });
    // Each reopen hands three URIs to the client, whichever number the recorder gave it.
    auto uris = [&] {
      size_t n = 0;
      for (const auto& e : Events()) n += e.find(" SetStreamURI ") != std::string::npos;
      return n;
    };
    for (size_t reopened = 1; reopened <= 4; ++reopened) {
      api->inject_code(82);
      EXPECT_TRUE(WaitFor([&] { return uris() >= reopened * 3; })) << reopened;
    }
    stop = true;
    host.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(device->SelectedProfileName(), "A");
    device->Disconnect();
  }
}

TEST_F(FwbOnvifDevice, StartWhileTheBaseStreamsByThreadsLeavesTheClients) {
  device->m_bStreamByThreads = 1;
  EXPECT_EQ(device->StartRecieve(&OnData, &OnStatus), S_OK);
  EXPECT_EQ(EventsStartingWith("c1 Start").size(), 0u);
}

TEST_F(FwbOnvifDevice, IdentificationAndCaps) {
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  char model[64];
  ASSERT_EQ(device->CheckIPCamModel(address, fake.Port(), user, pw, model), S_OK);
  EXPECT_STREQ(model, "Acme Vision - AV-100");
  FakeOnvifIdentity id = fake.Identity();
  id.manufacturer = std::string(40, 'm');
  id.model = std::string(40, 'n');
  fake.SetIdentity(id);
  ASSERT_EQ(device->CheckIPCamModel(address, fake.Port(), user, pw, model), S_OK);
  EXPECT_EQ(std::string(model).size(), 63u);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(device->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 0);
  EXPECT_EQ(caps.bDio, 0);
  // No PTZ and no digital I/O: the base's answers, nothing sent.
  fake.Clear();
  _tagPTZINFO ptz{};
  EXPECT_EQ(device->InitPTZCtrl(0, address, fake.Port(), user, pw, &ptz), E_NOTIMPL);
  device->PanLeft(true);
  device->GotoPreset(2);
  device->DeinitPTZCtrl();
  char dioModel[] = "ONVIF - Model";
  EXPECT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, dioModel), E_NOTIMPL);
  int inputs = 0, outputs = 0;
  EXPECT_EQ(device->GetCountsOfDioPorts(&inputs, &outputs), E_NOTIMPL);
  EXPECT_EQ(device->SetAlarmInterval(5), E_NOTIMPL);
  EXPECT_EQ(fake.RequestCount(), 0u);
}

}  // namespace

namespace {

// The 2012 build: the selected profile's token is the Open's last argument, and the connect asks
// no device time.
TEST_F(FwbOnvifDevice, Build2012OpensWithTheProfileToken) {
  delete device;
  device = new fwb_test::OnvifDevice(builds::kFrameworkB2012);
  // The recording library stays loaded for the process, so its client numbers go on from the
  // first device's: an Open of any client since the journal was emptied is this device's.
  LoadRecorder();
  FakeOnvifIdentity id;
  id.profiles = {{"Main", "Profile_1"}};
  fake.SetIdentity(id);
  ASSERT_EQ(Connect(), S_OK);
  std::vector<std::string> opens;
  for (const auto& e : Events())
    if (e.starts_with("c") && e.find(' ') != std::string::npos && e.substr(e.find(' ')).starts_with(" Open"))
      opens.push_back(e);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(opens[0].ends_with(" token=Profile_1")) << opens[0];
  EXPECT_EQ(fake.RequestsFor("GetSystemDateAndTime").size(), 0u);
}

}  // namespace
