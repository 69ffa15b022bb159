// Framework B's INI-driven class against an HTTP fake camera: identification (Basic, then one
// Digest answer), the brand alias and manufacturer check, partial matching, white_brand, the MAC
// address and the RTSP port; the CGI PTZ on a test clock; the INI stream profiles. And the ONVIF
// layer's imaging, profiles and identification against the fake ONVIF device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/base64.h"
#include "fake_onvif_device.h"
#include "framework_b/generic_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "platform/thread.h"

namespace {

using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

using fwb_test::Fixture;

// What the fake camera's system page answers, by query.
struct CameraPages {
  std::mutex mutex;
  std::string brand = "OEMCAM", model = "XC-500", mac = "00:11:22:aa:bb:cc", rtsp = "8554";
  bool hold = false;
  std::condition_variable cv;
};

class GenericFeatures : public ::testing::Test {
 protected:
  GenericFeatures() {
    dev = new fwb::CGenericCamDevice;
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(Fixture("features.ini"), Fixture("none.inc"));
    // Set once, before any worker runs.
    dev->PtzWorker().SetClock([this] { return clock.load(); });
    dev->PtzWorker().SetTiming(5, 350);
    server.RequireDigest("admin", "secret");
    server.On("GET", "/sys.cgi", [this](const HttpRequestRecord& r) {
      std::lock_guard<std::mutex> g(pages.mutex);
      if (r.query == "brand") return HttpReply{200, "brand=" + pages.brand + ";x\r\n"};
      if (r.query == "model") return HttpReply{200, "model=" + pages.model + "\r\n"};
      if (r.query == "mac") return HttpReply{200, "mac=" + pages.mac + "\r\n"};
      if (r.query == "rtsp" && !pages.rtsp.empty()) return HttpReply{200, "rtsp=" + pages.rtsp + "\r\n"};
      return HttpReply{404, "no"};
    });
    server.On("GET", "/ptz.cgi", [this](const HttpRequestRecord& r) {
      std::unique_lock<std::mutex> g(pages.mutex);
      ptz.push_back({clock.load(), r.target});
      pages.cv.notify_all();
      pages.cv.wait(g, [this] { return !pages.hold; });
      return HttpReply{200, "OK"};
    });
  }
  ~GenericFeatures() override {
    {
      std::lock_guard<std::mutex> g(pages.mutex);
      pages.hold = false;
      pages.cv.notify_all();
    }
    dev->DeinitPTZCtrl();
    delete dev;
  }
  HRESULT Detect(char* model, char* mac, const char* user = "admin", const char* password = "secret") {
    std::string ip = "127.0.0.1", u = user, p = password;
    return dev->GetIPCamModel(ip.data(), server.Port(), u.data(), p.data(), model, mac);
  }
  struct Sent {
    uint32_t time;
    std::string target;
  };
  std::vector<Sent> Ptz() {
    std::lock_guard<std::mutex> g(pages.mutex);
    return ptz;
  }
  bool WaitPtz(size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> g(pages.mutex);
    return pages.cv.wait_for(g, within, [&] { return ptz.size() >= n; });
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> g(pages.mutex);
    pages.hold = on;
    pages.cv.notify_all();
  }
  void WaitIdle() {
    for (int i = 0; i < 2000 && !dev->PtzWorker().Idle(); ++i) platform::SleepMs(5);
  }
  HRESULT InitPtz(const char* model, _tagPTZINFO* info) {
    {
      std::lock_guard<std::mutex> g(pages.mutex);
      pages.model = model;
    }
    std::string ip = "127.0.0.1", u = "admin", p = "secret";
    return dev->InitPTZCtrl(0, ip.data(), server.Port(), u.data(), p.data(), info);
  }

  host::HostFolder folder;
  netdev_test::HttpFakeServer server;
  CameraPages pages;
  std::atomic<uint32_t> clock{5000};
  std::vector<Sent> ptz;
  fwb::CGenericCamDevice* dev;
};

TEST_F(GenericFeatures, DetectionOverCgiProperties) {
  char model[128] = {}, mac[32] = {};
  ASSERT_EQ(Detect(model, mac), S_OK);
  // The camera's brand "OEMCAM" is aliased to "Acme Vision", which holds "acme"; "XC-500" is
  // reported as the section's matching name.
  EXPECT_STREQ(model, "Acme - XC-5");
  EXPECT_STREQ(mac, "00-11-22-AA-BB-CC");
  EXPECT_EQ(dev->m_nRtspPort, 8554);
  // Every request went with Basic first and was answered once with Digest.
  auto requests = server.Requests();
  std::string seen;
  for (const auto& r : requests) seen += r.query + " " + r.Header("Authorization").substr(0, 6) + "; ";
  ASSERT_EQ(requests.size(), 8u) << seen;
  for (size_t i = 0; i < requests.size(); i += 2) {
    EXPECT_TRUE(requests[i].Header("Authorization").starts_with("Basic ")) << i;
    EXPECT_TRUE(requests[i + 1].Header("Authorization").starts_with("Digest ")) << i;
    EXPECT_TRUE(requests[i + 1].authorized) << i;
  }
  EXPECT_EQ(requests[1].query, "brand");
  EXPECT_EQ(requests[3].query, "model");
  EXPECT_EQ(requests[5].query, "mac");
  EXPECT_EQ(requests[7].query, "rtsp");
}

TEST_F(GenericFeatures, DetectionRefusals) {
  char model[128] = {}, mac[32] = {};
  {
    std::lock_guard<std::mutex> g(pages.mutex);
    pages.model = "QQ-9";  // no model section names it, and the brand is white
  }
  EXPECT_EQ(Detect(model, mac), E_FAIL);
  {
    std::lock_guard<std::mutex> g(pages.mutex);
    pages.model = "ZZ-1";
    pages.brand = "Other Maker";
  }
  EXPECT_EQ(Detect(model, mac), E_FAIL);  // the manufacturer check
  {
    std::lock_guard<std::mutex> g(pages.mutex);
    pages.brand = "OEMCAM";
    pages.rtsp.clear();
  }
  ASSERT_EQ(Detect(model, mac), S_OK);
  EXPECT_STREQ(model, "Acme - ZZ-1");
  EXPECT_EQ(dev->m_nRtspPort, 1554);  // the section's default when the camera has none
  // A wrong password: the model query fails, the caller's buffer stays as it was.
  std::strcpy(model, "kept");
  EXPECT_EQ(Detect(model, mac, "admin", "wrong"), E_FAIL);
  EXPECT_STREQ(model, "kept");
}

TEST_F(GenericFeatures, PtzRepeatedMovesAndTheStop) {
  _tagPTZINFO info{};
  ASSERT_EQ(InitPtz("XC-500", &info), S_OK);
  EXPECT_STREQ(info.pText, "XC-5");
  EXPECT_EQ(info.panSpeedDefault, 50);
  EXPECT_EQ(info.presetCount, 16);
  {
    std::lock_guard<std::mutex> g(pages.mutex);
    pages.hold = true;
  }
  dev->PanLeft(true);
  ASSERT_TRUE(WaitPtz(1));
  for (int i = 0; i < 9; ++i) {
    dev->PanLeft(true);
    EXPECT_LE(dev->PtzWorker().WaitingMessages(), 2);
  }
  {
    std::lock_guard<std::mutex> g(pages.mutex);
    pages.hold = false;
    pages.cv.notify_all();
  }
  WaitIdle();
  const size_t moves = Ptz().size();
  EXPECT_GE(moves, 1u);
  EXPECT_LE(moves, 3u);
  clock += 351;
  ASSERT_TRUE(WaitPtz(moves + 1));
  WaitIdle();
  clock += 1000;
  platform::SleepMs(50);
  auto sent = Ptz();
  ASSERT_EQ(sent.size(), moves + 1);
  EXPECT_EQ(sent.back().target, "/ptz.cgi?move=stop");
  EXPECT_EQ(sent.back().time - sent[moves - 1].time, 351u);
}

TEST_F(GenericFeatures, PtzActionsOfTheHostCalls) {
  _tagPTZINFO info{};
  ASSERT_EQ(InitPtz("XC-500", &info), S_OK);
  dev->PanLeft(true);
  ASSERT_TRUE(WaitPtz(1));
  WaitIdle();
  dev->TiltUp(true);
  ASSERT_TRUE(WaitPtz(3));
  WaitIdle();
  dev->SetPanSpeed(500);
  dev->GotoPreset(3);
  ASSERT_TRUE(WaitPtz(6));
  WaitIdle();
  dev->FocusNear(true);
  ASSERT_TRUE(WaitPtz(7));
  WaitIdle();
  dev->PanLeft(true);
  ASSERT_TRUE(WaitPtz(8));
  WaitIdle();
  std::vector<std::string> targets;
  for (const Sent& s : Ptz()) targets.push_back(s.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/ptz.cgi?move=left&speed=50", "/ptz.cgi?move=stop", "/ptz.cgi?move=up&speed=5",
                         "/ptz.cgi?move=stop", "/ptz.cgi?panspeed=100", "/ptz.cgi?goto=4", "/ptz.cgi?focus=near",
                         "/ptz.cgi?move=left&speed=100"}));
  // FocusNear is action 9 of this generation (the first one numbers it 10).
  std::string path;
  int method = 1;
  EXPECT_EQ(dev->BuildPTZCommand(generic::PTZ_ACTION_FOCUS_NEAR, 0, &path, 0, &method), 1);
  EXPECT_EQ(path, "ptz.cgi?focus=near");
  EXPECT_EQ(dev->BuildPTZCommand(generic::PTZ_ACTION_FOCUS_FAR, 0, &path, 0, &method), 1);
  EXPECT_EQ(path, "ptz.cgi?focus=far");
}

// The first step of a release: a move the camera was answered for is due its stop once the stop
// delay passes, but after the object stop nothing more reaches the camera; StopObjectThreads (the
// most-derived destructor's) then ends both threads before the leaf's members go.
TEST_F(GenericFeatures, ObjectStopSendsNoPtzStopAfterItAndJoinsTheWorker) {
  _tagPTZINFO info{};
  ASSERT_EQ(InitPtz("XC-500", &info), S_OK);
  dev->PanLeft(true);
  ASSERT_TRUE(WaitPtz(1));
  WaitIdle();
  dev->RequestObjectStop();
  clock += 351;
  // The stop thread polls every 5 ms: a stop it still queued would come well within this.
  EXPECT_FALSE(WaitPtz(2, std::chrono::milliseconds(1000)));
  EXPECT_EQ(Ptz().size(), 1u);
  dev->StopObjectThreads();
  EXPECT_FALSE(dev->PtzWorker().Running());
}

// A move the camera holds unanswered is cut by the object stop, so a release does not wait on it:
// the worker is done long before the request's own reply wait could have ended.
TEST_F(GenericFeatures, ObjectStopCutsAPtzRequestTheCameraHolds) {
  _tagPTZINFO info{};
  ASSERT_EQ(InitPtz("XC-500", &info), S_OK);
  Hold(true);
  dev->PanLeft(true);
  ASSERT_TRUE(WaitPtz(1));
  dev->RequestObjectStop();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(generic::kCgiReplyWaitMs / 2);
  while (!dev->PtzWorker().Idle() && std::chrono::steady_clock::now() < until) platform::SleepMs(5);
  EXPECT_TRUE(dev->PtzWorker().Idle()) << "the held request was not cut";
  dev->StopObjectThreads();
  EXPECT_FALSE(dev->PtzWorker().Running());
  Hold(false);
}

TEST_F(GenericFeatures, NoPtzSupportStillEndsCleanly) {
  _tagPTZINFO info{};
  EXPECT_EQ(InitPtz("ST-3", &info), E_FAIL);
  EXPECT_TRUE(dev->PtzWorker().Running());
  dev->DeinitPTZCtrl();
  EXPECT_FALSE(dev->PtzWorker().Running());
  // A second init ends the first one's threads before it starts its own.
  EXPECT_EQ(InitPtz("XC-500", &info), S_OK);
  EXPECT_EQ(InitPtz("XC-500", &info), S_OK);
  dev->DeinitPTZCtrl();
  EXPECT_FALSE(dev->PtzWorker().Running());
}

// A host thread reads an image value over CGI while another connects, with another login each
// time: each CGI request goes with one whole login the host gave, and a race of the login's
// texts shows under ThreadSanitizer.
TEST_F(GenericFeatures, AnImageValueIsAskedWithAWholeLoginWhileAnotherThreadConnects) {
  server.On("GET", "/img.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "brightness=40\r\n"}; });
  const std::pair<std::string, std::string> logins[] = {{"admin", "secret"},
                                                        {"operator-with-a-longer-name", "another-secret-text"}};
  host::CallbackRecorder rec;
  auto connect = [&](int i) {
    std::string address = "127.0.0.1", user = logins[i % 2].first, password = logins[i % 2].second,
                model = "Acme - XC-5(H.264)";
    dev->Connect(rec.Context(), address.data(), 0, server.Port(), user.data(), password.data(), 1, CODEC_H264,
                 model.data());
    dev->Disconnect();
  };
  // The address and port are stored before the reads begin; only the login moves after.
  connect(0);
  std::atomic<bool> connecting{true};
  std::thread host([&] {
    for (int i = 1; i <= 6; ++i) connect(i);
    connecting = false;
  });
  int asked = 0;
  for (; connecting || asked == 0; ++asked) {
    LONG value = 0;
    dev->GetVideoProcAmpImpl(0, &value);
  }
  host.join();
  size_t checked = 0;
  for (const HttpRequestRecord& r : server.Requests()) {
    const std::string authorization = r.Header("Authorization");
    if (r.path != "/img.cgi" || authorization.rfind("Basic ", 0) != 0) continue;
    ++checked;
    EXPECT_TRUE(authorization == "Basic " + Base64Credentials(logins[0].first.c_str(), logins[0].second.c_str()) ||
                authorization == "Basic " + Base64Credentials(logins[1].first.c_str(), logins[1].second.c_str()))
        << authorization;
  }
  EXPECT_GT(checked, 0u) << asked << " reads";
}

TEST_F(GenericFeatures, StreamProfilesOfTheModelSection) {
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "Acme - ST-3(Stream1)";
  ASSERT_EQ(dev->InitProfileCtrl(0, address.data(), server.Port(), user.data(), password.data(), model.data()), S_OK);
  ASSERT_EQ(dev->LoadProfiles(), S_OK);
  std::vector<std::string> names;
  int count = 0;
  dev->GetCountOfProfiles(&count);
  for (int i = 0; i < count; ++i) {
    char name[64] = {};
    dev->GetProfileName(i, name, sizeof name);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Stream1", "Stream2", "Stream3"}));

  model = "Acme - XC-5(H.264)";
  ASSERT_EQ(dev->InitProfileCtrl(0, address.data(), server.Port(), user.data(), password.data(), model.data()), S_OK);
  ASSERT_EQ(dev->LoadProfiles(), S_OK);
  names.clear();
  dev->GetCountOfProfiles(&count);
  for (int i = 0; i < count; ++i) {
    char name[64] = {};
    dev->GetProfileName(i, name, sizeof name);
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"H.264", "H.264 720p", "MJPEG"}));
  // The profile section marks only the bitrate (0x20) as a capability; MJPEG has no bitrate line.
  int size = 0;
  EXPECT_EQ(dev->GetProfileCapSize(2, "MJPEG", &size), E_FAIL);
  EXPECT_EQ(dev->GetProfileCapSize(9, "MJPEG", &size), E_INVALIDARG);
  EXPECT_EQ(dev->GetProfileCapSize(0, "H.264", nullptr), E_POINTER);
  EXPECT_EQ(dev->SetProfileSettings(0, nullptr), E_NOTIMPL);
  // The model list offers the resolution entries the codec keys have.
  int models = 0;
  dev->GetSupportedIPCamModelCount(&models);
  std::vector<std::string> listed;
  for (int i = 0; i < models; ++i) {
    char text[128] = {};
    dev->GetSupportedIPCamModel(i, text);
    listed.push_back(text);
  }
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Acme - XC-5(H.264 720p)"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "Acme - XC-5(H.264 1080p)"), listed.end());
}

// ---- the ONVIF layer ----

class OnvifFeatures : public ::testing::Test {
 protected:
  OnvifFeatures() {
    netdev_test::FakeOnvifIdentity id;
    id.imaging.brightnessRange[0] = -100;
    id.imaging.brightnessRange[1] = 100;
    id.imaging.brightness = 50;
    device.SetIdentity(id);
  }
  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    for (const auto& r : device.Requests()) ops.push_back(r.operation);
    return ops;
  }
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice device;
  fwb_test::OnvifDevice dev;
};

TEST_F(OnvifFeatures, ImageAdjustmentOverTheImagingService) {
  LONG min, max, step, def, value;
  // No capability query yet: no imaging service, nothing sent.
  EXPECT_EQ(dev.GetVideoProcRangeImpl(0, &min, &max, &step, &def), E_FAIL);
  EXPECT_EQ(device.RequestCount(), 0u);
  dev.SetConnectInfo(0, "127.0.0.1", device.Port(), "", "");
  dev.GetCapabilities();
  std::atomic<int64_t> seconds{100};
  dev.Imaging().SetClock([&] { return seconds.load(); });
  device.Clear();
  ASSERT_EQ(dev.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 100);
  ASSERT_EQ(dev.GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 75);
  ASSERT_EQ(dev.SetVideoProcAmpImpl(0, 30), S_OK);
  EXPECT_FLOAT_EQ(device.Imaging().brightness, -40.0f);
  seconds = 150;
  ASSERT_EQ(dev.GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(Operations(), (std::vector<std::string>{"GetOptions", "GetImagingSettings", "SetImagingSettings"}));
  _tagImagingSettings settings{};
  ASSERT_EQ(dev.GetImagingSettings(&settings), S_OK);
  EXPECT_FLOAT_EQ(settings.brightness, -40.0f);
}

TEST_F(OnvifFeatures, StreamProfiles) {
  EXPECT_EQ(dev.LoadProfiles(), E_FAIL);
  EXPECT_EQ(device.RequestCount(), 0u);
  std::string address = "127.0.0.1", user = "", password = "";
  EXPECT_EQ(dev.InitProfileCtrl(0, nullptr, device.Port(), user.data(), password.data(), nullptr), E_POINTER);
  ASSERT_EQ(dev.InitProfileCtrl(0, address.data(), device.Port(), user.data(), password.data(), nullptr), S_OK);
  EXPECT_EQ(Operations(), (std::vector<std::string>{"GetSystemDateAndTime", "GetCapabilities"}));
  ASSERT_EQ(dev.LoadProfiles(), S_OK);
  int count = 0;
  dev.GetCountOfProfiles(&count);
  ASSERT_EQ(count, 2);
  char text[256] = {};
  ASSERT_EQ(dev.GetProfileName(1, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "SubStream");
  ASSERT_EQ(dev.GetProfileSettings(0, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Video dimension=1920x1080\r\nFrame rate=25\r\nCompression format=H264\r\nQuality level=6\r\n");
  int size = 0;
  EXPECT_EQ(dev.GetProfileCapSize(0, "H264", &size), E_NOTIMPL);
  EXPECT_EQ(dev.SetProfileSettings(0, text), E_NOTIMPL);
  EXPECT_EQ(dev.DeinitProfileCtrl(), S_OK);
  // A camera without profiles: the list is emptied and the call fails.
  device.On("GetProfiles",
            [](const netdev_test::SoapRequestRecord&) { return netdev_test::FakeOnvifDevice::Ok("<trt:GetProfilesResponse/>"); });
  EXPECT_EQ(dev.LoadProfiles(), E_FAIL);
  dev.GetCountOfProfiles(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(OnvifFeatures, IdentificationWithAndWithoutTheMac) {
  std::string ip = "127.0.0.1", user = "", password = "";
  char model[128] = {}, mac[32] = "x";
  ASSERT_EQ(dev.GetIPCamModel(ip.data(), device.Port(), user.data(), password.data(), model, mac), S_OK);
  EXPECT_STREQ(model, "Acme Vision - AV-100");
  EXPECT_STREQ(mac, "00-1A-2B-3C-4D-5E");
  device.On("GetNetworkInterfaces", [](const netdev_test::SoapRequestRecord&) {
    return netdev_test::FakeOnvifDevice::Fault("ter:ActionNotSupported", "no");
  });
  ASSERT_EQ(dev.GetIPCamModel(ip.data(), device.Port(), user.data(), password.data(), model, mac), S_OK);
  EXPECT_STREQ(mac, "");
  device.On("GetDeviceInformation", [](const netdev_test::SoapRequestRecord&) {
    return netdev_test::FakeOnvifDevice::Fault("ter:ActionNotSupported", "no");
  });
  EXPECT_EQ(dev.GetIPCamModel(ip.data(), device.Port(), user.data(), password.data(), model, mac), E_FAIL);
}

TEST_F(OnvifFeatures, Build2012ProfileCtrlAsksNoDeviceTime) {
  fwb_test::OnvifDevice old(builds::kFrameworkB2012);
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  EXPECT_EQ(old.InitProfileCtrl(0, address.data(), device.Port(), nullptr, password.data(), nullptr),
            E_POINTER);
  EXPECT_EQ(device.RequestCount(), 0u);
  ASSERT_EQ(old.InitProfileCtrl(0, address.data(), device.Port(), user.data(), password.data(), nullptr),
            S_OK);
  // Only the media capabilities, with Basic and no WS-Security header.
  const auto requests = device.Requests();
  ASSERT_EQ(Operations(), (std::vector<std::string>{"GetCapabilities"}));
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWRtaW46cHc=");
  EXPECT_EQ(requests[0].wsUser, "");
  EXPECT_NE(requests[0].body.find("Media"), std::string::npos) << requests[0].body;
  // The media path it learnt serves the profiles.
  ASSERT_EQ(old.LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(old.GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(device.RequestsFor("GetSystemDateAndTime").size(), 0u);
}

// The 2012 build's INI-driven class: no profiles from the model section's keys.
class Generic2012Profiles : public ::testing::Test {
 protected:
  Generic2012Profiles() : dev(new fwb::CGenericCamDevice(builds::kFrameworkB2012)) {
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(Fixture("profiles_2012.ini"), Fixture("none.inc"));
  }
  ~Generic2012Profiles() override { delete dev; }
  HRESULT Init(std::string model, std::string user = "admin", std::string password = "pw") {
    std::string address = "127.0.0.1";
    return dev->InitProfileCtrl(3, address.data(), onvif.Port(), user.data(), password.data(), model.data());
  }
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice onvif;
  fwb::CGenericCamDevice* dev;
};

TEST_F(Generic2012Profiles, ProfileCtrlReadsTheMarksOfTheWholeModelText) {
  struct Case {
    const char* model;
    int index, getMask, capMask;
  } cases[] = {
      {"ST-3", 2, 1, 3},
      {"ST-3(Stream2)", 2, 1, 3},
      {"XC-5", 1, 32, 32},
      // Neither a brand in front nor an unknown model finds a section: no marks, not the first
      // section's.
      {"Acme - ST-3", 1, 0, 0},
      {"Nobody", 1, 0, 0},
  };
  for (const Case& c : cases) {
    dev->m_nGetMask = dev->m_nCapMask = 0x7f;
    ASSERT_EQ(Init(c.model), S_OK) << c.model;
    EXPECT_EQ(dev->m_nProfileModelIndex, c.index) << c.model;
    EXPECT_EQ(dev->m_nGetMask, c.getMask) << c.model;
    EXPECT_EQ(dev->m_nCapMask, c.capMask) << c.model;
  }
  // The login is kept as given: no default of the description file, the password kept without a user.
  ASSERT_EQ(Init("ST-3", "", "pw"), S_OK);
  EXPECT_EQ(dev->m_szProfileUser, "");
  EXPECT_EQ(dev->m_szProfilePassword, "pw");
  EXPECT_EQ(dev->m_nProfileCameraID, 3);
  EXPECT_EQ(dev->m_nProfileHttpPort, onvif.Port());
  std::string address = "127.0.0.1", user = "u", password = "p";
  EXPECT_EQ(dev->InitProfileCtrl(0, address.data(), 80, user.data(), password.data(), nullptr), E_POINTER);
  EXPECT_EQ(onvif.RequestCount(), 0u);
}

TEST_F(Generic2012Profiles, NoProfilesWithoutOnvif) {
  ASSERT_EQ(Init("ST-3"), S_OK);  // stream_count 3 would make three profiles in the later builds
  EXPECT_EQ(dev->LoadProfiles(), E_NOTIMPL);
  int count = -1, size = -1;
  ASSERT_EQ(dev->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dev->GetCountOfProfiles(nullptr), E_POINTER);
  char text[64] = "untouched";
  // The selector of the capability slots is a number in this build: it is never read as a text.
  const char* selector = reinterpret_cast<const char*>(static_cast<uintptr_t>(2));
  const std::vector<std::pair<const char*, std::function<HRESULT(bool)>>> slots = {
      {"GetProfileNameSize", [&](bool null) { return dev->GetProfileNameSize(0, null ? nullptr : &size); }},
      {"GetProfileName",
       [&](bool null) { return dev->GetProfileName(0, null ? nullptr : text, sizeof text); }},
      {"GetProfileSettingsSize",
       [&](bool null) { return dev->GetProfileSettingsSize(0, null ? nullptr : &size); }},
      {"GetProfileSettings",
       [&](bool null) { return dev->GetProfileSettings(0, null ? nullptr : text, sizeof text); }},
      {"GetProfileCodecCapSize",
       [&](bool null) { return dev->GetProfileCodecCapSize(0, null ? nullptr : &size); }},
      {"GetProfileCodecCap",
       [&](bool null) { return dev->GetProfileCodecCap(0, null ? nullptr : text, sizeof text); }},
      {"GetProfileCapSize",
       [&](bool null) { return dev->GetProfileCapSize(0, selector, null ? nullptr : &size); }},
      {"GetProfileCap",
       [&](bool null) { return dev->GetProfileCap(0, selector, null ? nullptr : text, sizeof text); }},
      {"GetProfileCapSize, selector 0",
       [&](bool null) { return dev->GetProfileCapSize(5, nullptr, null ? nullptr : &size); }},
  };
  for (const auto& [name, slot] : slots) {
    EXPECT_EQ(slot(false), E_FAIL) << name;
    EXPECT_EQ(slot(true), E_POINTER) << name;
  }
  EXPECT_EQ(size, -1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(dev->SetProfileSettings(0, text), E_NOTIMPL);
  EXPECT_EQ(dev->Reserved1(), E_NOTIMPL);
  EXPECT_EQ(onvif.RequestCount(), 0u);
}

TEST_F(Generic2012Profiles, OnvifModelAsksTheLayerSlotBySlot) {
  // InitProfileCtrl sends nothing: the media path comes from a connect.
  ASSERT_EQ(Init("OV-1"), S_OK);
  EXPECT_EQ(onvif.RequestCount(), 0u);
  EXPECT_EQ(dev->LoadProfiles(), E_FAIL);
  EXPECT_EQ(onvif.RequestCount(), 0u);
  dev->SetConnectInfo(0, "127.0.0.1", onvif.Port(), "admin", "pw");
  dev->GetCapabilities();
  ASSERT_EQ(dev->LoadProfiles(), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(dev->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 2);
  char name[64] = {};
  ASSERT_EQ(dev->GetProfileName(1, name, sizeof name), S_OK);
  EXPECT_STREQ(name, "SubStream");
  ASSERT_EQ(dev->GetProfileNameSize(1, &size), S_OK);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(dev->GetProfileCapSize(0, nullptr, &size), E_NOTIMPL);
  EXPECT_EQ(dev->GetProfileCodecCapSize(0, &size), E_NOTIMPL);
  EXPECT_EQ(onvif.RequestsFor("GetSystemDateAndTime").size(), 0u);
  for (const auto& r : onvif.Requests()) EXPECT_EQ(r.Header("Authorization"), "Basic YWRtaW46cHc=") << r.operation;
}

}  // namespace

TEST(FwbPresentationUrl, HostAndPort) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"http://10.0.0.5:8080/index.html", true, "10.0.0.5", 8080},
      {"http://10.0.0.5", true, "10.0.0.5", 80},
      {"http://10.0.0.5/", true, "10.0.0.5", 80},
      {"http://10.0.0.5:/x", true, "10.0.0.5", 80},
      {"http://10.0.0.5:99999/", true, "10.0.0.5", 80},
      {"https://10.0.0.5/", false, "", 80},
      {"10.0.0.5:80", false, "", 80},
      {"http://", false, "", 80},
      {"", false, "", 80},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = 80;
    EXPECT_EQ(fwb::CGenericCamDevice::ParsePresentationUrl(c.url, &host, &port), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

// One device of the INI search, as the seeker's records give it, in the 2012 build (whose [brand]
// and [model] sections are the alias tables): a failed query or a presentation URL without a host
// skips the device instead of listing it with what a previous device left.
TEST(FwbUpnpSearchEntry, SkipsFailedQueriesAndCutsTheHost) {
  fwb::CGenericCamDevice dev(builds::kFrameworkB2012);
  dev.NonDelegatingAddRef();
  dev.SetDescriptionFiles(Fixture("build2012.ini"), Fixture("none.inc"));
  const std::optional<std::string> failed;
  const std::string longHost(70, 'h');
  struct Case {
    const char* name;
    fwb::CGenericCamDevice::UpnpRecord record;
    std::optional<fwb::CGenericCamDevice::SearchEntry> expected;
  } cases[] = {
      {"listed", {"Acme", "XC-5", "http://10.0.0.5:8080/"}, {{"Acme - XC-5", "10.0.0.5", 8080}}},
      {"brand and model alias", {"OEMCAM", "XC-500", "HTTP://10.0.0.6/"}, {{"Acme - XC-5", "10.0.0.6", 80}}},
      {"host cut to 63", {"Acme", "XC-5", "http://" + longHost + ":81/"}, {{"Acme - XC-5", longHost.substr(0, 63), 81}}},
      {"manufacturer query failed", {failed, "XC-5", "http://10.0.0.5/"}, std::nullopt},
      {"model query failed", {"Acme", failed, "http://10.0.0.5/"}, std::nullopt},
      {"presentation URL query failed", {"Acme", "XC-5", failed}, std::nullopt},
      {"no http://", {"Acme", "XC-5", "ftp://10.0.0.5/"}, std::nullopt},
      {"empty URL", {"Acme", "XC-5", ""}, std::nullopt},
      {"no host", {"Acme", "XC-5", "http://:8080/"}, std::nullopt},
      {"another maker", {"Zeta", "XC-5", "http://10.0.0.5/"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = dev.UpnpSearchEntry(c.record, "acme", 0);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->text, c.expected->text) << c.name;
    EXPECT_EQ(got->host, c.expected->host) << c.name;
    EXPECT_EQ(got->port, c.expected->port) << c.name;
  }
}
