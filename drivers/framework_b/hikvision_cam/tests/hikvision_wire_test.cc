// hikvision_cam against the fake camera and the SDK stand-in: the image values, the PTZ bodies,
// the I/O port list, states and the relay command's exact bytes, and talk-back (the SDK port, the
// blocks, refusals and a failed send).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_hikvision_camera.h"
#include "framework_a/cgi_request.h"
#include "netdev_test/request_gate.h"
#include "netdev_test/scoped_wait.h"
#include "hikvision_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"

namespace {

struct Device {
  explicit Device(int port = 80) {
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(host::BinFolder() + "hikvision_cam.ini", host::BinFolder() + "none.inc");
    std::snprintf(dev->m_szIPAddr, sizeof dev->m_szIPAddr, "127.0.0.1");
    dev->m_nHttpPort = port;
    dev->SetLogin("admin", "12345");
  }
  ~Device() { delete dev; }
  // Made by its member initializer, so it exists before the constructor's body uses it.
  CHikvisionDevice* dev = new CHikvisionDevice;
};

// A set names one value, yet the camera gets all three: setting index 1 to 70 sends contrast 70
// with brightness and saturation at 50. The indexes follow DirectShow's VideoProcAmp numbering,
// where 2 is hue.
TEST(HikvisionImage, ASetSendsAllThreeValuesAndHueReadsNothing) {
  fakes::FakeHikvisionCamera camera;
  Device d(camera.Port());
  EXPECT_EQ(d.dev->SetVideoProcAmpImpl(1, 70), S_OK);
  const auto puts = camera.Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0], std::string("/Video/inputs/channels/1 <?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<VideoInputChannel version=\"1.0\" xmlns=\"") +
                         hikvision::kXmlNamespace +
                         "\"><id>1</id><brightnessLevel>50</brightnessLevel><contrastLevel>70</contrastLevel>"
                         "<saturationLevel>50</saturationLevel></VideoInputChannel>");
  // 1234 is a marker: it must survive the hue read, which answers S_OK without writing to the
  // output.
  LONG value = 1234;
  EXPECT_EQ(d.dev->GetVideoProcAmpImpl(2, &value), S_OK);
  EXPECT_EQ(value, 1234);
  EXPECT_EQ(d.dev->GetVideoProcAmpImpl(1, &value), S_OK);
  EXPECT_EQ(value, 70);
}

// Host threads set and read the image values at once: each set sends the three values as one
// reading of them, and the race checker finds no access outside the values' lock.
TEST(HikvisionImage, SetsAndReadsOnTwoHostThreads) {
  fakes::FakeHikvisionCamera camera;
  Device d(camera.Port());
  constexpr int kSets = 20;
  // The two threads work crosswise: this one writes index 3 and reads 0, the main one writes 0 and
  // reads 3. Each read can therefore meet the other thread's write.
  std::thread other([&] {
    for (int i = 0; i < kSets; ++i) {
      EXPECT_EQ(d.dev->SetVideoProcAmpImpl(3, 10 + i), S_OK);
      LONG value = 0;
      EXPECT_EQ(d.dev->GetVideoProcAmpImpl(0, &value), S_OK);
    }
  });
  for (int i = 0; i < kSets; ++i) {
    EXPECT_EQ(d.dev->SetVideoProcAmpImpl(0, 60 + i), S_OK);
    LONG value = 0;
    EXPECT_EQ(d.dev->GetVideoProcAmpImpl(3, &value), S_OK);
  }
  other.join();
  // One PUT for each set, 20 from either thread, so 40 in all: none is lost or merged with
  // another.
  EXPECT_EQ(camera.Puts().size(), 2u * kSets);
  // Each index has a single writer, so after the join its last write decides it: 60 + 19 = 79 for
  // index 0 and 10 + 19 = 29 for index 3.
  LONG value = 0;
  EXPECT_EQ(d.dev->GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 60 + kSets - 1);
  EXPECT_EQ(d.dev->GetVideoProcAmpImpl(3, &value), S_OK);
  EXPECT_EQ(value, 10 + kSets - 1);
}

// Checks the request text alone, so no camera is started. The rows run in order on one device, and
// a row that stores a speed affects those after it.
TEST(HikvisionPtz, BodiesOfTheActions) {
  Device d;
  _tagPTZINFO info{};
  ASSERT_EQ(d.dev->GetPTZCapabilities(&info), S_OK);
  EXPECT_EQ(info.presetCount, 128);
  d.dev->PtzWorker().ApplyCapabilities(generic::CapabilitiesOf(info, 1));
  // The pan row shows this speed as -30, while zoom and focus go out at 50 whatever the pan speed
  // is. Preset parameter 2 goes out as preset 3 in the table.
  d.dev->PtzWorker().StorePanSpeed(30);
  const std::string ns = std::string(" version=\"1.0\" xmlns=\"") + hikvision::kXmlNamespace + "\"";
  struct Case {
    int code, stop, parameter;
    std::string text;  // "" when nothing is sent
  } cases[] = {
      {1, 0, 0, "PSIA/PTZ/channels/1/continuous?<PTZData><pan>-30</pan></PTZData>"},
      {1, 1, 0, "PSIA/PTZ/channels/1/continuous?<PTZData><pan>0</pan></PTZData>"},
      {5, 0, 0, "PSIA/PTZ/channels/1/continuous?<PTZData><zoom>50</zoom></PTZData>"},
      {6, 1, 0, "PSIA/PTZ/channels/1/continuous?<PTZData><zoom>0</zoom></PTZData>"},
      {7, 0, 2, "PTZCtrl/channels/1/presets/3?<PTZPreset" + ns + "><enabled>true</enabled><id>3</id></PTZPreset>"},
      {7, 1, 2, ""},
      {8, 0, 2, "PTZCtrl/channels/1/presets/3/goto"},
      {10, 0, 0, "PSIA/System/Video/inputs/channels/1/focus?<FocusData><focus>-50</focus></FocusData>"},
      {11, 0, 1,
       "Image/channels/1/Focus?<Focus" + ns +
           "><FocusStyle>AUTO</FocusStyle><FocusLimited>1cm</FocusLimited><focusSpeed>0</focusSpeed></Focus>"},
      {11, 1, 1, ""},
      {13, 0, 0, "PSIA/System/Video/inputs/channels/1/iris?<IrisData><iris>-50</iris></IrisData>"},
      {19, 0, 40, ""},
      {15, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    int method = 0;
    // The return value tells whether there is a request to send: 1 with the text in out, 0 for
    // rows whose text is empty. The row's code is printed on a mismatch, since the loop hides
    // which row failed.
    EXPECT_EQ(d.dev->BuildPTZCommand(c.code, c.stop, &out, c.parameter, &method), c.text.empty() ? 0 : 1) << c.code;
    if (!c.text.empty()) {
      EXPECT_EQ(out, c.text) << c.code;
    }
    // The method is set to PUT even for rows that build no request.
    EXPECT_EQ(method, generic::kCgiPut);
  }
  // The row with code 19 sent nothing but stored its parameter, 40, in place of the 30 set above.
  // It stands after the pan rows so that they still see 30.
  EXPECT_EQ(d.dev->PtzWorker().Values().panSpeed, 40);
}

TEST(HikvisionDio, PortCountsStatesAndTheRelayCommandsExactBytes) {
  // The counts go by port type: two inputs and one output give 2 and 1. An answer in which no port
  // is recognised gives 0 and 0, unlike no answer at all, which gives 1 and 1.
  struct CountCase {
    std::string body;
    int inputs, outputs;
  } counts[] = {
      {"", 1, 1},  // no answer
      {"<IOPortStatusList><IOPortStatus><ioPortID>1</ioPortID><ioPortType>input</ioPortType></IOPortStatus>"
       "<IOPortStatus><ioPortID>1</ioPortID><ioPortType>output</ioPortType></IOPortStatus>"
       "<IOPortStatus><ioPortID>2</ioPortID><ioPortType>input</ioPortType></IOPortStatus></IOPortStatusList>",
       2, 1},
      {"<IOPortStatusList><IOPortStatus><ioPortID>1</ioPortID><ioPortType>Input</ioPortType></IOPortStatus>", 0, 0},
      {"<IOPortStatusList><ioPortID>1</ioPortID></IOPortStatusList>", 0, 0},
  };
  // One camera serves all the cases with its I/O body swapped, while each case gets a fresh
  // device, so no count can carry over from the case before.
  fakes::FakeHikvisionCamera camera;
  for (const CountCase& c : counts) {
    camera.SetIoStatus(c.body);
    Device d;
    std::string ip = "127.0.0.1", user = "admin", pw = "12345";
    ASSERT_EQ(d.dev->InitDioCtrl(ip.data(), camera.Port(), user.data(), pw.data(), nullptr), S_OK);
    // Starting at -1, a value no case expects, shows that both outputs were really written.
    int in = -1, out = -1;
    EXPECT_EQ(d.dev->GetCountsOfDioPorts(&in, &out), S_OK);
    EXPECT_EQ(in, c.inputs) << c.body;
    EXPECT_EQ(out, c.outputs) << c.body;
  }

  // The states and the relay: one connection each, the request as the camera sees it.
  std::mutex lock;
  // Filled by the server's handler and read by the test, hence the lock around both uses.
  std::vector<std::string> received;
  netdev_test::ScriptedTcpServer io([&](netdev_test::TcpConnection& c) {
    std::string text;
    // Reads on until nothing more comes instead of stopping at the announced length, so stray
    // bytes after the body would land in the recorded text and fail the exact comparison.
    while (c.ReceiveSome(&text, 300) > 0) {
    }
    {
      std::lock_guard<std::mutex> g(lock);
      received.push_back(text);
    }
    // Both requests get this same reply. The input read turns "active" into state 1; the relay
    // command needs just a successful answer.
    const std::string body = "<IOPortStatus><ioPortID>1</ioPortID><ioState>active</ioState></IOPortStatus>";
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  Device d;
  std::string ip = "127.0.0.1", user = "admin", pw = "12345";
  ASSERT_EQ(d.dev->InitDioCtrl(ip.data(), io.Port(), user.data(), pw.data(), nullptr), S_OK);
  // Ports count from 0 in the calls and from 1 on the wire: input 0 is asked for as /IO/inputs/1,
  // and output 1 is switched through /IO/outputs/2.
  int state = -1;
  EXPECT_EQ(d.dev->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(d.dev->SetDoStatus(1, 1), S_OK);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "GET /IO/inputs/1/status HTTP/1.1\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n");
  // State 1 given to SetDoStatus becomes "high" in the body. The expected Content-Length is
  // computed from this text, so a changed namespace constant keeps the two in step.
  const std::string body = std::string("<IOPortData xmlns=\"") + hikvision::kXmlNamespace +
                           "\"><outputState>high</outputState></IOPortData>";
  // Nothing follows the body the length announces.
  EXPECT_EQ(received[1], "PUT /IO/outputs/2/trigger HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n" + body);
}

// The polling thread's first request is the port list over the camera's pages: a camera that
// holds it does not hold Disconnect (which waited for the page's whole limit before).
TEST(HikvisionDio, DisconnectCutsThePortListThePollingThreadWaitsFor) {
  // A page wait no scheduler delay comes near, so only the cut ends the held page in time.
  netdev_test::ScopedWait wait(&generic::SetCgiReplyWaitForTesting, 60000);
  // Raised on the server's side and polled by the test, hence atomic.
  std::atomic<int> asked{0};
  netdev_test::ScriptedTcpServer camera([&](netdev_test::TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
    if (request.starts_with("GET /IO/status ")) {
      ++asked;
      // Sends no reply and keeps the connection until the device drops it, so the page can end
      // early through the cut alone.
      c.WaitForDrop();
      return;
    }
    // Every other request is answered at once with an empty 404, so the port list is the one page
    // that can hold the device up.
    c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  Device d(camera.Port());
  host::CallbackRecorder host;
  d.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  // Disconnect must find the request in flight. Without this wait it could run before the polling
  // thread had asked, and the test would pass with nothing to cut.
  ASSERT_TRUE(host.WaitFor([&] { return asked.load() > 0; }, 20000));
  const auto start = std::chrono::steady_clock::now();
  d.dev->Disconnect();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Far below the page's wait.
  EXPECT_LT(ms, 20000);
  // The poller has to be stopped by the time Disconnect returns, not some time later.
  EXPECT_FALSE(d.dev->DioPoller().Running());
}

// Follows one profile list from loading to a settings change: the names, the options text built
// from the camera's capabilities, the refusal of bad input, and the body of the one accepted put.
TEST(HikvisionProfiles, ChannelsNamedFromTheIniTheirOptionsAndASettingsPut) {
  fakes::FakeHikvisionCamera camera;
  camera.SetChannels(
      "<StreamingChannelList><StreamingChannel><id>101</id><videoCodecType>H.264</videoCodecType>"
      "<videoResolutionWidth>1920</videoResolutionWidth><videoResolutionHeight>1080</videoResolutionHeight>"
      "<maxFrameRate>2500</maxFrameRate></StreamingChannel><StreamingChannel><id>102</id></StreamingChannel>"
      "<StreamingChannel><id>103</id></StreamingChannel></StreamingChannelList>",
      "<StreamingChannel><videoResolutionWidth opt=\"1920*1080,1280*720\"/>"
      "<maxFrameRate opt=\"2500,1500\"/><constantBitRate min=\"32\"/></StreamingChannel>");
  Device d;
  std::string ip = "127.0.0.1", user = "admin", pw = "12345", model = "Hikvision - DS-2CD2042WD";
  ASSERT_EQ(d.dev->InitProfileCtrl(0, ip.data(), camera.Port(), user.data(), pw.data(), model.data()), S_OK);
  // The mask picks the settings that are offered; the three bits here match the three lines of the
  // ranges text below.
  d.dev->m_nCapMask = generic::kProfileDimension | generic::kProfileFrameRate | generic::kProfileBitrate;
  ASSERT_EQ(d.dev->LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(d.dev->GetCountOfProfiles(&count), S_OK);
  ASSERT_EQ(count, 3);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[64] = {};
    d.dev->GetProfileName(i, name, sizeof name);
    names.push_back(name);
  }
  // The third channel shows the name given beyond "Main" and "Sub": "Stream" with its position
  // counted from 1.
  EXPECT_EQ(names, (std::vector<std::string>{"Main", "Sub", "Stream3"}));
  // The camera's values are rewritten for the host: 1920*1080 becomes 1920x1080, and frame rates
  // in hundredths become whole ones, 2500 giving 25. The camera states only the bitrate's minimum,
  // 32; the 8192 is not in its reply.
  char ranges[512] = {};
  ASSERT_EQ(d.dev->GetProfileCap(0, "H.264", ranges, sizeof ranges), S_OK);
  EXPECT_STREQ(ranges, "Video dimension=1920x1080,1280x720\r\nFrame rate=25,15\r\nBitrate=32-8192\r\n");
  int size = 0;
  // With three profiles, 3 is the first index past the end.
  EXPECT_EQ(d.dev->GetProfileCapSize(3, "H.264", &size), E_INVALIDARG);
  // A dimension without a height is refused before anything is sent, which the empty list of puts
  // confirms.
  char bad[] = "Video dimension=1920\r\n";
  EXPECT_EQ(d.dev->SetProfileSettings(0, bad), E_INVALIDARG);
  EXPECT_TRUE(camera.Puts().empty());
  // The way back to the camera's units: 12.5 frames become 12.5 * 100 = 1250, and the dimension is
  // split into width and height. The array is writable because the call takes a char*.
  char settings[] = "Frame rate=12.5\r\nVideo dimension=1280x720\r\n";
  EXPECT_EQ(d.dev->SetProfileSettings(0, settings), S_OK);
  const auto puts = camera.Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].starts_with("/Streaming/channels/101 <?xml")) << puts[0];
  EXPECT_NE(puts[0].find("<videoResolutionWidth>1280</videoResolutionWidth>"), std::string::npos);
  EXPECT_NE(puts[0].find("<maxFrameRate>1250</maxFrameRate>"), std::string::npos);
  // The same text was accepted for profile 0, so the refusal here is due to the index alone.
  EXPECT_EQ(d.dev->SetProfileSettings(3, settings), E_INVALIDARG);
}

// Another host thread's LoadProfiles while a profile request is in flight (the camera holds its
// reply until the reload has returned): the request's reply goes to the profile of its channel in
// the list as it is then, never to the profile the reload freed.
TEST(HikvisionProfiles, AReloadWhileARequestIsInFlight) {
  const std::string list =
      "<StreamingChannelList><StreamingChannel><id>101</id><videoCodecType>H.264</videoCodecType>"
      "<videoResolutionWidth>1920</videoResolutionWidth><videoResolutionHeight>1080</videoResolutionHeight>"
      "<maxFrameRate>2500</maxFrameRate></StreamingChannel><StreamingChannel><id>102</id></StreamingChannel>"
      "</StreamingChannelList>";
  const std::string capabilities =
      "<StreamingChannel><videoResolutionWidth opt=\"1920*1080,1280*720\"/><maxFrameRate opt=\"2500,1500\"/>"
      "</StreamingChannel>";
  // Each case names the camera page to hold and the device call that asks for it. The call runs on
  // a second thread.
  struct Case {
    const char* name;
    std::string method, path;
    std::function<HRESULT(CHikvisionDevice&)> request;
  } cases[] = {
      {"the options of a channel", "GET", "/Streaming/channels/101/capabilities",
       [](CHikvisionDevice& d) {
         char ranges[512] = {};
         return d.GetProfileCap(0, "H.264", ranges, sizeof ranges);
       }},
      {"a settings put", "PUT", "/Streaming/channels/101",
       [](CHikvisionDevice& d) {
         char settings[] = "Video dimension=1280x720\r\n";
         return d.SetProfileSettings(0, settings);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeHikvisionCamera camera;
    // Each connection ends with its reply: the server's workers are not kept by idle connections
    // while one of them waits at the gate.
    camera.Server().CloseAfterEachReply();
    camera.SetChannels(list, capabilities);
    netdev_test::RequestGate gate;
    // Replaces the camera's own answer for this one page: the request waits at the gate, then gets
    // a normal 200 reply. The gate lets requests through until it is closed.
    camera.Server().On(c.method, c.path, [&](const netdev_test::HttpRequestRecord&) {
      gate.Pass();
      return netdev_test::HttpReply{200, c.method == "GET" ? capabilities : "<ResponseStatus/>", "application/xml", {}};
    });
    Device d;
    std::string ip = "127.0.0.1", user = "admin", pw = "12345", model = "Hikvision - DS-2CD2042WD";
    ASSERT_EQ(d.dev->InitProfileCtrl(0, ip.data(), camera.Port(), user.data(), pw.data(), model.data()), S_OK);
    d.dev->m_nCapMask = generic::kProfileDimension | generic::kProfileFrameRate;
    ASSERT_EQ(d.dev->LoadProfiles(), S_OK);
    // Closed only after the first load, so that the setup cannot be held up by the gate.
    gate.Close();
    HRESULT answer = E_FAIL;
    // Only this thread writes answer, and the test reads it after the join, so it needs no lock.
    std::thread asking([&] { answer = c.request(*d.dev); });
    // Makes sure the request has reached the camera before the reload starts; otherwise the two
    // might simply run one after the other.
    ASSERT_TRUE(gate.WaitArrived(1, 20000));
    // The reload has to return while the gate is still shut. If the device held its profile lock
    // across the request, this call would wait for a reply that only the Open below lets out.
    EXPECT_EQ(d.dev->LoadProfiles(), S_OK);
    gate.Open();
    asking.join();
    EXPECT_EQ(answer, S_OK);
    // The late reply must leave the reloaded list whole: still two profiles, with the first under
    // its name.
    int count = 0;
    ASSERT_EQ(d.dev->GetCountOfProfiles(&count), S_OK);
    EXPECT_EQ(count, 2);
    char name[64] = {};
    ASSERT_EQ(d.dev->GetProfileName(0, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Main");
  }
}

// ---- talk-back ----

class HikvisionTalkback : public ::testing::Test {
 protected:
  void SetUp() override {
    script = folder.Path() + "hcnetsdk_script.txt";
    log = folder.Path() + "hcnetsdk_log.txt";
    std::ofstream(script) << "";
    setenv(kHcNetSdkScriptEnv, script.c_str(), 1);
    setenv(kHcNetSdkLogEnv, log.c_str(), 1);
  }
  // The variables belong to the whole process, so they are removed lest later tests use these
  // paths.
  void TearDown() override {
    unsetenv(kHcNetSdkScriptEnv);
    unsetenv(kHcNetSdkLogEnv);
  }
  // Replaces the whole script, so an earlier instruction ends when a new one is written. The log
  // is not touched.
  void Script(const std::string& text) { std::ofstream(script) << text; }
  // Returns the log as it stands, one call to a line. The tests read it after their devices are
  // gone, so that the closing calls and Cleanup are in it.
  std::vector<std::string> Calls() {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  host::HostFolder folder;
  std::string script, log;
};

TEST_F(HikvisionTalkback, PortOfThePageOr8000AndTheBlocks) {
  fakes::FakeHikvisionCamera camera;
  {
    Device d(camera.Port());
    ASSERT_EQ(d.dev->EnableAudioOut(TRUE), S_OK);
    // Audio goes out in blocks of 160 bytes and the remainder waits for the next send. 400 bytes
    // make two blocks and leave 80.
    std::vector<char> audio(400, 1);
    EXPECT_EQ(d.dev->SendAudioOut(400, audio.data()), S_OK);
    // The 80 bytes left over and the first 80 of these form the third block, logged as "1..2". The
    // last 120 bytes do not fill a block and are not sent.
    audio.assign(200, 2);
    EXPECT_EQ(d.dev->SendAudioOut(200, audio.data()), S_OK);
    // With no port on the camera's page, the next login uses 8000 instead of 8200.
    camera.SetClientPort("");
    // A second switch-on logs the first login out first.
    ASSERT_EQ(d.dev->EnableAudioOut(TRUE), S_OK);
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Init", "Login 127.0.0.1 8200 admin -> 0", "StartVoice 0 1 -> 0", "Send 0 160 1..1 -> 1",
                         "Send 0 160 1..1 -> 1", "Send 0 160 1..2 -> 1", "StopVoice 0", "Logout 0",
                         "Login 127.0.0.1 8000 admin -> 1", "StartVoice 1 1 -> 1", "StopVoice 1", "Logout 1",
                         "Cleanup"}));
}

TEST_F(HikvisionTalkback, RefusalsAndAFailedSend) {
  fakes::FakeHikvisionCamera camera;
  {
    Device d(camera.Port());
    // The refused login returns -1 in the log, and nothing follows it: there is no session to log
    // out.
    Script("refuse-login");
    EXPECT_EQ(d.dev->EnableAudioOut(TRUE), E_FAIL);
    // Here the login succeeds and the voice channel is refused, so the device must log out again
    // before it reports the failure.
    Script("refuse-voice");
    EXPECT_EQ(d.dev->EnableAudioOut(TRUE), E_FAIL);
    Script("fail-send 1");
    EXPECT_EQ(d.dev->EnableAudioOut(TRUE), S_OK);
    // Exactly one block, so the send reaches the SDK at once instead of waiting for more audio.
    std::vector<char> audio(160, 3);
    // The failed send re-opens the channel; its answer is the re-open's.
    EXPECT_EQ(d.dev->SendAudioOut(160, audio.data()), S_OK);
    EXPECT_EQ(d.dev->EnableAudioOut(FALSE), S_OK);
  }
  const auto calls = Calls();
  // Logins and voice channels are numbered apart: login 1 holds voice 0, and after the re-open
  // login 2 holds voice 1. The failed block is not sent again on the new channel.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "Init", "Login 127.0.0.1 8200 admin -> -1", "Login 127.0.0.1 8200 admin -> 0",
                       "StartVoice 0 1 -> -1", "Logout 0", "Login 127.0.0.1 8200 admin -> 1", "StartVoice 1 1 -> 0",
                       "Send 0 160 3..3 -> 0", "StopVoice 0", "Logout 1", "Login 127.0.0.1 8200 admin -> 2",
                       "StartVoice 2 1 -> 1", "StopVoice 1", "Logout 2", "Cleanup"}));
}

TEST_F(HikvisionTalkback, InitAndCleanupOnceForTwoObjects) {
  {
    // Both devices live at once and share one Init, and the single Cleanup comes when both are
    // gone. Switching talk-back off on a device that never opened it succeeds and logs nothing.
    Device a, b;
    EXPECT_EQ(a.dev->EnableAudioOut(FALSE), S_OK);
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Init", "Cleanup"}));
  AM_MEDIA_TYPE* format = nullptr;
  // Made after the log was compared, so its own SDK calls cannot disturb that list.
  Device d;
  ASSERT_EQ(d.dev->GetAudioOutFormat(&format), S_OK);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format->pbFormat);
  EXPECT_EQ(wave->wFormatTag, 7);
  EXPECT_EQ(wave->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(wave->wBitsPerSample, 16);
}

}  // namespace
