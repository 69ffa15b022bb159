// The framework's second version: its stream-URL choice, CGI-only PTZ, CGI requests and reply
// values, the digital-I/O answers of its ONVIF class, and its SOAP exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_onvif_device.h"
#include "framework_a2/generic_device.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"

namespace {

using generic_test::DeviceOnFixture;
using Device = DeviceOnFixture<fwa2::CGenericCamDevice>;

// The path is built from the source tree's root, so the tests do not depend on the working
// directory.
std::string SecondFixture() {
  return std::string(NETDEV_SOURCE_DIR) + "/drivers/framework_a/shared/tests/testdata/second.ini";
}

// Connects to a port nobody answers (identification fails at once) and returns the URL opened.
generic_test::RecordingClient::OpenCall ConnectAndOpen(Device& f, const char* model, HRESULT* hr = nullptr) {
  host::CallbackRecorder rec;
  std::string address = "127.0.0.1", user = "u", password = "p", m = model;
  // The count before the connect tells a new open from an old one. Without it, a Connect that
  // opened nothing would return the previous model's URL and could pass by mistake; now it gives
  // an empty OpenCall.
  const size_t before = f.video.Opens().size();
  HRESULT r = f.dev->Connect(rec.Context(), address.data(), 0, 9, user.data(), password.data(), 1, CODEC_H264,
                             m.data());
  if (hr) *hr = r;
  auto opens = f.video.Opens();
  return opens.size() > before ? opens.back() : generic_test::RecordingClient::OpenCall{};
}

// Looks for part anywhere in the path and query of the requests so far, every 5 ms for up to ten
// seconds. Requests made before the call count too, so part has to be unique to the step waited
// for.
bool WaitForTarget(netdev_test::HttpFakeServer& cam, const std::string& part) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& r : cam.Requests())
      if (r.target.find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The value is read once more after the loop, so a move recorded right at the deadline still
// counts.
bool WaitForLastMove(::CGenericCamDevice& dev, int code) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dev.m_nCgiLastMove.load() != code && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return dev.m_nCgiLastMove.load() == code;
}

TEST(SecondVersionUrls, ChoiceByCodecKeySubstreamAndTemplates) {
  host::HostFolder folder;
  Device f(SecondFixture());
  struct Case {
    const char* model;
    const char* url;
  } cases[] = {
      // The empty H.264 key gives no URL and rtsp.url.custom is not its fallback: the templates decide.
      {"C(H.264)", "rtsp://127.0.0.1:554/stream1"},
      // A model text without a codec reads rtsp.url.custom.
      {"C(Whatever)", "rtsp://127.0.0.1:554/custom_path"},
      {"D(H.264 720P)", "rtsp://127.0.0.1:554/sub720"},
      {"D(H.264 1080P)", "rtsp://127.0.0.1:554/main264"},
      {"D(H.264)", "rtsp://127.0.0.1:554/main264"},
  };
  // One device takes the five connects in turn, so a URL kept from the model before would show up
  // as a mismatch.
  for (const auto& c : cases) EXPECT_EQ(ConnectAndOpen(f, c.model).url, c.url) << c.model;
}

TEST(SecondVersionUrls, TransportIsTheHostsValueNeverTheDescriptionFiles) {
  host::HostFolder folder;
  Device f(SecondFixture());
  // rtp_transport_mode=1 in the model section: with no host transport the client gets -1.
  EXPECT_EQ(ConnectAndOpen(f, "C(H.264)").transport, -1);
  // The same device connects again after the host has set a value, which shows that the setting is
  // picked up by the next Connect.
  EXPECT_EQ(f.dev->SetRTSPTransport(2), S_OK);
  EXPECT_EQ(ConnectAndOpen(f, "C(H.264)").transport, 2);
}

// The fake camera answers any request with other_path. A driver that asked it for the stream URL
// would open that path instead of main264, and the request list is searched for url.cgi as well.
TEST(SecondVersionUrls, UrlKeysAreNotAskedOfTheCamera) {
  host::HostFolder folder;
  netdev_test::HttpFakeServer cam;
  cam.OnAny([](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "other_path\r\n"}; });
  Device f(SecondFixture());
  host::CallbackRecorder rec;
  std::string address = "127.0.0.1", user = "u", password = "p", m = "D(H.264)";
  ASSERT_EQ(f.dev->Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_H264,
                           m.data()),
            S_OK);
  ASSERT_FALSE(f.video.Opens().empty());
  EXPECT_EQ(f.video.Opens().back().url, "rtsp://127.0.0.1:554/main264");
  for (const auto& r : cam.Requests()) EXPECT_EQ(r.path.find("url.cgi"), std::string::npos) << r.target;
}

TEST(SecondVersionPtz, OnvifMethodStillSendsTheCgiKeys) {
  host::HostFolder folder;
  netdev_test::HttpFakeServer cam;
  cam.OnAny([](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "OK"}; });
  // The identification page answers Model=P, which is what leads the driver to section model3,
  // checked below; other paths get a plain OK.
  cam.On("GET", "/id.cgi", [](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "Model=P"}; });
  Device f(SecondFixture());
  // The test owns the PTZ clock, so the automatic stop depends on these numbers and not on how
  // fast the machine runs. The clock is installed before InitPTZCtrl, so the worker never runs on
  // another one.
  std::atomic<uint32_t> now{5000};
  f.dev->SetPtzClock([&] { return now.load(); });
  std::string ip = "127.0.0.1", user = "admin", password = "x";
  _tagPTZINFO info{};
  ASSERT_EQ(f.dev->InitPTZCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  f.dev->PanLeft(true);
  EXPECT_EQ(f.dev->ModelSection(), "model3");
  ASSERT_TRUE(WaitForTarget(cam, "move=left"));
  // The clock moves only once the worker has taken the move as sent (with the old time).
  ASSERT_TRUE(WaitForLastMove(*f.dev, kPtzPanLeft));
  // Takes the clock from 5000 to 5400, which is enough for the worker to send the stop by itself;
  // the test never calls PanLeft(false).
  now += 400;
  ASSERT_TRUE(WaitForTarget(cam, "move=stop"));
  // The worker reads now through a reference, and now is destroyed before the device, so the
  // worker has to be ended here. It also makes the request list final before it is counted.
  f.dev->DeinitPTZCtrl();
  auto requests = cam.Requests();
  ASSERT_EQ(requests.size(), 3u);  // identification, the move, its stop
  EXPECT_EQ(requests[1].target, "/ptz.cgi?move=left&speed=5");
  EXPECT_EQ(requests[2].target, "/ptz.cgi?move=stop");
}

// After InitPTZCtrl has failed, moves and presets must be harmless calls that send nothing.
TEST(SecondVersionPtz, WithoutSupportNoWorkerAndDeinitReturnsAtOnce) {
  host::HostFolder folder;
  netdev_test::HttpFakeServer cam;
  Device f(SecondFixture());
  // The section is set by hand, so the test does not rely on identification by a camera that has
  // no pages here.
  f.dev->SetModelSection("model4");
  std::string ip = "127.0.0.1", user = "admin", password = "x";
  _tagPTZINFO info{};
  EXPECT_EQ(f.dev->InitPTZCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), &info), E_FAIL);
  f.dev->PanLeft(true);
  f.dev->GotoPreset(1);
  f.dev->DeinitPTZCtrl();  // no worker was started: nothing to wait for
  EXPECT_FALSE(f.dev->PtzRunning());
  // Gives a worker started by mistake time to send something; without the pause the check below
  // could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& r : cam.Requests()) EXPECT_EQ(r.path.find("ptz"), std::string::npos) << r.target;
}

TEST(SecondVersionCgi, RequestResultsAndTheAuthorizationTemplate) {
  host::HostFolder folder;
  netdev_test::HttpFakeServer cam;
  // The password contains a space, so the test can tell the encoded form in the query, p%20w, from
  // the plain one used for Basic authentication.
  cam.RequireBasic("admin", "p w");
  cam.On("GET", "/a.cgi", [](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "v=1"}; });
  cam.On("GET", "/plain", [](const netdev_test::HttpRequestRecord&) { return netdev_test::HttpReply{200, "long"}; });
  Device f(SecondFixture());
  char reply[4096] = {};
  // The template goes in after the '?', the user and password percent-encoded.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", cam.Port(), "admin", "p w", "a.cgi?x=1", reply, sizeof reply), S_OK);
  // The reply holds the status line and headers as well as the body, so the value is searched for
  // and not compared.
  EXPECT_NE(std::string(reply).find("v=1"), std::string::npos);
  // Without a query the template stays out.
  char small[8] = {};
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", cam.Port(), "admin", "p w", "plain", small, sizeof small), S_OK);
  EXPECT_EQ(std::string(small), "HTTP/1.");  // cut to the buffer
  // The last two requests are taken from the end, so it does not matter how many came before them.
  // This relies on the plain request having been sent once.
  auto requests = cam.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].target, "/a.cgi?user=admin&pwd=p%20w&x=1");
  EXPECT_EQ(requests.back().target, "/plain");
  // The two failures must stay distinct for the host: a refused login gives E_ACCESSDENIED, and a
  // port where nobody answers gives E_ABORT.
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", cam.Port(), "admin", "wrong", "a.cgi?x=1", reply, sizeof reply),
            E_ACCESSDENIED);
  EXPECT_EQ(f.dev->CgiRequest("127.0.0.1", 9, "admin", "p w", "a.cgi", reply, sizeof reply), E_ABORT);
}

// The calls go to a device that was never connected, so the answers come from the classes alone.
// That state is still -1 at the end shows that the refused reads did not write to the caller's
// variable.
TEST(SecondVersionDevice, ProfileSettingsAndDigitalIoAreTheBasesAnswers) {
  host::HostFolder folder;
  Device f(SecondFixture());
  char text[] = "Video dimension=640x480\r\n";
  EXPECT_EQ(f.dev->SetProfileSettings(0, text), E_NOTIMPL);
  int in = -1, out = -1, state = -1;
  std::string ip = "127.0.0.1";
  EXPECT_EQ(f.dev->InitDioCtrl(ip.data(), 80, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(f.dev->GetCountsOfDioPorts(&in, &out), E_NOTIMPL);
  EXPECT_EQ(f.dev->GetDiStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(f.dev->GetDoStatus(0, &state), E_NOTIMPL);
  EXPECT_EQ(f.dev->SetDoStatus(0, 1), E_NOTIMPL);
  EXPECT_EQ(f.dev->SetAlarmInterval(3), E_NOTIMPL);
  EXPECT_EQ(state, -1);
}

// Both halves query the same fake device, so a difference in the stored service paths comes from
// the build row and not from the camera's answers.
TEST(SecondVersionOnvif, CapabilitiesKeepMediaImagingAndPtzOverGenerationBsExchange) {
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice onvif;
  Device f(SecondFixture());
  f.dev->SetConnectInfo(0, "127.0.0.1", onvif.Port(), "", "");
  EXPECT_EQ(f.dev->GetCapabilities(), 1);
  EXPECT_FALSE(f.dev->ServicePath(f.dev->m_bstrMediaPath).empty());
  EXPECT_TRUE(f.dev->ServicePath(f.dev->m_bstrEventsPath).empty());
  EXPECT_TRUE(f.dev->ServicePath(f.dev->m_bstrDeviceIOPath).empty());
  EXPECT_EQ(f.dev->m_nCapRelayOutputs.load(), 0);
  // Generation B's requests carry no WS-Addressing header.
  for (const auto& r : onvif.Requests()) EXPECT_EQ(r.body.find("wsa:Action"), std::string::npos) << r.operation;

  // Over generation A's ONVIF class the same build keeps every service.
  auto* a = new fwa2::CGenericCamDevice(builds::kSecondVersionOnGenerationA);
  a->NonDelegatingAddRef();
  a->SetDescriptionFiles(SecondFixture(), "none.inc");
  a->SetConnectInfo(0, "127.0.0.1", onvif.Port(), "", "");
  EXPECT_EQ(a->GetCapabilities(), 1);
  EXPECT_FALSE(a->ServicePath(a->m_bstrDeviceIOPath).empty());
  delete a;
}

}  // namespace
