// Framework B's INI-driven class as a host loads it (the test driver and its description file),
// streaming through the recording RTSP client: the stream path rules, the separate audio stream,
// the firmware warning, and the ONVIF route; the camera's CGI pages come from the HTTP fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "platform/ini_file.h"
#include "recording_client.h"

namespace {

using FwbWarnings = int (*)(char*, int);

// Drives the test driver through its source interface and checks it by the text events that a
// recording streaming client logs. SetUp loads the library, creates the source object, puts the
// recording client in and works out the names of that object's clients. A test then calls Connect,
// and the helpers filter the event log by client name and event text. The log keeps growing over
// reconnects within a test, so a check after several connects has to take the newest entry or
// count on the total.
class FwbGeneric : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Load(host::BinFolder() + "fwb_generic_test_cam.so")) << lib.Error();
    warnings = reinterpret_cast<FwbWarnings>(lib.Symbol("FwbTestCamWarnings"));
    ASSERT_NE(warnings, nullptr);
    ASSERT_EQ(lib.Create(IID_IQVNetDevSrcCtrl, reinterpret_cast<void**>(&src)), S_OK);
    api = netdev_test::LoadRecordingClient(src);
    ASSERT_NE(api, nullptr);
    // The INI-driven path's main and second client are the first two this device made, the
    // ONVIF layer's the next two.
    const int first = api->clients_made() - 3;
    // Counting back from the current total works whatever was made before. With a total of 8,
    // first is 5: video is c5, audio c6 and onvifVideo c7, while c8 stays unnamed.
    video = "c" + std::to_string(first);
    audio = "c" + std::to_string(first + 1);
    onvifVideo = "c" + std::to_string(first + 2);
  }
  // Runs even when an ASSERT in SetUp failed, hence the null check on src. The order matters:
  // disconnect, tell the host recorder that callbacks must have ended, then release while the
  // library member still exists. Tests that disconnected themselves get a second Disconnect here.
  void TearDown() override {
    if (src) {
      src->Disconnect();
      host.MarkStopped();
      src->Release();
    }
    EXPECT_TRUE(host.Misuse().empty());
  }
  // The command is set on each call, even when empty, so the text of an earlier Connect cannot
  // choose the stream of the next one. The texts are local writable copies because the interface
  // takes non-const pointers, and they last only until this call returns.
  HRESULT Connect(const char* model, const char* command = "", int cameraId = 0, int httpPort = 80) {
    std::string c = command;
    src->SetRTSPCommand(c.data());
    std::string m = model;
    char address[] = "127.0.0.1", user[] = "u", pw[] = "p";
    return src->Connect(host.Context(), address, cameraId, httpPort, user, pw, 1, CODEC_H264, m.data());
  }
  // Reads the log from its first event until event_at returns zero, so each call gives a fresh
  // snapshot with the older events still in it.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    char text[4096];
    for (int i = 0; api->event_at(i, text, sizeof text); ++i) out.push_back(text);
    return out;
  }
  // Matches by prefix. The space after the client name keeps "c1" from matching "c10", and a
  // longer text such as "SetupAudio 0" narrows the match to one argument.
  std::vector<std::string> Of(const std::string& client, const std::string& what) {
    std::vector<std::string> out;
    for (auto& e : Events())
      if (e.starts_with(client + " " + what)) out.push_back(e);
    return out;
  }
  // Takes the newest Open, because earlier connects stay in the log, and cuts out the text between
  // " url=" (five characters) and " user=". Without an Open it returns an empty string.
  std::string LastVideoUrl() {
    auto opens = Of(video, "Open");
    if (opens.empty()) return "";
    const std::string& e = opens.back();
    const size_t a = e.find(" url=") + 5;
    return e.substr(a, e.find(" user=") - a);
  }
  // Camera 4 reads section "Channel04". The "?" default tells a key that was never written from
  // one written empty, which the path tests expect for models without a control path.
  std::string ControlPath(int cameraId = 0) {
    char section[16];
    std::snprintf(section, sizeof section, "Channel%02d", cameraId);
    return platform::IniFile::ReadString(folder.LatestSettingsFile(), section, "rtsp_control_path", "?");
  }

  host::HostFolder folder;
  host::CallbackRecorder host;
  host::DriverLibrary lib;
  FwbWarnings warnings = nullptr;
  IQVNetDevSrcCtrl* src = nullptr;
  const RtspRecorderApi* api = nullptr;
  std::string video, audio, onvifVideo;
};

// The stream number in the model text counts from 1 and the formatted one from 0: Stream3 gives
// "live2" and "track2". Camera number 4 shows that the number reaches both the client and the
// settings section.
TEST_F(FwbGeneric, StreamNumberTemplateWithControlPathAndPortOption) {
  ASSERT_EQ(Connect("Cam(Stream3)", "", 4), S_OK);
  auto opens = Of(video, "Open");
  ASSERT_EQ(opens.size(), 1u);
  // The client calls the driver's relays, not the host: its context is the driver's own.
  char hostContext[64];
  // The space after the pointer belongs to the search text: it keeps a longer context value that
  // merely begins with the same digits from matching.
  std::snprintf(hostContext, sizeof hostContext, "ctx=%p ", host.Context());
  EXPECT_EQ(opens[0].find(hostContext), std::string::npos) << opens[0];
  const std::string rest = " cam=4 http=80 url=rtsp://127.0.0.1:8602/live2 user=u password=p transport=-1 token=-";
  // The context value changes from run to run, so the event is checked by its beginning and its
  // end instead of as a whole.
  EXPECT_TRUE(opens[0].starts_with(video + " Open ctx=")) << opens[0];
  EXPECT_TRUE(opens[0].ends_with(rest)) << opens[0];
  EXPECT_EQ(ControlPath(4), "track2");
  EXPECT_TRUE(Of(audio, "Open").empty());
  EXPECT_TRUE(Of(onvifVideo, "Open").empty());
}

// One row is one Connect: the model and command texts go in, the opened URL and the stored control
// path come out. An empty controlPath means the key is there without a value.
struct PathCase {
  const char* model;
  const char* command;
  const char* url;
  const char* controlPath;
};

// The rows share one device, so they also check that nothing carries over: the first stores
// "track0" and the second must read back an empty control path.
TEST_F(FwbGeneric, StreamPathRules) {
  const PathCase cases[] = {
      {"Cam(Stream1)", "", "rtsp://127.0.0.1:8602/live0", "track0"},
      // A path equal to rtsp_empty_command in any case gives the URL without a slash.
      {"E", "", "rtsp://127.0.0.1:554", ""},
      {"V(H.264 720p)", "", "rtsp://127.0.0.1:554/sub720", ""},
      // The stream name is the host's command text when it has one, matched case-sensitively.
      {"V(H.264)", "H.264 720p", "rtsp://127.0.0.1:554/sub720", ""},
      {"V(H.264)", "h.264 720p", "rtsp://127.0.0.1:554/main264", ""},
      {"V(MJPEG)", "", "rtsp://127.0.0.1:554/mjpeg", ""},
      // No rtsp.url.h.264: exactly one codec key is asked (rtsp.url.custom is not), then the
      // stream rules decide.
      {"X(H.264)", "", "rtsp://127.0.0.1:554/xdefault", ""},
      {"P(Profile1)", "", "rtsp://127.0.0.1:554/first", ""},
      {"P(Profile2)", "", "rtsp://127.0.0.1:554/prof6", "ctl6"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(Connect(c.model, c.command), S_OK) << c.model << " " << c.command;
    EXPECT_EQ(LastVideoUrl(), c.url) << c.model << " " << c.command;
    EXPECT_EQ(ControlPath(), c.controlPath) << c.model << " " << c.command;
    src->Disconnect();
  }
}

// Both models must fail inside Connect, before the client is asked to open anything. Since no Open
// is ever logged, the second pass needs no reset of the log.
TEST_F(FwbGeneric, ForeignConversionsAndOverlongUrlsOpenNothing) {
  // "live%s" is no template of one number; "L" has a path of 1023 characters.
  for (const char* model : {"T(Stream2)", "L"}) {
    EXPECT_EQ(Connect(model), E_FAIL) << model;
    EXPECT_TRUE(Of(video, "Open").empty()) << model;
  }
}

// Audio is first set up on both clients. The main client's audio is switched off after the second
// client has opened, so the sound is not delivered twice, and the video opens last.
TEST_F(FwbGeneric, AudioStreamOpensOnTheSecondClientBeforeTheVideo) {
  src->SetAudio(1);
  ASSERT_EQ(Connect("A"), S_OK);
  std::vector<std::string> order;
  // Shortens Open events to client and URL, dropping the varying context, and keeps SetupAudio
  // events whole. Other events are left out, so the comparison covers just the order of these two
  // kinds.
  for (auto& e : Events()) {
    const size_t open = e.find(" Open "), url = e.find(" url="), user = e.find(" user=");
    if (open != std::string::npos && url != std::string::npos)
      order.push_back(e.substr(0, open) + " Open " + e.substr(url + 5, user - url - 5));
    else if (e.find(" SetupAudio ") != std::string::npos)
      order.push_back(e);
  }
  const std::vector<std::string> expected = {
      video + " SetupAudio 1",
      audio + " SetupAudio 1",
      audio + " Open rtsp://127.0.0.1:8602/audio",
      video + " SetupAudio 0",
      video + " Open rtsp://127.0.0.1:554/video",
  };
  EXPECT_EQ(order, expected);
  EXPECT_EQ(LastVideoUrl(), "rtsp://127.0.0.1:554/video");
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_EQ(Of(video, "Start").size(), 1u);
  EXPECT_EQ(Of(audio, "Start").size(), 1u);
  src->Disconnect();
  EXPECT_EQ(Of(audio, "Stop").size(), 1u);
}

TEST_F(FwbGeneric, RefusedAudioOpenKeepsTheAudioOnTheMainStream) {
  src->SetAudio(1);
  // The queued refusal is used up by the first Open, which is the audio one. The video Open after
  // it succeeds, so Connect still returns S_OK.
  api->push_open_result(-1);
  ASSERT_EQ(Connect("A"), S_OK);
  EXPECT_EQ(Of(audio, "Open").size(), 1u);
  // With no second stream the main client has to keep its audio, so the switch-off seen in the
  // successful case must not appear, and StartRecieve must leave the second client alone.
  EXPECT_TRUE(Of(video, "SetupAudio 0").empty());
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(Of(audio, "Start").empty());
}

// Same model as in the two tests before, but without SetAudio(1): the audio path in the model
// section is not enough to open a second stream.
TEST_F(FwbGeneric, WithoutHostAudioNoAudioStreamIsOpened) {
  ASSERT_EQ(Connect("A"), S_OK);
  EXPECT_TRUE(Of(audio, "Open").empty());
  EXPECT_EQ(LastVideoUrl(), "rtsp://127.0.0.1:554/video");
}

TEST_F(FwbGeneric, FirmwareWarningOnceOverReconnectsAndARefusedOpenFailsConnect) {
  netdev_test::HttpFakeServer camera;
  camera.On("GET", "/cgi-bin/fw.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{200, "firmware=1.0.bad\r\n"};
  });
  // The main Open is refused: Connect fails, and the firmware was still checked.
  api->push_open_result(-82);
  EXPECT_FALSE(SUCCEEDED(Connect("F", "", 2, camera.Port())));
  char text[2048];
  EXPECT_EQ(warnings(text, sizeof text), 1);
  // Camera number 2 is shown as channel 3, and the version is shown in capitals although the
  // camera answered "1.0.bad".
  EXPECT_STREQ(text, "There are problems in channel 3 with firmware 1.0.BAD , please change it to another.\n");
  for (int i = 0; i < 3; ++i) {
    src->Disconnect();
    EXPECT_EQ(Connect("F", "", 2, camera.Port()), S_OK);
  }
  EXPECT_EQ(warnings(text, sizeof text), 1);
  // One request from the refused connect and three from the loop: the firmware is asked on each
  // connect, while the warning count stays at 1.
  EXPECT_EQ(camera.Requests().size(), 4u);
}

TEST_F(FwbGeneric, HostCallbacksGoToTheClientAndFramesReachTheHost) {
  // The frames are prepared before the start so that they are there once StartRecieve runs. Frames
  // and status codes are waited for, with a limit of ten seconds, instead of being checked at
  // once.
  api->set_frames(3, CODEC_H264);
  ASSERT_EQ(Connect("Cam(Stream2)"), S_OK);
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(host.WaitForFrames(3, 10000));
  api->inject_code(80);
  EXPECT_TRUE(host.WaitForStatus(80, 10000));
  src->Disconnect();
  // From here on a callback counts as late, so this must come after Disconnect has returned.
  host.MarkStopped();
  EXPECT_EQ(api->late_callbacks(), 0);
}

TEST_F(FwbGeneric, WithoutClientsConnectFailsAndStartHasNoPointer) {
  // Loading a null client is accepted and takes away the clients SetUp had installed. The calls
  // after it must answer with error codes, a different one for Connect and for StartRecieve.
  ASSERT_EQ(src->LoadRTSPClient(nullptr), S_OK);
  EXPECT_EQ(Connect("Cam(Stream1)"), E_FAIL);
  EXPECT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_POINTER);
}

TEST_F(FwbGeneric, OnvifStreamMethodGoesToTheOnvifLayer) {
  netdev_test::FakeOnvifDevice fake;
  netdev_test::FakeOnvifIdentity id;
  id.profiles = {{"A", "tokA"}};
  fake.SetIdentity(id);
  ASSERT_EQ(Connect("O", "", 0, fake.Port()), S_OK);
  EXPECT_TRUE(Of(video, "Open").empty());
  auto opens = Of(onvifVideo, "Open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_NE(opens[0].find("url=rtsp://127.0.0.1:554/h264 "), std::string::npos) << opens[0];
  // No profile query before the connection: the identification comes first.
  std::vector<std::string> ops;
  for (auto& r : fake.Requests()) ops.push_back(r.operation);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back(), "GetStreamUri");
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_EQ(Of(onvifVideo, "Start").size(), 1u);
  EXPECT_TRUE(Of(video, "Start").empty());
  // The layer's forwarding callbacks over this class: 82 reaches the host and asks for the three
  // URIs again.
  api->inject_code(82);
  EXPECT_TRUE(host.WaitForStatus(82, 10000));
  // Waits for at least three events, then the exact count below catches a fourth. The URIs are
  // numbered from 0, so the third event ends in 2.
  EXPECT_TRUE(host.WaitFor([&] { return Of(onvifVideo, "SetStreamURI").size() >= 3; }, 10000));
  const auto uris = Of(onvifVideo, "SetStreamURI");
  ASSERT_EQ(uris.size(), 3u);
  EXPECT_EQ(uris[2], onvifVideo + " SetStreamURI rtsp://127.0.0.1:554/h264 2");
  src->Disconnect();
  EXPECT_EQ(Of(onvifVideo, "Stop").size(), 1u);
}

// A PTZ set-up identifies the camera again and may pick another model section, one that streams
// by the INI path; the stream already running is still the ONVIF layer's, and Disconnect stops it.
TEST_F(FwbGeneric, PtzSetUpAfterAnOnvifConnectLeavesDisconnectStoppingTheOnvifStream) {
  netdev_test::FakeOnvifDevice fake;
  netdev_test::FakeOnvifIdentity id;
  id.model = "V";  // model3: the INI stream path
  fake.SetIdentity(id);
  // The model text "O" picks the section here, not the "V" the camera reports; that name comes
  // into play when the PTZ set-up identifies the camera.
  ASSERT_EQ(Connect("O", "", 0, fake.Port()), S_OK);
  ASSERT_EQ(src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_EQ(Of(onvifVideo, "Start").size(), 1u);
  IQVNetDevPTZCtrl* ptz = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevPTZCtrl, reinterpret_cast<void**>(&ptz)), S_OK);
  _tagPTZINFO info{};
  char address[] = "127.0.0.1", user[] = "u", pw[] = "p";
  // The result is not checked, since the test is about what the call does to the running stream.
  // The Release after it balances QueryInterface, which leaves the last reference to TearDown.
  ptz->InitPTZCtrl(1, address, fake.Port(), user, pw, &info);
  ptz->Release();
  src->Disconnect();
  EXPECT_EQ(Of(onvifVideo, "Stop").size(), 1u);
  EXPECT_TRUE(Of(video, "Start").empty());
}

TEST_F(FwbGeneric, OnvifImageMethodLearnsTheImagingServiceAndStreamsByTheIniPath) {
  netdev_test::FakeOnvifDevice fake;
  ASSERT_EQ(Connect("I", "", 0, fake.Port()), S_OK);
  EXPECT_EQ(LastVideoUrl(), "rtsp://127.0.0.1:554/live");
  EXPECT_TRUE(Of(onvifVideo, "Open").empty());
  size_t imaging = 0;
  // Adds 1 for each capability request whose body names Imaging, so requests for other categories
  // may occur without changing the expected total of 1.
  for (auto& r : fake.RequestsFor("GetCapabilities")) imaging += r.body.find("Imaging") != std::string::npos;
  EXPECT_EQ(imaging, 1u);
}

}  // namespace

namespace {

// Uses no recording client and makes no connection: it reads just what the driver tells a host
// about itself after loading.
TEST(FwbGenericDriver, LoadsAsAHostLoadsItWithTheDescriptionFileBesideIt) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "fwb_generic_test_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brandVersion, 20100511u);
  EXPECT_EQ(d.brands, std::vector<std::string>{"FwbTest"});
  EXPECT_EQ(d.driverName, "FwbTest");
  EXPECT_EQ(d.driverVersion, 2012110101);
  // The identifiers are searched for inside the returned text, so braces or other text around them
  // do not matter.
  EXPECT_NE(d.driverId.find("8A5BD446-4E65-44BD-AAC4-6F451A5959DC"), std::string::npos) << d.driverId;
  EXPECT_NE(d.classId.find("69D6597B-F59C-4997-94D5-6F56A09566F9"), std::string::npos) << d.classId;
  // Stops the test before models[2] is read from a list that is too short.
  ASSERT_GE(d.models.size(), 3u);
  EXPECT_EQ(d.models[0], "FwbTest - Cam(Stream1)");
  EXPECT_EQ(d.models[2], "FwbTest - Cam(Stream3)");
}

}  // namespace
